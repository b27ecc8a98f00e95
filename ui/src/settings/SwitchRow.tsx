import type { SettingKey } from "./settingsDefaults";
import { SettingsRow } from "./SettingsRow";
import type { TabProps } from "./tabProps";
import { ToggleSwitch } from "./ToggleSwitch";

type Props = TabProps & { setting: SettingKey; label: string; title?: string };

// A setting stored as "true" or "false", shown as a switch.
export function SwitchRow({ values, save, setting, label, title }: Props) {
  return (
    <SettingsRow label={label} title={title}>
      <ToggleSwitch label={label} checked={values[setting] === "true"} onChange={(on) => save(setting, String(on))} />
    </SettingsRow>
  );
}
