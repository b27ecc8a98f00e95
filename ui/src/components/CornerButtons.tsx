import { useTranslation } from "react-i18next";

type Props = { onOpenDebugLogs: () => void; onOpenSettings: () => void };

// Kept small and in the corner: neither is part of the everyday work with the library.
export function CornerButtons({ onOpenDebugLogs, onOpenSettings }: Props) {
  const { t } = useTranslation();
  return (
    <div className="fixed end-2 top-2 z-40 flex items-center gap-1">
      <button
        type="button"
        title={t("debug_logs.title")}
        aria-label={t("debug_logs.title")}
        onClick={onOpenDebugLogs}
        className="rounded-md px-1.5 py-1 text-sm opacity-30 transition-opacity hover:opacity-100"
      >
        📤
      </button>
      <button
        type="button"
        title={t("settings.title")}
        aria-label={t("settings.title")}
        onClick={onOpenSettings}
        className="rounded-md px-1.5 text-2xl leading-none text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
      >
        ⚙
      </button>
    </div>
  );
}
