import { lazy } from "react";

let prepared: Promise<void> | null = null;

/**
 * Loads the bundled Monaco and hands it to @monaco-editor/react, whose loader
 * would otherwise fetch Monaco from the network. Monaco is large: it is a
 * chunk of its own, fetched when the first editor mounts, so starting the
 * program neither loads nor compiles it. A failed load is tried again by the
 * next editor.
 */
export function prepareMonaco(): Promise<void> {
  prepared ??= Promise.all([import("./monacoBundle"), import("@monaco-editor/react")]).then(
    ([monaco, { loader }]) => {
      // The loader's type names the full package; the core has everything the
      // editor component touches.
      loader.config({ monaco: monaco as unknown as typeof import("monaco-editor") });
    },
    (error: unknown) => {
      // Let the next editor that opens try again.
      prepared = null;
      throw error;
    },
  );
  return prepared;
}

/**
 * The code editor. Pages use this rather than @monaco-editor/react's Editor
 * directly, so no editor can mount before the bundled Monaco is configured.
 * Render it inside a Suspense boundary.
 */
export const MonacoEditor = lazy(async () => {
  await prepareMonaco();
  const { Editor } = await import("@monaco-editor/react");
  return { default: Editor };
});
