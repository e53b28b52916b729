// Asks the desktop's web view to draw with compositing layers while a code
// editor is open and can be typed into. Without a GPU the view draws without
// them, where each frame of the editor repainted the whole window and a fast
// typist's keys fell behind. Elsewhere (a browser) there is nobody to ask.

/** How many editors want layers now. */
let wanting = 0;

function tell(wanted: boolean): void {
  try {
    window.webkit?.messageHandlers?.dovexLayers?.postMessage(wanted);
  } catch {
    // Without the host's side the view draws as it does.
  }
}

/** Layers are wanted until the returned function is called. */
export function wantLayers(): () => void {
  if (wanting++ === 0) tell(true);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (--wanting === 0) tell(false);
  };
}
