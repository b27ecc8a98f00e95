import { useTranslation } from "react-i18next";
import { languageInForce, UI_LANGUAGES } from "../i18n";
import { cn } from "../lib/cn";
import { applyTheme } from "../shell/theme";
import { SettingsRow } from "./SettingsRow";
import { SwitchRow } from "./SwitchRow";
import type { TabProps } from "./tabProps";

const THEMES = ["light", "dark", "system"] as const;

export function GeneralTab({ values, save }: TabProps) {
  const { t, i18n } = useTranslation();
  return (
    <>
      <SettingsRow label={t("settings.language")}>
        {/* The language the texts are in now: the stored key is written here but read by
            nothing at start, and may say another. */}
        <select
          aria-label={t("settings.language")}
          value={languageInForce(i18n.language)}
          onChange={(event) => {
            save("ui_language", event.target.value);
            void i18n.changeLanguage(event.target.value);
          }}
          className="rounded-md border bg-background px-2 py-1 text-sm"
        >
          {UI_LANGUAGES.map((code) => (
            <option key={code} value={code}>
              {t(`languages.${code}`)}
            </option>
          ))}
        </select>
      </SettingsRow>
      <SettingsRow label={t("settings.theme")}>
        <div className="flex gap-1">
          {THEMES.map((theme) => (
            <button
              key={theme}
              type="button"
              aria-pressed={values.theme === theme}
              onClick={() => {
                save("theme", theme);
                applyTheme(theme);
              }}
              className={cn(
                "rounded-md border px-3 py-1 text-sm",
                values.theme === theme && "bg-primary text-primary-foreground",
              )}
            >
              {t(`settings.theme_${theme}`)}
            </button>
          ))}
        </div>
      </SettingsRow>
      <SwitchRow values={values} save={save} setting="notifications_enabled" label={t("settings.notifications_enabled")} />
    </>
  );
}
