import { useTranslation } from "react-i18next";

// downloading: how far a download under way has come ("37%", "12 MB"), shown in place of
// "Not downloaded".
type Props = { name: string; size: string; ready: boolean; downloading?: string };

export function ModelStatusRow({ name, size, ready, downloading }: Props) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between gap-4 py-1 text-sm">
      <span>
        {name} <span className="text-muted-foreground">{size}</span>
      </span>
      {ready ? (
        <span className="text-green-700 dark:text-green-400">✓ {t("settings.model_ready")}</span>
      ) : downloading !== undefined ? (
        <span className="text-blue-600 dark:text-blue-400">
          {/* The amount keeps its unit on its side in a right-to-left interface too. */}
          {t("settings.model_downloading")} <bdi dir="ltr">{downloading}</bdi>
        </span>
      ) : (
        <span className="text-yellow-700 dark:text-yellow-400">{t("settings.model_not_downloaded")}</span>
      )}
    </div>
  );
}
