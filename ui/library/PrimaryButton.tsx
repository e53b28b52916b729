import { Plus } from "lucide-react";
import type { ReactNode } from "react";

/** A button that makes something new. */
export function PrimaryButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex shrink-0 items-center gap-1.5 rounded-md bg-brand px-3 py-1.5 text-sm font-medium whitespace-nowrap text-white hover:bg-brand-dark"
    >
      <Plus size={15} />
      {children}
    </button>
  );
}
