// The code editor's paste is the page's own. Some programs (terminals, many X
// programs) offer their copied text only as UTF8_STRING: the web view's paste
// event then carries no text, and the host reads the clipboard as text
// instead. The editor's own paste handling is not used: in the desktop's web
// view it fails on the event's clipboard data and inserts nothing.

export interface PasteWays {
  /** The clipboard's text as the host reads it. */
  read(): Promise<string>;
  /** Puts the text in at the editor's cursors, as a paste. */
  insert(text: string): void;
}

/** Takes a paste event over from the editor: its text, or else the host's, goes in. */
export function takeOverPaste(event: ClipboardEvent, ways: PasteWays): void {
  event.preventDefault();
  event.stopPropagation();
  const carried = event.clipboardData?.getData("text/plain") ?? "";
  const text = carried !== "" ? Promise.resolve(carried) : ways.read();
  text
    .then((found) => {
      if (found !== "") ways.insert(found);
    })
    .catch((error: unknown) => console.error("Failed to read the clipboard:", error));
}
