import { useEffect, useState } from "react";
import { checkExportWarnings, type ExportWarnings } from "../api";

/**
 * The network-path check of one script, asked once when the dialog opens. An
 * answer that arrives after the dialog closed is dropped; a failure shows no box.
 */
export function useExportWarnings(scriptId: string | undefined): ExportWarnings | null {
  const [warnings, setWarnings] = useState<ExportWarnings | null>(null);
  useEffect(() => {
    if (scriptId === undefined) return;
    let open = true;
    checkExportWarnings(scriptId)
      .then((answer) => open && setWarnings(answer))
      .catch((error) => console.error("Failed to check export warnings:", error));
    return () => {
      open = false;
    };
  }, [scriptId]);
  return warnings;
}
