import { useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../bridge";
import { SwitchRow } from "./SwitchRow";
import type { TabProps } from "./tabProps";

type Props = TabProps & { onFactoryReset: () => void };

type Confirming = "none" | "clear" | "reset";

export function PrivacyTab({ values, save, onFactoryReset }: Props) {
  const { t } = useTranslation();
  const [confirming, setConfirming] = useState<Confirming>("none");
  const [resetError, setResetError] = useState<string | null>(null);

  const clearHistory = async () => {
    try {
      await invoke("clear_search_history");
    } catch (error) {
      console.error("clear_search_history failed", error);
    }
    setConfirming("none");
  };

  // Only a reset that happened may send the user back to the first run; a failed one leaves
  // everything in place, so the dialog stays and says why.
  const factoryReset = async () => {
    setResetError(null);
    try {
      await invoke("factory_reset");
    } catch (error) {
      console.error("factory_reset failed", error);
      setConfirming("none");
      setResetError(String(error));
      return;
    }
    setConfirming("none");
    onFactoryReset();
  };

  const cancel = (
    <button type="button" onClick={() => setConfirming("none")} className="rounded-md border px-3 py-1 text-sm">
      {t("buttons.cancel")}
    </button>
  );

  return (
    <>
      <SwitchRow
        values={values}
        save={save}
        setting="block_all_network"
        label={t("settings.block_network")}
        title={t("settings.block_network_tooltip")}
      />
      <SwitchRow values={values} save={save} setting="analytics_enabled" label={t("settings.analytics")} />
      <SwitchRow values={values} save={save} setting="crash_reports_enabled" label={t("settings.crash_reports")} />
      <hr className="my-3" />
      <div className="flex flex-col gap-3 text-sm">
        {confirming === "clear" ? (
          <div className="flex items-center gap-2">
            <span>{t("settings.confirm_are_you_sure")}</span>
            <button type="button" onClick={() => void clearHistory()} className="rounded-md bg-red-600 px-3 py-1 text-white">
              {t("settings.confirm_yes_clear")}
            </button>
            {cancel}
          </div>
        ) : (
          <button type="button" onClick={() => setConfirming("clear")} className="self-start rounded-md border px-3 py-1">
            {t("settings.clear_history")}
          </button>
        )}
        {confirming === "reset" ? (
          <div className="flex flex-col gap-2">
            <span className="text-red-700 dark:text-red-400">{t("settings.factory_reset_warning")}</span>
            <div className="flex gap-2">
              <button type="button" onClick={() => void factoryReset()} className="rounded-md bg-red-600 px-3 py-1 text-white">
                {t("settings.confirm_yes_reset")}
              </button>
              {cancel}
            </div>
          </div>
        ) : (
          <button
            type="button"
            onClick={() => setConfirming("reset")}
            className="self-start rounded-md border border-red-600 px-3 py-1 text-red-700 dark:text-red-400"
          >
            {t("settings.factory_reset")}
          </button>
        )}
        {resetError !== null && (
          <p role="alert" className="break-words text-red-700 dark:text-red-400">
            ⚠ {resetError}
          </p>
        )}
      </div>
    </>
  );
}
