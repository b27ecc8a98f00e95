import { useState } from "react";
import { useTranslation } from "react-i18next";
import { LegalDocViewer, legalDocumentPath } from "../dialogs/LegalDocViewer";
import { LicensesViewer } from "../dialogs/LicensesViewer";
import { Overlay, OverlayHeader } from "../dialogs/Overlay";
import { cn } from "../lib/cn";
import { AboutTab, type UpdateState, type Viewer } from "./AboutTab";
import { AdvancedTab } from "./AdvancedTab";
import { AiModelsTab } from "./AiModelsTab";
import { GeneralTab } from "./GeneralTab";
import { PrivacyTab } from "./PrivacyTab";
import { SearchTab } from "./SearchTab";
import { SETTINGS_TABS, type SettingsTab } from "./settingsDefaults";
import { StorageTab } from "./StorageTab";
import { useSettingsData } from "./useSettingsData";

type Props = { onClose: () => void; onFactoryReset: () => void };

// Every change is saved as it is made: there is no Save button and nothing to undo.
export function SettingsDialog({ onClose, onFactoryReset }: Props) {
  const { t, i18n } = useTranslation();
  const [tab, setTab] = useState<SettingsTab>("general");
  const [viewer, setViewer] = useState<Viewer | null>(null);
  const [update, setUpdate] = useState<UpdateState>("idle");
  const [contactOpen, setContactOpen] = useState(false);
  const data = useSettingsData();
  const tabProps = { values: data.values, save: data.save };

  return (
    <>
      <Overlay label={t("settings.title")} widthClass="w-[680px]" onClose={onClose}>
        <OverlayHeader title={t("settings.title")} onClose={onClose} />
        <div className="flex min-h-0 flex-1">
          <nav role="tablist" className="flex min-w-36 shrink-0 flex-col gap-1 border-e p-2">
            {SETTINGS_TABS.map((id) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                onClick={() => setTab(id)}
                className={cn("rounded-md px-3 py-1.5 text-start text-sm whitespace-nowrap", tab === id ? "bg-accent font-medium" : "hover:bg-muted")}
              >
                {t(`settings.${id}`)}
              </button>
            ))}
          </nav>
          <section role="tabpanel" className="min-w-0 flex-1 overflow-y-auto p-4">
            {tab === "general" && <GeneralTab {...tabProps} />}
            {tab === "ai_models" && <AiModelsTab {...tabProps} models={data.models} storage={data.storage} />}
            {tab === "search" && <SearchTab {...tabProps} />}
            {tab === "privacy" && <PrivacyTab {...tabProps} onFactoryReset={onFactoryReset} />}
            {tab === "storage" && <StorageTab storage={data.storage} />}
            {tab === "advanced" && <AdvancedTab {...tabProps} />}
            {tab === "about" && (
              <AboutTab
                version={data.version}
                onOpen={setViewer}
                update={update}
                setUpdate={setUpdate}
                contactOpen={contactOpen}
                setContactOpen={setContactOpen}
              />
            )}
          </section>
        </div>
      </Overlay>
      {viewer === "licenses" && <LicensesViewer onClose={() => setViewer(null)} />}
      {(viewer === "privacy" || viewer === "terms") && (
        <LegalDocViewer
          onClose={() => setViewer(null)}
          path={legalDocumentPath(viewer, i18n.language)}
          title={t(viewer === "privacy" ? "settings.privacy_policy" : "settings.terms_of_service")}
          language={i18n.language}
        />
      )}
    </>
  );
}
