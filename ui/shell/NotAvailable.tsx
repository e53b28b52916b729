import { useTranslation } from "react-i18next";

/** Stands in for a page that has not been built yet. */
export function NotAvailable() {
  const { t } = useTranslation();
  return (
    <div className="flex h-full items-center justify-center text-sm text-foreground-muted">
      {t("placeholder.notAvailable")}
    </div>
  );
}
