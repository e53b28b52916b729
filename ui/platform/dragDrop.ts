import { listen } from "./bridge";

/**
 * Files dragged over the window. The host sees the drag (the web view does not
 * get file paths), so it reports "over" while moving, then "drop" with the
 * paths or "leave".
 */
export interface DragDropEvent {
  type: "over" | "drop" | "leave";
  position: { x: number; y: number };
  paths?: string[];
}

export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<() => void> {
  return listen<DragDropEvent>("drag-drop", handler);
}
