import { useTranslation } from "react-i18next";
import { BundleImportDialog } from "./BundleImportDialog";
import { ExportDialog } from "./ExportDialog";
import { ExchangeFailedDialog, ImportChoiceDialog, PasswordPrompt } from "./ImportDialogs";
import type { Exchange } from "./useExchange";

/** The export and import dialogs the library page has open, at most one of each flow. */
export function ExchangeDialogs({ exchange }: { exchange: Exchange }) {
  const { t } = useTranslation();
  const { exportTarget, importState: state } = exchange;
  return (
    <>
      {exportTarget &&
        ("scriptId" in exportTarget ? (
          <ExportDialog
            key={exportTarget.scriptId}
            scriptId={exportTarget.scriptId}
            onExport={exchange.exportChosen}
            onCancel={exchange.cancelExport}
          />
        ) : (
          <ExportDialog
            title={t("sidebar.categoryExportTitle", { name: exportTarget.category })}
            onExport={exchange.exportChosen}
            onCancel={exchange.cancelExport}
          />
        ))}
      {state.step === "password" && (
        <PasswordPrompt
          key={state.path}
          wrongPassword={state.wrongPassword}
          decrypting={state.decrypting}
          onSubmit={exchange.submitPassword}
          onTyping={exchange.passwordTyped}
          onCancel={exchange.cancelImport}
        />
      )}
      {state.step === "choice" && (
        <ImportChoiceDialog
          existingName={state.existingName}
          onUpdate={() => exchange.choose("update")}
          onCreateNew={() => exchange.choose("new")}
          onCancel={exchange.cancelImport}
        />
      )}
      {state.step === "bundle" && (
        <BundleImportDialog
          category={state.category}
          entries={state.entries}
          onConfirm={exchange.confirmBundle}
          onCancel={exchange.cancelImport}
        />
      )}
      {exchange.failure !== null && <ExchangeFailedDialog failure={exchange.failure} onClose={exchange.closeFailure} />}
    </>
  );
}
