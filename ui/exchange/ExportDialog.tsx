import { AlertTriangle, Eye, EyeOff } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../common/Modal";
import { canExport, passwordProblem, warningLines } from "./exportRules";
import { useExportWarnings } from "./useExportWarnings";

export interface ExportChoice {
  includeDefaults: boolean;
  encrypt: boolean;
  /** As typed, not trimmed; ignored without encryption. */
  password: string;
}

interface ExportDialogProps {
  /** Given for one script only: its network paths are checked. */
  scriptId?: string;
  /** The heading; "Export Settings" when missing. */
  title?: string;
  onExport: (choice: ExportChoice) => void;
  onCancel: () => void;
}

export const plainButton =
  "rounded-md border border-border px-3 py-1.5 text-sm font-medium text-foreground hover:bg-surface-200";
export const brandButton =
  "rounded-md bg-brand px-3 py-1.5 text-sm font-medium text-white hover:bg-brand-dark disabled:cursor-not-allowed disabled:opacity-50";

/**
 * How a script or a category goes into a file: with its default values or
 * not, encrypted with a password or not. The page mounts it afresh at each
 * opening, so the last export's choices are not kept.
 */
export function ExportDialog({ scriptId, title, onExport, onCancel }: ExportDialogProps) {
  const { t } = useTranslation();
  const [includeDefaults, setIncludeDefaults] = useState(true);
  const [encrypt, setEncrypt] = useState(false);
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const warnings = useExportWarnings(scriptId);
  const lines = warningLines(warnings, includeDefaults);

  return (
    <Modal onEscape={onCancel}>
      <h2 className="text-base font-semibold text-foreground">{title ?? t("script.exportTitle")}</h2>
      <div className="flex flex-col gap-3">
        <Check checked={includeDefaults} onChange={setIncludeDefaults} label={t("script.exportIncludeDefaults")} />
        <Check checked={encrypt} onChange={setEncrypt} label={t("encryption.encryptExport")} />
        {encrypt && (
          <PasswordBlock
            password={password}
            confirmation={confirmation}
            onChange={setPassword}
            onConfirmationChange={setConfirmation}
          />
        )}
      </div>
      {lines.show && (
        <div
          role="alert"
          className="flex gap-2 rounded-md border p-3 text-sm text-foreground"
          style={{
            background: "color-mix(in srgb, var(--color-kanagawa-yellow) 10%, transparent)",
            borderColor: "color-mix(in srgb, var(--color-kanagawa-yellow) 30%, transparent)",
          }}
        >
          <AlertTriangle size={16} className="mt-0.5 shrink-0 text-kanagawa-yellow" />
          <div className="flex flex-col gap-0.5">
            <p className="font-medium">{t("script.exportWarningNetwork")}</p>
            {lines.inCode && <p className="text-foreground-muted">- {t("script.exportWarningInCode")}</p>}
            {lines.inFields && <p className="text-foreground-muted">- {t("script.exportWarningInFields")}</p>}
          </div>
        </div>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className={brandButton}
          disabled={!canExport(encrypt, password, confirmation)}
          onClick={() => onExport({ includeDefaults, encrypt, password })}
        >
          {t("script.exportButton")}
        </button>
      </div>
    </Modal>
  );
}

function Check({ checked, onChange, label }: { checked: boolean; onChange: (value: boolean) => void; label: string }) {
  return (
    <label className="flex cursor-pointer items-center gap-2 text-sm text-foreground">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} className="accent-brand" />
      {label}
    </label>
  );
}

const passwordInput =
  "w-full rounded-md border border-border bg-background py-1.5 pl-2 pr-8 text-sm text-foreground outline-none focus:border-brand";

function PasswordBlock({
  password,
  confirmation,
  onChange,
  onConfirmationChange,
}: {
  password: string;
  confirmation: string;
  onChange: (value: string) => void;
  onConfirmationChange: (value: string) => void;
}) {
  const { t } = useTranslation();
  const [reveal, setReveal] = useState(false);
  const problem = passwordProblem(password, confirmation);
  return (
    <div className="ml-6 flex flex-col gap-1.5">
      <div className="relative">
        <input
          type={reveal ? "text" : "password"}
          value={password}
          autoComplete="off"
          placeholder={t("encryption.encryptPasswordPlaceholder")}
          onChange={(event) => onChange(event.target.value)}
          className={passwordInput}
        />
        <button
          type="button"
          aria-label={t(reveal ? "encryption.hidePassword" : "encryption.showPassword")}
          onClick={() => setReveal((shown) => !shown)}
          className="absolute right-1.5 top-1/2 -translate-y-1/2 p-0.5 text-foreground-muted hover:text-foreground"
        >
          {reveal ? <EyeOff size={15} /> : <Eye size={15} />}
        </button>
      </div>
      <input
        type={reveal ? "text" : "password"}
        value={confirmation}
        autoComplete="off"
        placeholder={t("encryption.encryptPasswordConfirmPlaceholder")}
        onChange={(event) => onConfirmationChange(event.target.value)}
        className={passwordInput}
      />
      {/* The line keeps its place when empty, so the boxes and buttons never move. */}
      <p className="min-h-4 text-xs leading-4 text-danger" aria-live="polite">
        {problem === "tooShort" && t("encryption.encryptPasswordTooShort")}
        {problem === "mismatch" && t("encryption.encryptPasswordMismatch")}
      </p>
      <p className="text-xs text-foreground-muted">{t("encryption.encryptPasswordHint")}</p>
    </div>
  );
}
