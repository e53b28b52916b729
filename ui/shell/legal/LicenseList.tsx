import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { LicenseEntry } from "./LicenseEntry";
import { groupLicenses, type LicenseRecord, loadLicenseRecords } from "./licenseRecords";

type Loaded = { state: "loading" } | { state: "failed" } | { state: "ready"; records: LicenseRecord[] };

function Group({ heading, records, counted }: { heading: string; records: LicenseRecord[]; counted: boolean }) {
  return (
    <section className="flex flex-col gap-1">
      <h3 className="text-[13px] font-semibold text-foreground">
        {heading}
        {counted && ` (${records.length})`}
      </h3>
      <ul>
        {records.map((record) => (
          <LicenseEntry key={`${record.name}@${record.version}`} record={record} />
        ))}
      </ul>
    </section>
  );
}

/** Everything the program ships with under a licence of its own, by group. */
export function LicenseList() {
  const { t } = useTranslation("legal");
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let active = true;
    loadLicenseRecords().then(
      (records) => {
        if (active) setLoaded({ state: "ready", records });
      },
      (error: unknown) => {
        console.error("Failed to load licenses:", error);
        if (active) setLoaded({ state: "failed" });
      },
    );
    return () => {
      active = false;
    };
  }, []);

  if (loaded.state === "loading") {
    return <p className="text-xs text-foreground-subtle">{t("common.loading", { ns: "ui" })}</p>;
  }
  if (loaded.state === "failed") {
    return <p className="text-xs text-danger">{t("about.licensesFailed")}</p>;
  }
  const groups = groupLicenses(loaded.records);
  return (
    <div className="flex flex-col gap-4">
      <p className="text-xs text-foreground-subtle">{t("about.licensesHint")}</p>
      {groups.runtime.length > 0 && <Group heading="Runtime" records={groups.runtime} counted={false} />}
      <Group heading="App" records={groups.app} counted />
      <Group heading="Python Packages" records={groups.python} counted />
    </div>
  );
}
