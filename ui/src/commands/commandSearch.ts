import { invoke } from "../bridge";
import { isolate } from "../lib/isolate";
import { useSearchStore } from "../stores/searchStore";
import { storeSearchResults } from "../search/storeSearchResults";
import type { CommandSearchResponse, FileCut, FileRecord, FreeTextSearchResponse, SearchResult } from "../types";
import { shownName, type CommandLibrary } from "./commandLibrary";

export type EventCommandQuery = {
  command_id: string;
  command_name: string;
  yamnet_classes: string[];
  confidence_threshold: number;
};

export type CommandSearchInput = {
  library: CommandLibrary;
  language: string;
  selectedCommandIds: ReadonlySet<string>;
  tickedTextIds: ReadonlySet<string>;
  typedTexts: Readonly<Record<string, string>>;
  sliderPercent: number;
  forcedFileIds: readonly number[] | null;
  files: readonly FileRecord[];
  workerReady: boolean;
  // Why the indexing worker could not load its model; none while it loads or once it is ready.
  workerError: string | null;
};

export type CommandSearchPlan =
  | { error: string }
  | { fileIds: number[]; eventQueries: EventCommandQuery[]; query: string };

// Why no file can be searched, judged over the whole library, also when the search was only
// about a selection of it: the count of files still being analysed is the library's.
function noReadyFileMessage(files: readonly FileRecord[], workerReady: boolean, workerError: string | null): string {
  if (files.length === 0) return "גרור קובץ אודיו לתוכנה לפני החיפוש";
  const processing = files.filter((file) => file.indexing_status === "processing").length;
  if (processing > 0) return `מנתח אודיו... (${processing} קבצים בעיבוד). ממתן ~דקה לכל 5 דקות אודיו`;
  if (files.some((file) => file.indexing_status === "pending")) {
    if (workerReady) return "קובץ בתור לעיבוד — יתחיל בקרוב";
    // No amount of waiting loads a model that failed: the status line offers the retry.
    if (workerError !== null) return `לא ניתן לטעון את מודל ה-AI: ${workerError}`;
    return "מודל AI עדיין נטען... ממתן ~30 שניות ואז נסה שוב";
  }
  return "כל הקבצים נכשלו — נסה למחוק ולהוסיף מחדש";
}

// Stored scores are the model's 32-bit values widened, so 0.7 is stored as 0.69999998...: the
// threshold is put at the same width, or a 70 % threshold would miss an event scored 0.7.
function atScoreWidth(threshold: number): number {
  return Math.fround(threshold);
}

// The checks of a run, in order, before anything is sent.
export function planCommandSearch(input: CommandSearchInput): CommandSearchPlan {
  const { library, language } = input;
  const byId = new Map(input.files.map((file) => [file.id, file]));
  const concerned = input.forcedFileIds
    ? input.forcedFileIds.flatMap((id) => byId.get(id) ?? [])
    : [...input.files];
  const fileIds = concerned.filter((file) => file.indexing_status === "ready").map((file) => file.id);
  if (fileIds.length === 0) return { error: noReadyFileMessage(input.files, input.workerReady, input.workerError) };

  const eventQueries = library.event_commands
    .filter((command) => input.selectedCommandIds.has(command.id))
    .map((command) => ({
      command_id: command.id,
      command_name: shownName(command, language),
      yamnet_classes: command.yamnet_classes,
      confidence_threshold: atScoreWidth(Math.max(command.confidence_threshold, input.sliderPercent / 100)),
    }));

  const ticked = library.text_commands.filter((command) => input.tickedTextIds.has(command.id));
  const texts = ticked.map((command) => (input.typedTexts[command.id] ?? "").trim());
  if (eventQueries.length === 0 && ticked.length === 0) return { error: "בחר לפחות פקודה אחת מהרשימה" };
  const empty = ticked.find((_, i) => texts[i] === "");
  if (empty) return { error: `הקלד טקסט לחיפוש עבור: ${isolate(empty.names[language] ?? empty.names.en ?? empty.id)}` };

  return { fileIds, eventQueries, query: texts.join(" ") };
}

// Event hits first, then transcript hits, each file's together in time order; the sort is
// stable, so hits at one moment keep the order the searches gave them.
export function mergeHits(eventHits: SearchResult[], textHits: SearchResult[]): SearchResult[] {
  return [...eventHits, ...textHits].sort((a, b) => a.file_id - b.file_id || a.start_sec - b.start_sec);
}

function hitsByFile(hits: SearchResult[]): Map<number, number> {
  const counts = new Map<number, number>();
  for (const hit of hits) counts.set(hit.file_id, (counts.get(hit.file_id) ?? 0) + 1);
  return counts;
}

// The files of which fewer hits are kept than the two searches found together: in a file that
// one search cut, the other's kept hits are all it found there.
function joinFilesCut(events: CommandSearchResponse, text: FreeTextSearchResponse): FileCut[] {
  const found = new Map<number, number>();
  for (const [response, other] of [[events, text], [text, events]] as const) {
    const keptByOther = hitsByFile(other.results);
    const cutByOther = new Set(other.files_cut.map((cut) => cut.file_id));
    for (const cut of response.files_cut) {
      const fromOther = cutByOther.has(cut.file_id) ? 0 : (keptByOther.get(cut.file_id) ?? 0);
      found.set(cut.file_id, (found.get(cut.file_id) ?? 0) + cut.found + fromOther);
    }
  }
  return [...found].map(([file_id, count]) => ({ file_id, found: count }));
}

// Runs the searches of a plan into the search store, unless a later search began or Clear was
// pressed meanwhile. The store keeps its results when either search fails, and is never left
// loading.
export async function runCommandSearch(plan: { fileIds: number[]; eventQueries: EventCommandQuery[]; query: string }) {
  const search = useSearchStore.getState().beginSearch();
  try {
    const events: CommandSearchResponse = plan.eventQueries.length
      ? await invoke<CommandSearchResponse>("execute_command_search", {
          eventQueries: plan.eventQueries,
          fileIds: plan.fileIds,
        })
      : { results: [], total_found: 0, files_cut: [] };
    const text: FreeTextSearchResponse = plan.query
      ? await invoke<FreeTextSearchResponse>("free_text_search", { query: plan.query, fileIds: plan.fileIds })
      : { results: [], matched_classes: [], total_found: 0, files_cut: [], shortened_query: null };
    if (!useSearchStore.getState().isCurrentSearch(search)) return;
    storeSearchResults({
      results: mergeHits(events.results, text.results),
      matchedClasses: text.matched_classes,
      totalFound: events.total_found + text.total_found,
      filesCut: joinFilesCut(events, text),
      shortenedQuery: text.shortened_query,
    });
  } catch (error) {
    console.error("the command search failed", error);
  } finally {
    useSearchStore.getState().endSearch(search);
  }
}
