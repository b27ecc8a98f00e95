import { useTranslation } from "react-i18next";

type Props = { name: string; size: string; ready: boolean };

export function ModelStatusRow({ name, size, ready }: Props) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between gap-4 py-1 text-sm">
      <span>
        {name} <span className="text-muted-foreground">{size}</span>
      </span>
      {ready ? (
        <span className="text-green-600">✓ {t("settings.model_ready")}</span>
      ) : (
        <span className="text-yellow-600">{t("settings.model_not_downloaded")}</span>
      )}
    </div>
  );
}
