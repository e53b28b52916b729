import { ArrowLeft } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useParams } from "react-router";
import { getScript, listInputFields } from "../../api";
import type { InputField, Script } from "../../api/types";
import { ScriptWorkspace } from "./ScriptWorkspace";

type Loaded =
  | { state: "loading" }
  | { state: "ready"; script: Script; fields: InputField[] }
  | { state: "failed"; error: string };

/** The page that edits and runs one script, at /script/:id. */
export function ScriptPage() {
  const { id = "" } = useParams();
  // A fresh page per script: nothing of one script's editing reaches another.
  return <LoadedScript key={id} id={id} />;
}

function LoadedScript({ id }: { id: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let active = true;
    Promise.all([getScript(id), listInputFields(id)])
      .then(([script, fields]) => {
        if (active) setLoaded({ state: "ready", script, fields });
      })
      .catch((error: unknown) => {
        console.error("Failed to load script:", error);
        if (active) setLoaded({ state: "failed", error: String(error) });
      });
    return () => {
      active = false;
    };
  }, [id]);

  if (loaded.state === "ready") {
    return <ScriptWorkspace script={loaded.script} initialFields={loaded.fields} />;
  }
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b border-border px-3 py-2">
        <button
          type="button"
          aria-label="Back"
          onClick={() => void navigate("/")}
          className="rounded p-1 text-foreground-muted hover:bg-surface-200 hover:text-foreground"
        >
          <ArrowLeft size={18} />
        </button>
      </header>
      <p
        role={loaded.state === "failed" ? "alert" : undefined}
        className={`p-4 text-sm ${loaded.state === "failed" ? "text-danger" : "text-foreground-muted"}`}
      >
        {loaded.state === "failed" ? loaded.error : t("common.loading")}
      </p>
    </div>
  );
}
