// Some programs (terminals, many X programs) offer their copied text only as
// UTF8_STRING; the web view's paste event then carries no text and the code
// editor would insert nothing, while a text box pastes it. When the event
// brings no text the host reads the clipboard as text instead.

export interface PasteWays {
  /** The clipboard's text as the host reads it. */
  read(): Promise<string>;
  /** Puts the text in at the editor's cursors, as a paste. */
  insert(text: string): void;
}

/** Handles a paste event before the editor does; answers whether it took it over. */
export function pasteWhenEventIsEmpty(event: ClipboardEvent, ways: PasteWays): boolean {
  const carried = event.clipboardData?.getData("text/plain") ?? "";
  if (carried !== "") return false;
  event.preventDefault();
  event.stopPropagation();
  ways
    .read()
    .then((text) => {
      if (text !== "") ways.insert(text);
    })
    .catch((error: unknown) => console.error("Failed to read the clipboard:", error));
  return true;
}
