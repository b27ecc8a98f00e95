import { useTranslation } from "react-i18next";
import { downloadAmount, useModelDownloadStore } from "../stores/modelDownloadStore";
import type { ModelsStatus, StorageInfo } from "../types";
import { isolate } from "../lib/isolate";
import { formatBytes } from "./formatBytes";
import { ModelStatusRow } from "./ModelStatusRow";
import { SettingsRow } from "./SettingsRow";
import type { TabProps } from "./tabProps";

type Props = TabProps & { models: ModelsStatus | null; storage: StorageInfo | null };

export function AiModelsTab({ values, save, models, storage }: Props) {
  const { t } = useTranslation();
  const whisperDownload = useModelDownloadStore((state) => state.downloads.whisper);
  return (
    <>
      <h3 className="text-sm font-medium">{t("onboarding.models_includes")}</h3>
      {models && (
        <div className="mb-2">
          <ModelStatusRow name={t("onboarding.models_yamnet")} size="~50MB" ready={models.yamnet} />
          <ModelStatusRow name={t("onboarding.models_minilm")} size="~120MB" ready={models.minilm} />
          <ModelStatusRow name="Tokenizer" size="~1MB" ready={models.tokenizer} />
          {/* Fetched on the first transcription, not by the first-run wizard. */}
          <ModelStatusRow
            name={t("settings.model_whisper")}
            size="~574MB"
            ready={models.whisper}
            downloading={whisperDownload && downloadAmount(whisperDownload)}
          />
        </div>
      )}
      <SettingsRow label={t("settings.gpu_acceleration")}>
        <select
          aria-label={t("settings.gpu_acceleration")}
          value={values.gpu_acceleration}
          onChange={(event) => save("gpu_acceleration", event.target.value)}
          className="rounded-md border bg-background px-2 py-1 text-sm"
        >
          <option value="auto">{t("settings.auto_detect")}</option>
          <option value="on">{t("settings.on")}</option>
          <option value="off">{t("settings.off")}</option>
        </select>
      </SettingsRow>
      {storage && (
        <div className="mt-2 text-sm">
          <div>{t("settings.disk_used", { size: isolate(formatBytes(storage.models_size_bytes)) })}</div>
          <div dir="ltr" className="font-mono text-xs break-all text-muted-foreground">{storage.models_dir}</div>
        </div>
      )}
    </>
  );
}
