import type { ReactNode } from "react";

type Props = { label: ReactNode; title?: string; children: ReactNode };

export function SettingsRow({ label, title, children }: Props) {
  return (
    <div className="flex items-center justify-between gap-4 py-2">
      <span title={title} className="text-sm">
        {label}
      </span>
      <div className="shrink-0">{children}</div>
    </div>
  );
}
