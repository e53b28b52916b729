// The Monaco that pages edit with: the editor core with all its features, and
// Python, the only language scripts are written in. The package's main entry
// would also bring the TypeScript, CSS, HTML and JSON services and their
// workers, megabytes that no page uses.
import "monaco-editor/esm/vs/basic-languages/python/python.contribution.js";

export * from "monaco-editor/esm/vs/editor/edcore.main.js";
