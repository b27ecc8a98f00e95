// The value each setting shows while the settings table has none.
export const SETTINGS_DEFAULTS = {
  ui_language: "en",
  theme: "system",
  notifications_enabled: "true",
  default_confidence_threshold: "0.4",
  show_approximate_matches: "true",
  max_results_per_file: "50",
  auto_transcribe: "false",
  max_concurrent_indexing: "2",
  gpu_acceleration: "auto",
  default_whisper_model: "small",
  analytics_enabled: "false",
  crash_reports_enabled: "false",
  block_all_network: "false",
};

export type SettingKey = keyof typeof SETTINGS_DEFAULTS;
export type SettingsValues = Record<SettingKey, string>;

export const SETTINGS_TABS = ["general", "ai_models", "search", "privacy", "storage", "advanced", "about"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];
