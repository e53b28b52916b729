// What the field editor keeps beside the fields it is given: which cards are
// open and which play their opening, the field asked about before it goes,
// the label each field's code reads, and the label input to focus once drawn.
import type { InputField } from "../api/types";

export interface FieldEditorState {
  open: ReadonlySet<string>;
  opening: ReadonlySet<string>;
  deleting: InputField | null;
  /**
   * By field id, the last label accepted: the name the code reads. Null for a
   * field seen without one (a new field), whose first label renames nothing.
   */
  committed: ReadonlyMap<string, string | null>;
  /** The field whose label input takes the focus as soon as it is drawn. */
  focusPending: string | null;
}

export type FieldEditorChange =
  /** The fields as given now; one seen for the first time keeps its label as accepted. */
  | { type: "listed"; fields: readonly InputField[] }
  /** A field just added: its card opens with the opening played, its label to be focused. */
  | { type: "added"; id: string }
  | { type: "toggled"; id: string }
  /** A card's opening has played. */
  | { type: "opened"; id: string }
  | { type: "focused" }
  /** A label kept on blur; an empty one accepts nothing. */
  | { type: "labelAccepted"; id: string; label: string }
  | { type: "deleteAsked"; field: InputField }
  | { type: "deleteDismissed" }
  /** The field is gone: its label no longer names anything in the code. */
  | { type: "removed"; id: string };

export const initialFieldEditorState: FieldEditorState = {
  open: new Set(),
  opening: new Set(),
  deleting: null,
  committed: new Map(),
  focusPending: null,
};

const withId = (set: ReadonlySet<string>, id: string, present: boolean): ReadonlySet<string> => {
  if (set.has(id) === present) return set;
  const next = new Set(set);
  if (present) next.add(id);
  else next.delete(id);
  return next;
};

const withLabel = (committed: FieldEditorState["committed"], id: string, label: string | null) =>
  new Map(committed).set(id, label);

function listed(state: FieldEditorState, fields: readonly InputField[]): FieldEditorState {
  const unseen = fields.filter((field) => !state.committed.has(field.id));
  if (unseen.length === 0) return state;
  const committed = new Map(state.committed);
  for (const field of unseen) committed.set(field.id, field.label.trim() === "" ? null : field.label.trim());
  return { ...state, committed };
}

export function fieldEditorReducer(state: FieldEditorState, change: FieldEditorChange): FieldEditorState {
  switch (change.type) {
    case "listed":
      return listed(state, change.fields);
    case "added":
      return {
        ...state,
        open: withId(state.open, change.id, true),
        opening: withId(state.opening, change.id, true),
        focusPending: change.id,
      };
    case "toggled":
      return { ...state, open: withId(state.open, change.id, !state.open.has(change.id)) };
    case "opened":
      return state.opening.has(change.id) ? { ...state, opening: withId(state.opening, change.id, false) } : state;
    case "focused":
      return state.focusPending === null ? state : { ...state, focusPending: null };
    case "labelAccepted":
      if (change.label === "" || state.committed.get(change.id) === change.label) return state;
      return { ...state, committed: withLabel(state.committed, change.id, change.label) };
    case "deleteAsked":
      return { ...state, deleting: change.field };
    case "deleteDismissed":
      return { ...state, deleting: null };
    case "removed":
      return { ...state, deleting: null, committed: withLabel(state.committed, change.id, null) };
  }
}

export type LabelVerdict =
  /** Another field has the label: the last accepted one (if any) comes back. */
  | { kind: "refused"; restore: string | null }
  /** Kept; the code's references move from the old name when there was one. */
  | { kind: "accepted"; renamedFrom: string | null };

/** What a label typed into a field's card (already trimmed) does when its input loses the focus. */
export function labelVerdict(
  state: FieldEditorState,
  fields: readonly InputField[],
  id: string,
  label: string,
): LabelVerdict {
  const old = state.committed.get(id) ?? null;
  if (label !== "" && fields.some((other) => other.id !== id && other.label.trim() === label)) {
    return { kind: "refused", restore: old };
  }
  const renames = old !== null && label !== "" && old !== label;
  return { kind: "accepted", renamedFrom: renames ? old : null };
}
