import { useTranslation } from "react-i18next";
import { SettingsRow } from "./SettingsRow";
import { SwitchRow } from "./SwitchRow";
import type { TabProps } from "./tabProps";

export function SearchTab({ values, save }: TabProps) {
  const { t } = useTranslation();
  const percent = Math.round(Number(values.default_confidence_threshold) * 100);
  return (
    <>
      <SettingsRow label={`${t("settings.default_confidence")} (${percent}%)`}>
        <input
          type="range"
          aria-label={t("settings.default_confidence")}
          min={50}
          max={90}
          step={5}
          value={percent}
          onChange={(event) => save("default_confidence_threshold", String(Number(event.target.value) / 100))}
        />
      </SettingsRow>
      <SwitchRow values={values} save={save} setting="show_approximate_matches" label={t("settings.show_approximate")} />
      <SettingsRow label={t("settings.max_results_per_file")}>
        <input
          type="number"
          aria-label={t("settings.max_results_per_file")}
          min={10}
          max={500}
          step={10}
          value={values.max_results_per_file}
          onChange={(event) => save("max_results_per_file", event.target.value)}
          className="w-24 rounded-md border bg-background px-2 py-1 text-sm"
        />
      </SettingsRow>
      <SwitchRow values={values} save={save} setting="auto_transcribe" label={t("settings.auto_transcribe")} />
    </>
  );
}
