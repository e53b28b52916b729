import { useState } from "react";
import type { LicenseRecord } from "./licenseRecords";

/** One package: its name, version and licence; a click shows the full text. */
export function LicenseEntry({ record }: { record: LicenseRecord }) {
  const [open, setOpen] = useState(false);
  return (
    <li className="border-b border-border/30 last:border-b-0">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
        className="flex w-full items-center justify-between gap-3 px-2 py-1.5 text-left text-xs hover:bg-surface-200/50"
      >
        <span className="min-w-0 truncate">
          <span className="text-foreground-muted">{record.name}</span>{" "}
          <span className="text-foreground-subtle">{record.version}</span>
        </span>
        <span className="max-w-[45%] shrink-0 truncate text-foreground-subtle" title={record.license}>
          {record.license}
        </span>
      </button>
      {open && (
        <pre className="mx-2 mb-2 max-h-48 overflow-y-auto rounded bg-surface-200/30 p-2 text-[10px] break-words whitespace-pre-wrap text-foreground-subtle">
          {record.text}
        </pre>
      )}
    </li>
  );
}
