import type { ReactNode } from "react";
import { cn } from "../lib/cn";

type Props = { label: string; widthClass: string; onClose: () => void; children: ReactNode };

// A modal panel over the window; a click on the dimmed space around it closes it. One opened
// from another (a viewer from the settings) comes later in the page and so stacks above it.
export function Overlay({ label, widthClass, onClose, children }: Props) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      onClick={(event) => event.target === event.currentTarget && onClose()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={cn("flex max-h-[80vh] max-w-full flex-col overflow-hidden rounded-lg border bg-background shadow-xl", widthClass)}
      >
        {children}
      </div>
    </div>
  );
}

export function OverlayHeader({ title, onClose, children }: { title: string; onClose: () => void; children?: ReactNode }) {
  return (
    <header className="flex items-center justify-between gap-4 border-b px-4 py-3">
      <div>
        <h2 className="text-lg font-semibold">{title}</h2>
        {children}
      </div>
      <button type="button" aria-label="✕" onClick={onClose} className="px-2 text-muted-foreground hover:text-foreground">
        ✕
      </button>
    </header>
  );
}
