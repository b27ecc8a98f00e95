import type { SettingKey, SettingsValues } from "./settingsDefaults";

export type TabProps = { values: SettingsValues; save: (key: SettingKey, value: string) => void };
