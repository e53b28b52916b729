import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../common/Modal";
import { brandButton, plainButton } from "./ExportDialog";
import type { ExchangeFailure } from "./useExchange";

/** The failure of an import or an export: which of them failed, and its text as the core gave it. */
export function ExchangeFailedDialog({ failure, onClose }: { failure: ExchangeFailure; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onClose}>
      <h2 className="text-base font-semibold text-foreground">
        {t(failure.action === "export" ? "script.exportFailed" : "script.importFailed")}
      </h2>
      <p className="whitespace-pre-wrap break-words text-sm text-foreground-muted">{failure.message}</p>
      <div className="flex justify-end">
        <button type="button" className={brandButton} onClick={onClose}>
          OK
        </button>
      </div>
    </Modal>
  );
}

interface PasswordPromptProps {
  wrongPassword: boolean;
  decrypting: boolean;
  onSubmit: (password: string) => void;
  /** Typing after a wrong password takes its line away. */
  onTyping: () => void;
  onCancel: () => void;
}

/** Asks for an encrypted file's password; a wrong one shakes and may be tried again. */
export function PasswordPrompt({ wrongPassword, decrypting, onSubmit, onTyping, onCancel }: PasswordPromptProps) {
  const { t } = useTranslation();
  const [password, setPassword] = useState("");
  const [shakeRound, setShakeRound] = useState(0);
  const [seenWrong, setSeenWrong] = useState(false);
  // Each new wrong answer shakes the input once.
  if (wrongPassword !== seenWrong) {
    setSeenWrong(wrongPassword);
    if (wrongPassword) setShakeRound((round) => round + 1);
  }
  const submit = () => {
    if (password !== "" && !decrypting) onSubmit(password);
  };
  return (
    <Modal onEscape={onCancel}>
      <h2 className="text-base font-semibold text-foreground">{t("script.importEncryptedTitle")}</h2>
      <p className="text-sm text-foreground-muted">{t("script.importEncryptedMessage")}</p>
      <div key={shakeRound} className={shakeRound > 0 ? "animate-shake flex flex-col gap-1" : "flex flex-col gap-1"}>
        <input
          type="password"
          autoFocus
          autoComplete="off"
          value={password}
          aria-invalid={wrongPassword}
          placeholder={t("encryption.encryptPasswordPlaceholder")}
          onChange={(event) => {
            setPassword(event.target.value);
            onTyping();
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) submit();
          }}
          className={`w-full rounded-md border bg-background px-2 py-1.5 text-sm text-foreground outline-none ${
            wrongPassword ? "border-kanagawa-red" : "border-border focus:border-brand"
          }`}
        />
        {wrongPassword && <p className="text-xs text-danger">{t("script.importWrongPassword")}</p>}
      </div>
      <div className="flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className={`${brandButton} flex min-w-[120px] items-center justify-center gap-1.5`}
          disabled={password === "" || decrypting}
          onClick={submit}
        >
          {decrypting && <Loader2 size={14} className="animate-spin" />}
          {t(decrypting ? "script.importDecrypting" : "script.importDecrypt")}
        </button>
      </div>
    </Modal>
  );
}

interface ImportChoiceDialogProps {
  existingName: string;
  onUpdate: () => void;
  onCreateNew: () => void;
  onCancel: () => void;
}

/** A script the library already holds: update it, or add the file's as a new one. */
export function ImportChoiceDialog({ existingName, onUpdate, onCreateNew, onCancel }: ImportChoiceDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onCancel} width={400}>
      <h2 className="text-base font-semibold text-foreground">{t("script.import")}</h2>
      <p className="break-words text-sm text-foreground">{t("script.importExists", { name: existingName })}</p>
      <p className="text-xs text-foreground-muted">{t("script.importExistsDetail")}</p>
      <div className="flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button type="button" className={plainButton} onClick={onCreateNew}>
          {t("script.importAsNew")}
        </button>
        <button type="button" className={brandButton} onClick={onUpdate}>
          {t("script.importUpdate")}
        </button>
      </div>
    </Modal>
  );
}
