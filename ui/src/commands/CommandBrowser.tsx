import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../bridge";
import { Overlay, OverlayHeader } from "../dialogs/Overlay";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import { browserLanguage, categoriesInOrder, type CommandLibrary } from "./commandLibrary";
import { planCommandSearch, runCommandSearch } from "./commandSearch";
import { EventCategory } from "./EventCategory";
import { TextCommandRow } from "./TextCommandRow";

type Props = { onClose: () => void; forcedFileIds?: number[] | null };

export function CommandBrowser({ onClose, forcedFileIds = null }: Props) {
  const { t, i18n } = useTranslation();
  const language = browserLanguage(i18n.language);
  const files = useFilesStore((state) => state.files);
  const selected = useSearchStore((state) => state.selectedCommandIds);
  const [library, setLibrary] = useState<CommandLibrary | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [sliderPercent, setSliderPercent] = useState(50);
  const [typedTexts, setTypedTexts] = useState<Record<string, string>>({});
  const [tickedTexts, setTickedTexts] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    let active = true;
    invoke<string>("get_commands")
      .then((text) => active && setLibrary(JSON.parse(text) as CommandLibrary))
      .catch((reason) => console.error("the command library could not be loaded", reason));
    return () => {
      active = false;
    };
  }, []);

  const transcribed = files.some((file) => file.transcription_status === "ready");
  const enabledTexts = transcribed ? tickedTexts : new Set<string>();
  const tickedCount = (library?.event_commands.filter((c) => selected.has(c.id)).length ?? 0) + enabledTexts.size;

  const toggle = (set: ReadonlySet<string>, id: string) => {
    const next = new Set(set);
    if (!next.delete(id)) next.add(id);
    return next;
  };
  const setSelected = (ids: Set<string>) => useSearchStore.getState().setSelectedCommandIds(ids);

  const search = () => {
    if (!library) return;
    setError(null);
    const plan = planCommandSearch({
      library,
      language,
      selectedCommandIds: selected,
      tickedTextIds: enabledTexts,
      typedTexts,
      sliderPercent,
      forcedFileIds,
      files,
      workerReady: useQueueStore.getState().workerReady,
      workerError: useQueueStore.getState().workerError,
    });
    if ("error" in plan) return setError(plan.error);
    void runCommandSearch(plan);
    onClose();
  };

  return (
    <Overlay label={t("search.browse_commands_title")} widthClass="w-[640px]" onClose={onClose}>
      <OverlayHeader title={t("search.browse_commands_title")} onClose={onClose}>
        {forcedFileIds && (
          <p className="text-sm text-muted-foreground">
            <bdi dir="rtl">🔍 מחפש ב-{forcedFileIds.length} קבצים נבחרים</bdi>
          </p>
        )}
      </OverlayHeader>
      <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
        {!library ? (
          <p className="text-sm text-muted-foreground">{t("messages.search_in_progress")}</p>
        ) : (
          <>
            <h3 className="mb-2 text-xs font-semibold text-muted-foreground">{t("search.text_search_title")}</h3>
            {library.text_commands.map((command) => (
              <TextCommandRow
                key={command.id}
                command={command}
                language={language}
                enabled={transcribed}
                ticked={enabledTexts.has(command.id)}
                text={typedTexts[command.id] ?? ""}
                onToggle={() => setTickedTexts((ticked) => toggle(ticked, command.id))}
                onText={(text) => setTypedTexts((texts) => ({ ...texts, [command.id]: text }))}
                onEnter={search}
              />
            ))}
            <h3 className="mt-4 mb-2 text-xs font-semibold text-muted-foreground">{t("search.event_search_title")}</h3>
            {categoriesInOrder(library).map((category) => (
              <EventCategory
                key={category.id}
                category={category}
                commands={library.event_commands.filter((command) => command.category === category.id)}
                language={language}
                expanded={expanded.has(category.id)}
                selected={selected}
                onToggleExpanded={() => setExpanded((ids) => toggle(ids, category.id))}
                onToggleCommand={(id) => setSelected(toggle(selected, id))}
                onSelectAll={(ids) => setSelected(new Set([...selected, ...ids]))}
              />
            ))}
          </>
        )}
      </div>
      <footer className="flex flex-col gap-2 border-t px-4 py-3">
        <div className="flex items-center gap-3 text-sm">
          <span dir="rtl">דיוק מינימלי:</span>
          <input
            type="range"
            dir="ltr"
            aria-label="דיוק מינימלי"
            min={10}
            max={90}
            step={5}
            value={sliderPercent}
            onChange={(event) => setSliderPercent(Number(event.target.value))}
            className="flex-1"
          />
          <span dir="ltr">{sliderPercent}%</span>
        </div>
        {error && (
          <p role="alert" dir="rtl" className="text-center text-sm text-red-700 dark:text-red-400">
            {error}
          </p>
        )}
        <div className="flex items-center justify-between">
          <span className="text-sm text-muted-foreground">
            {tickedCount} {t("labels.results").toLowerCase()}
          </span>
          <div className="flex gap-2">
            <button type="button" onClick={onClose} className="rounded-md border px-3 py-1.5 text-sm">
              {t("buttons.cancel")}
            </button>
            <button
              type="button"
              disabled={tickedCount === 0}
              onClick={search}
              className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground disabled:opacity-50"
            >
              {t("buttons.search")}
            </button>
          </div>
        </div>
      </footer>
    </Overlay>
  );
}
