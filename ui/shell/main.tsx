import "./styles.css";
import EditorWorker from "monaco-editor/esm/vs/editor/editor.worker?worker";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { detectLanguage, initCatalogue } from "../i18n";
import { LanguageGate } from "./LanguageGate";
import { prepareMonaco } from "./monaco";
import { WindowSwitch } from "./WindowSwitch";

initCatalogue(detectLanguage(navigator.language));

// Python needs no language service in the page, so the editor's own worker is
// the only one.
self.MonacoEnvironment = { getWorker: () => new EditorWorker() };
// Started now so the editor is ready when first opened; a failure here is
// tried again by that editor.
prepareMonaco().catch(() => undefined);

// The desktop program has its own menus; the web view's would offer reload and
// inspect.
document.addEventListener("contextmenu", (event) => event.preventDefault());

const root = document.getElementById("root");
if (!root) throw new Error("index.html has no #root element");

createRoot(root).render(
  <StrictMode>
    <LanguageGate>
      <BrowserRouter>
        <WindowSwitch />
      </BrowserRouter>
    </LanguageGate>
  </StrictMode>,
);
