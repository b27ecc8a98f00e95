import { useEffect, useState } from "react";
import { appVersion, invoke } from "../bridge";
import { useModelDownloadStore } from "../stores/modelDownloadStore";
import type { ModelsStatus, StorageInfo } from "../types";
import { SETTINGS_DEFAULTS, type SettingKey, type SettingsValues } from "./settingsDefaults";

// Shown when the shell cannot tell the version: the program's own, as built. Not a fixed text:
// the update check compares against it, and an older text would offer the very version running.
export const BUILT_VERSION: string = __APP_VERSION__;

async function readSetting(key: SettingKey): Promise<[SettingKey, string | null]> {
  try {
    return [key, await invoke<string | null>("get_setting", { key })];
  } catch {
    return [key, null];
  }
}

// Everything the dialog reads at opening, each part arriving on its own.
export function useSettingsData() {
  const [values, setValues] = useState<SettingsValues>({ ...SETTINGS_DEFAULTS });
  const [models, setModels] = useState<ModelsStatus | null>(null);
  const [storage, setStorage] = useState<StorageInfo | null>(null);
  const [version, setVersion] = useState("…");

  useEffect(() => {
    let active = true;
    const keys = Object.keys(SETTINGS_DEFAULTS) as SettingKey[];
    void Promise.all(keys.map(readSetting)).then((answers) => {
      if (!active) return;
      const stored = { ...SETTINGS_DEFAULTS };
      for (const [key, value] of answers) if (value !== null) stored[key] = value;
      setValues(stored);
    });
    invoke<StorageInfo>("get_storage_info").then(
      (info) => active && setStorage(info),
      (error) => console.error("get_storage_info failed", error),
    );
    appVersion().then(
      (text) => active && setVersion(text),
      () => active && setVersion(BUILT_VERSION),
    );
    return () => {
      active = false;
    };
  }, []);

  // Read again whenever a download begins or ends: a model fetched while the dialog is open
  // is ready from then on.
  const downloading = useModelDownloadStore((state) => Object.keys(state.downloads).sort().join(" "));
  useEffect(() => {
    let active = true;
    invoke<ModelsStatus>("check_models_status").then(
      (status) => active && setModels(status),
      (error) => console.error("check_models_status failed", error),
    );
    return () => {
      active = false;
    };
  }, [downloading]);

  // Saved at once and not awaited: the control keeps what the user chose either way.
  const save = (key: SettingKey, value: string) => {
    setValues((current) => ({ ...current, [key]: value }));
    invoke("set_setting", { key, value }).catch((error) => console.error(`set_setting ${key} failed`, error));
  };

  return { values, models, storage, version, save };
}
