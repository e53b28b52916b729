import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { detectLanguage, initCatalogue } from "../i18n";
import { LanguageGate } from "./LanguageGate";
import { WindowSwitch } from "./WindowSwitch";

initCatalogue(detectLanguage(navigator.language));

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
