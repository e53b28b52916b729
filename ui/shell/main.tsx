import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { installTooltips } from "../common/tooltips";
import { detectLanguage, initCatalogue } from "../i18n";
import { requestFirstScripts } from "../library/firstScripts";
import { LanguageGate } from "./LanguageGate";
import { WindowSwitch } from "./WindowSwitch";

initCatalogue(detectLanguage(navigator.language));

// A window drawn without a GPU animates in steps (styles.css).
if (window.__DOVEX_DRAWING__ === "software") document.documentElement.dataset.drawing = "software";

// The main window opens on the library; its records are asked for now, with
// the settings, so the first frame can show them.
if (window.location.pathname === "/") requestFirstScripts();

// The desktop program has its own menus; the web view's would offer reload and
// inspect.
document.addEventListener("contextmenu", (event) => event.preventDefault());

// Tooltips are drawn by the page; the web view's own would take clicks.
installTooltips();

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
