import { useTranslation } from "react-i18next";
import type { TranscriptionStatus } from "../types";

// Only the two endings the user asked for get a banner: stopped, and ready to search.
export function TranscriptionBanner({ status }: { status: TranscriptionStatus }) {
  const { t, i18n } = useTranslation();
  if (status === "cancelled") {
    return (
      <div className="bg-yellow-100 px-4 py-1.5 text-sm text-yellow-900 dark:bg-yellow-900/40 dark:text-yellow-100">
        ⏹ {i18n.language === "he" ? "תמלול נעצר" : "Transcription stopped"}
      </div>
    );
  }
  if (status === "ready") {
    return (
      <div className="bg-green-100 px-4 py-1.5 text-sm text-green-900 dark:bg-green-900/40 dark:text-green-100">
        ✅ {t("messages.transcription_ready")}
      </div>
    );
  }
  return null;
}
