// The English texts are the catalogue's shape: `t()` takes only their keys,
// so a key that no text has fails the type check instead of showing itself.
import type enLegal from "./en/legal";
import type enPrompt from "./en/prompt";
import type enUi from "./en/ui";

declare module "i18next" {
  interface CustomTypeOptions {
    defaultNS: "ui";
    resources: { ui: typeof enUi; legal: typeof enLegal; prompt: typeof enPrompt };
  }
}
