import { useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../bridge";
import { Overlay, OverlayHeader } from "./Overlay";

type SendState = "idle" | "sending" | "success" | "error";

// Closing while a send runs leaves the send to the back end; its outcome is not shown.
export function DebugLogsDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const [state, setState] = useState<SendState>("idle");
  const [errorText, setErrorText] = useState("");

  const send = async () => {
    setState("sending");
    setErrorText("");
    try {
      await invoke("send_debug_logs");
      setState("success");
    } catch (error) {
      setErrorText(String(error));
      setState("error");
    }
  };

  const button = "rounded-md px-3 py-1.5 text-sm disabled:opacity-50";
  return (
    <Overlay label={t("debug_logs.title")} widthClass="w-[420px]" onClose={onClose}>
      <OverlayHeader title={t("debug_logs.title")} onClose={onClose} />
      <div className="flex flex-col gap-4 px-4 py-4 text-sm">
        <p>{t("debug_logs.consent")}</p>
        {state === "success" ? (
          <>
            <p className="text-green-700 dark:text-green-400">{t("debug_logs.success")}</p>
            <button type="button" onClick={onClose} className={`${button} self-end border`}>
              {t("debug_logs.close")}
            </button>
          </>
        ) : (
          <>
            {state === "error" && (
              <p role="alert" className="text-red-700 dark:text-red-400">
                {t("debug_logs.error")}
                {errorText && ` (${errorText})`}
              </p>
            )}
            <div className="flex justify-end gap-2">
              <button type="button" disabled={state === "sending"} onClick={onClose} className={`${button} border`}>
                {t("buttons.cancel")}
              </button>
              <button
                type="button"
                disabled={state === "sending"}
                onClick={() => void send()}
                className={`${button} bg-primary text-primary-foreground`}
              >
                {state === "sending" ? t("debug_logs.sending") : t("debug_logs.send")}
              </button>
            </div>
          </>
        )}
      </div>
    </Overlay>
  );
}
