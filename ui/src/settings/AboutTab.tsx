import type { Dispatch, SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import { invoke, openUrl } from "../bridge";
import { PRODUCT_SITE } from "./productSite";
import { SettingsRow } from "./SettingsRow";

export type UpdateState = "idle" | "checking" | "available" | "latest" | "error";
export type Viewer = "licenses" | "privacy" | "terms";

// The update state and the contact panel belong to the dialog, so that they outlast a visit
// to another tab (and a check still running lands where it was asked).
export type AboutState = {
  update: UpdateState;
  setUpdate: Dispatch<SetStateAction<UpdateState>>;
  contactOpen: boolean;
  setContactOpen: Dispatch<SetStateAction<boolean>>;
};

type Props = AboutState & { version: string; onOpen: (viewer: Viewer) => void };

// The back end asks the site (the page's own origin could not read another site's answer)
// and refuses anything but a 2xx answer whose JSON holds a text "version".
function fetchPublishedVersion(): Promise<string> {
  return invoke<string>("get_published_version");
}

export function AboutTab({ version, onOpen, update, setUpdate, contactOpen, setContactOpen }: Props) {
  const { t } = useTranslation();
  const host = new URL(PRODUCT_SITE).host;

  // Any other published text counts as an update, a lower one too: the site decides.
  const checkForUpdates = async () => {
    setUpdate("checking");
    try {
      setUpdate((await fetchPublishedVersion()) === version ? "latest" : "available");
    } catch (error) {
      console.error("the version check failed", error);
      setUpdate("error");
    }
  };

  const openSite = () => openUrl(PRODUCT_SITE).catch((error) => console.error("opening the site failed", error));
  const linkButton = "text-sm text-blue-600 dark:text-blue-400 underline disabled:no-underline disabled:opacity-60";

  return (
    <>
      <SettingsRow label={t("settings.version")}>
        <span className="font-mono text-sm">{version}</span>
      </SettingsRow>
      <SettingsRow label={t("settings.check_updates")}>
        <div className="flex items-center gap-3 text-sm">
          {update === "available" && (
            <span dir="rtl">
              יצא עדכון חדש —{" "}
              <button type="button" onClick={() => void openSite()} className={linkButton}>
                כנס לאתר {host}
              </button>
            </span>
          )}
          {update === "latest" && <span dir="rtl" className="text-green-700 dark:text-green-400">הגרסה שלך עדכנית</span>}
          {update === "error" && <span dir="rtl" className="text-red-700 dark:text-red-400">שגיאת חיבור — נסה שוב מאוחר יותר</span>}
          <button type="button" disabled={update === "checking"} onClick={() => void checkForUpdates()} className={linkButton}>
            {update === "checking" ? "בודק…" : t("settings.check_updates")}
          </button>
        </div>
      </SettingsRow>
      {(
        [
          ["licenses", "settings.open_source_licenses"],
          ["privacy", "settings.privacy_policy"],
          ["terms", "settings.terms_of_service"],
        ] as const
      ).map(([viewer, label]) => (
        <SettingsRow key={viewer} label={t(label)}>
          <button type="button" onClick={() => onOpen(viewer)} className="rounded-md border px-3 py-1 text-sm">
            {t(label)}
          </button>
        </SettingsRow>
      ))}
      <SettingsRow label={t("settings.contact_support")}>
        <button type="button" onClick={() => setContactOpen((open) => !open)} className="rounded-md border px-3 py-1 text-sm">
          {t("settings.contact_support")}
        </button>
      </SettingsRow>
      {contactOpen && (
        <div dir="ltr" className="mt-2 rounded-md bg-muted p-3 text-sm">
          <div>support@{host}</div>
          <button type="button" onClick={() => void openSite()} className={linkButton}>
            {PRODUCT_SITE}
          </button>
        </div>
      )}
    </>
  );
}
