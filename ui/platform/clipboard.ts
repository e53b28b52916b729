// Writing text to the system clipboard. The asynchronous clipboard of the
// page may be refused (no user gesture left after the awaits before a copy);
// the program's web view then still allows the older copy command, which it
// is set up to let scripts use.

export async function writeClipboardText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Fall through to the copy command.
  }
  copyWithCommand(text);
}

function copyWithCommand(text: string): void {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  area.style.pointerEvents = "none";
  document.body.appendChild(area);
  const focused = document.activeElement;
  area.select();
  try {
    if (!document.execCommand("copy")) throw new Error("The clipboard is not available");
  } finally {
    area.remove();
    if (focused instanceof HTMLElement) focused.focus();
  }
}
