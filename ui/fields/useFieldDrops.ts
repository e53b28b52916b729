import type { RefObject } from "react";
import { checkPathExists } from "../api";
import type { InputField } from "../api/types";
import { pathMatchesExtensions } from "./extensions";
import { shake } from "./shake";
import { useFileDrop } from "./useFileDrop";

const DROP_HOVER = "field-card-drop-hover";

/**
 * The paths of a drop the field takes, in their order, or null when it refuses
 * the drop: any path outside a file field's extensions, none that exists as
 * the expected kind, or a check that failed.
 */
async function acceptedPaths(field: InputField, paths: string[]): Promise<string[] | null> {
  if (field.field_type === "file" && !paths.every((path) => pathMatchesExtensions(path, field.extensions))) {
    return null;
  }
  const expectDir = field.field_type === "directory";
  let exists: boolean[];
  try {
    exists = await Promise.all(paths.map((path) => checkPathExists(path, expectDir)));
  } catch {
    return null;
  }
  const kept = paths.filter((_, index) => exists[index] === true);
  return kept.length > 0 ? kept : null;
}

export interface FieldDropTarget {
  /** The fields as the form shows them now. */
  fields(): InputField[];
  /** Takes the accepted paths of a drop onto the field. */
  accept(field: InputField, paths: string[]): void;
}

/**
 * Files dropped onto the file and folder inputs inside `root`: a target under
 * dragged files is marked, a drop the field cannot take plays the refusal.
 */
export function useFieldDrops(root: RefObject<HTMLElement | null>, target: FieldDropTarget): void {
  const targetElement = (id: string) =>
    [...(root.current?.querySelectorAll<HTMLElement>("[data-drop-id]") ?? [])].find(
      (element) => element.dataset.dropId === id,
    );

  const drop = async (id: string, paths: string[]) => {
    const field = target.fields().find((candidate) => candidate.id === id);
    if (!field || (field.field_type !== "file" && field.field_type !== "directory")) return;
    const accepted = await acceptedPaths(field, paths);
    if (!root.current) return; // the form went away meanwhile
    if (!accepted) {
      const element = targetElement(id);
      if (element) shake(element);
      return;
    }
    target.accept(field, accepted);
  };

  useFileDrop({
    onEnter: (id) => targetElement(id)?.classList.add(DROP_HOVER),
    onLeave: () => {
      root.current?.querySelectorAll(`.${DROP_HOVER}`).forEach((element) => element.classList.remove(DROP_HOVER));
    },
    onDrop: (id, paths) => void drop(id, paths),
  });
}
