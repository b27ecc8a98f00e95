import { useEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "../lib/cn";
import { holdModalFocus } from "./modalFocus";

type Props = { label: string; widthClass: string; onClose: () => void; children: ReactNode };

// A modal panel over the window; a click on the dimmed space around it or Escape closes it, and
// the focus stays inside it while it is open. One opened from another (a viewer from the
// settings) comes later in the page and so stacks above it.
export function Overlay({ label, widthClass, onClose, children }: Props) {
  const panel = useRef<HTMLDivElement>(null);
  // Read while drawing, before anything inside the panel can take the focus.
  const [opener] = useState(() => document.activeElement);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);
  useEffect(() => holdModalFocus(panel.current!, opener, () => close.current()), [opener]);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      onClick={(event) => event.target === event.currentTarget && onClose()}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={cn("flex max-h-[80vh] max-w-full flex-col overflow-hidden rounded-lg border bg-background shadow-xl outline-none", widthClass)}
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
