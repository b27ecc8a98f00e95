import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../bridge";
import { holdModalFocus } from "../dialogs/modalFocus";
import { LANGUAGE_NAMES, primarySubtag, UI_LANGUAGES } from "../i18n";
import { cn } from "../lib/cn";
import type { StorageInfo } from "../types";
import { amountText, summarize } from "./modelProgress";
import { Spinner } from "./Spinner";
import { STALL_HINT_SECONDS, useModelsProgress } from "./useModelsProgress";

export const ONBOARDING_STEPS = ["language", "privacy", "models", "complete"] as const;
type Step = (typeof ONBOARDING_STEPS)[number];

type Props = { onComplete: () => void };

// Shown until the first run is done. Forwards only: the models step cannot be left before the
// back end's own workers have put every model file in place.
export function OnboardingWizard({ onComplete }: Props) {
  const { t, i18n } = useTranslation();
  const [step, setStep] = useState<Step>("language");
  const [storage, setStorage] = useState<StorageInfo | null>(null);
  const watch = useModelsProgress();
  const summary = summarize(watch.models);
  const index = ONBOARDING_STEPS.indexOf(step);
  const next = () => setStep(ONBOARDING_STEPS[index + 1] ?? step);

  // The wizard covers the whole window and keeps the keyboard's focus inside; it has no Escape.
  const cover = useRef<HTMLDivElement>(null);
  useEffect(() => holdModalFocus(cover.current!, null, () => {}), []);

  useEffect(() => {
    invoke<StorageInfo>("get_storage_info").then(setStorage, (error) =>
      console.error("get_storage_info failed", error),
    );
  }, []);

  const retry = () => {
    watch.clearFailures();
    invoke("retry_model_setup").catch((error) => console.error("retry_model_setup failed", error));
  };

  const finish = async () => {
    try {
      await invoke("set_setting", { key: "first_run_completed", value: "true" });
    } catch (error) {
      console.error("set_setting first_run_completed failed", error);
    }
    onComplete();
  };

  // While a worker has given up, nothing is under way: the button does not claim otherwise.
  const failed = !summary.allReady && watch.failures.length > 0;
  const continueButton = (enabled: boolean, onClick: () => void) => (
    <button
      type="button"
      disabled={!enabled}
      onClick={onClick}
      className={cn(
        "w-full rounded-md bg-primary px-4 py-2 text-primary-foreground disabled:opacity-50",
        !failed && "disabled:cursor-wait",
      )}
    >
      {enabled || failed ? t("buttons.continue") : t("messages.search_in_progress")}
    </button>
  );

  return (
    <div
      ref={cover}
      role="dialog"
      aria-modal="true"
      aria-label={t("onboarding.welcome_title")}
      tabIndex={-1}
      className="fixed inset-0 z-[60] flex flex-col items-center overflow-y-auto bg-background text-foreground outline-none"
    >
      <div className="mt-8 flex gap-2" aria-hidden>
        {ONBOARDING_STEPS.map((id, i) => (
          <span key={id} className={cn("h-2 w-2 rounded-full", i <= index ? "bg-primary" : "bg-muted")} />
        ))}
      </div>
      <div className="my-auto flex w-full max-w-md flex-col items-center gap-4 px-6 py-8 text-center">
        {step === "language" && (
          <>
            <div className="text-6xl">🎧</div>
            <h1 className="text-2xl font-semibold">{t("onboarding.welcome_title")}</h1>
            <p className="text-muted-foreground">{t("onboarding.welcome_subtitle")}</p>
            <label className="flex w-full flex-col gap-1 text-start text-sm">
              {t("onboarding.select_language")}
              <select
                value={primarySubtag(i18n.language)}
                onChange={(event) => void i18n.changeLanguage(event.target.value)}
                className="rounded-md border bg-background px-3 py-2"
              >
                {UI_LANGUAGES.map((code) => (
                  <option key={code} value={code}>
                    {t(`languages.${code}`, { defaultValue: LANGUAGE_NAMES[code] })}
                  </option>
                ))}
              </select>
            </label>
            {continueButton(true, next)}
          </>
        )}

        {step === "privacy" && (
          <>
            <div className="text-6xl">🔒</div>
            <h1 className="text-2xl font-semibold">{t("onboarding.privacy_title")}</h1>
            <ul className="flex flex-col gap-2 text-start">
              {(["privacy_point_1", "privacy_point_2", "privacy_point_3"] as const).map((key) => (
                <li key={key} className="flex gap-2">
                  <span className="text-green-700 dark:text-green-400">✓</span>
                  {t(`onboarding.${key}`)}
                </li>
              ))}
            </ul>
            <p className="text-xs text-muted-foreground">{t("onboarding.privacy_note")}</p>
            <p className="text-xs text-muted-foreground">{t("onboarding.privacy_note_sub")}</p>
            {continueButton(true, next)}
          </>
        )}

        {step === "models" && (
          <>
            <div className="text-6xl">🤖</div>
            <h1 className="text-2xl font-semibold">{t("onboarding.models_title")}</h1>
            <p className="text-muted-foreground">{t("onboarding.models_description")}</p>
            {storage && (
              <div className="w-full text-start text-sm">
                <div className="text-muted-foreground">{t("onboarding.models_installing_to")}</div>
                <div dir="ltr" className="font-mono text-xs break-all">{storage.models_dir}</div>
              </div>
            )}
            <div className="flex items-center gap-2 text-sm">
              {summary.allReady ? (
                <span className="text-green-700 dark:text-green-400">{t("onboarding.models_all_ready")}</span>
              ) : failed ? null : (
                <>
                  <Spinner />
                  <span>{t("onboarding.models_downloading", { percent: summary.percent })}</span>
                </>
              )}
            </div>
            <div className="h-2 w-full overflow-hidden rounded-full bg-muted">
              <div
                role="progressbar"
                aria-valuenow={summary.percent}
                aria-valuemin={0}
                aria-valuemax={100}
                style={{ width: `${summary.percent}%` }}
                className={cn(
                  "h-full transition-all",
                  summary.allReady ? "bg-green-600" : "bg-primary",
                  !summary.allReady && !failed && summary.percent > 0 && "animate-pulse",
                )}
              />
            </div>
            <div className="flex w-full justify-between text-xs text-muted-foreground">
              <span dir="rtl">
                {!summary.allReady &&
                  !failed &&
                  watch.secondsSinceEvent > STALL_HINT_SECONDS &&
                  summary.overall > 0 &&
                  "⏳ עדיין מוריד, אנא המתן..."}
              </span>
              <span dir="ltr">{amountText(summary)}</span>
            </div>
            {failed && (
              <div role="alert" className="flex w-full flex-col gap-2 text-sm">
                <p className="text-red-700 dark:text-red-400">⚠ {t("onboarding.models_fetch_failed")}</p>
                {watch.failures.map((text) => (
                  <p key={text} dir="auto" className="break-words text-xs text-muted-foreground">
                    <bdi>{text}</bdi>
                  </p>
                ))}
                <button
                  type="button"
                  onClick={retry}
                  className="self-center rounded-md border border-red-600 px-3 py-1 text-red-700 dark:text-red-400"
                >
                  {t("buttons.retry")}
                </button>
              </div>
            )}
            {continueButton(summary.allReady, next)}
          </>
        )}

        {step === "complete" && (
          <>
            <div className="text-6xl">✨</div>
            <h1 className="text-2xl font-semibold">{t("onboarding.complete_title")}</h1>
            <p className="text-muted-foreground">{t("onboarding.complete_tip")}</p>
            <button
              type="button"
              onClick={() => void finish()}
              className="w-full rounded-md bg-primary px-4 py-2 text-primary-foreground"
            >
              {t("onboarding.complete_button")}
            </button>
          </>
        )}
        <div dir="ltr" className="text-xs text-muted-foreground">
          {`${index + 1} / ${ONBOARDING_STEPS.length}`}
        </div>
      </div>
    </div>
  );
}
