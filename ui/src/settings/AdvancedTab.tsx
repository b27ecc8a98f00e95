import { useTranslation } from "react-i18next";
import { SettingsRow } from "./SettingsRow";
import type { TabProps } from "./tabProps";

// The indexing worker reads the value once when it starts: a change counts from the next start.
export function AdvancedTab({ values, save }: TabProps) {
  const { t } = useTranslation();
  return (
    <SettingsRow
      label={`${t("settings.max_concurrent_indexing")} (${values.max_concurrent_indexing})`}
      title={t("settings.max_concurrent_indexing_tooltip")}
    >
      <input
        type="range"
        aria-label={t("settings.max_concurrent_indexing")}
        min={1}
        max={4}
        step={1}
        value={values.max_concurrent_indexing}
        onChange={(event) => save("max_concurrent_indexing", event.target.value)}
      />
    </SettingsRow>
  );
}
