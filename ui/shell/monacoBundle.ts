// The Monaco that pages edit with: the editor core with all its features, and
// Python, the only language scripts are written in. The package's main entry
// would also bring the TypeScript, CSS, HTML and JSON services and their
// workers, megabytes that no page uses. Only loaded when an editor first
// opens, so the first screen never waits for it.
import EditorWorker from "monaco-editor/esm/vs/editor/editor.worker?worker";
import "monaco-editor/esm/vs/basic-languages/python/python.contribution.js";

// Python needs no language service in the page, so the editor's own worker is
// the only one. Set before any editor exists: Monaco asks for it on creation.
self.MonacoEnvironment = { getWorker: () => new EditorWorker() };

export * from "monaco-editor/esm/vs/editor/edcore.main.js";
