import {
  ArrowLeft,
  BookMarked,
  BookOpen,
  FileCode,
  Globe,
  Library,
  Lock,
  Mail,
  ScrollText,
  ShieldAlert,
  X,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { appVersion, openUrl } from "../../platform";
import { Wordmark } from "../Wordmark";
import {
  DOCUMENTS,
  type DocumentName,
  type LegalLanguage,
  legalLanguageOf,
  type LinkKey,
  LINKS,
  linkAddress,
} from "./documents";
import { LegalDocument } from "./LegalDocument";
import { LicenseList } from "./LicenseList";
import { Modal } from "../../common/Modal";

type AboutPage = "main" | DocumentName | "licenses";

/** How long the dialog takes to go; it then starts on its main page again. */
export const ABOUT_RESET_MS = 200;

const LINK_ICONS: Record<LinkKey, LucideIcon> = {
  website: Globe,
  manual: BookMarked,
  scripts: Library,
  contact: Mail,
};

const PAGE_BUTTONS: ReadonlyArray<{ page: Exclude<AboutPage, "main">; icon: LucideIcon }> = [
  { page: "disclaimer", icon: ShieldAlert },
  { page: "privacy", icon: Lock },
  { page: "terms", icon: ScrollText },
  { page: "licenses", icon: BookOpen },
];

/** A web address opened in the desktop's browser; a failure shows nothing. */
function openExternalUrl(address: string): void {
  openUrl(address).catch(() => undefined);
}

function WideButton({ icon: Icon, label, onClick }: { icon: LucideIcon; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex w-full items-center gap-2 rounded-md border border-border px-3 py-2 text-left text-xs text-foreground-muted transition-colors hover:bg-surface-200"
    >
      <Icon size={14} className="shrink-0" />
      <span className="truncate">{label}</span>
    </button>
  );
}

function MainPage({ version, onPage }: { version: string; onPage: (page: AboutPage) => void }) {
  const { t, i18n } = useTranslation("legal");
  return (
    <div className="flex flex-col items-center gap-3 text-center">
      <img src="/icon.png" alt="Dovex" width={56} height={56} draggable={false} />
      <Wordmark size={18} pull={4} />
      <p className="text-[11px] text-foreground-subtle">v{version} (Beta)</p>
      <p className="text-xs whitespace-pre-line text-foreground-muted">{t("about.description")}</p>
      <div className="flex w-full flex-col gap-1.5 pt-1">
        {LINKS.map((link) => (
          <WideButton
            key={link}
            icon={LINK_ICONS[link]}
            label={t(`about.${link}`)}
            // The interface's language at the moment of the click.
            onClick={() => openExternalUrl(linkAddress(link, legalLanguageOf(i18n.language)))}
          />
        ))}
      </div>
      <div className="flex w-full flex-col gap-1.5">
        {PAGE_BUTTONS.map(({ page, icon }) => (
          <WideButton key={page} icon={icon} label={t(`about.${page}`)} onClick={() => onPage(page)} />
        ))}
      </div>
    </div>
  );
}

function LanguageButtons({ language, onChoose }: { language: LegalLanguage; onChoose: (language: LegalLanguage) => void }) {
  return (
    <div className="flex gap-1">
      {(["en", "ja"] as const).map((id) => (
        <button
          key={id}
          type="button"
          aria-pressed={language === id}
          onClick={() => onChoose(id)}
          className={`rounded px-1.5 py-0.5 text-[10px] font-medium ${
            language === id ? "bg-brand/20 text-foreground" : "text-foreground-subtle hover:bg-surface-200"
          }`}
        >
          {id.toUpperCase()}
        </button>
      ))}
    </div>
  );
}

/**
 * What the application is: its version and the maker's pages, and the
 * disclaimer, privacy policy, terms and licences, the documents readable in
 * English or Japanese whatever the interface's language.
 */
export function AboutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t, i18n } = useTranslation("legal");
  const [page, setPage] = useState<AboutPage>("main");
  // Kept while closed: a late answer is shown at the next opening.
  const [version, setVersion] = useState("");
  const [legalLanguage, setLegalLanguage] = useState<LegalLanguage>(() => legalLanguageOf(i18n.language));
  const resetTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  // A press that began inside the dialog and ended beside it is no click on the backdrop.

  // Each opening starts the documents in the interface's language; a language
  // switched while open leaves them as they are.
  const [shownOpen, setShownOpen] = useState(open);
  if (open !== shownOpen) {
    setShownOpen(open);
    if (open) setLegalLanguage(legalLanguageOf(i18n.language));
  }

  useEffect(() => {
    if (!open) return;
    clearTimeout(resetTimer.current);
    appVersion().then(setVersion, () => undefined);
  }, [open]);

  useEffect(() => () => clearTimeout(resetTimer.current), []);

  const close = () => {
    onClose();
    clearTimeout(resetTimer.current);
    resetTimer.current = setTimeout(() => setPage("main"), ABOUT_RESET_MS);
  };

  if (!open) return null;
  const isDocument = page === "disclaimer" || page === "privacy" || page === "terms";
  const title = page === "main" ? t("about.title") : t(`about.${page}`);
  return (
    <Modal onEscape={close} onBackdropPress={close} layout="sections" width={520} maxHeight="85vh" label={title}>
      <div className="flex items-center gap-2 border-b border-border px-4 py-3">
        {page === "main" ? (
          <FileCode size={18} className="shrink-0 text-brand" />
        ) : (
          <button
            type="button"
            aria-label={t("about.back")}
            onClick={() => setPage("main")}
            className="shrink-0 rounded p-0.5 text-foreground-subtle hover:bg-surface-200 hover:text-foreground-muted"
          >
            <ArrowLeft size={16} />
          </button>
        )}
        <h2 className="min-w-0 flex-1 truncate text-sm font-semibold text-foreground">{title}</h2>
        {isDocument && <LanguageButtons language={legalLanguage} onChoose={setLegalLanguage} />}
        <button
          type="button"
          aria-label={t("common.close", { ns: "ui" })}
          onClick={close}
          className="shrink-0 rounded p-0.5 text-foreground-subtle hover:bg-surface-200 hover:text-foreground-muted"
        >
          <X size={16} />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-5">
        {page === "main" && <MainPage version={version} onPage={setPage} />}
        {isDocument && <LegalDocument document={DOCUMENTS[page]} language={legalLanguage} />}
        {page === "licenses" && <LicenseList />}
      </div>
    </Modal>
  );
}
