import { beforeEach, describe, expect, test, vi } from "vitest";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import { fake } from "../test/fakeBridge";
import { fileRecord, resetStores } from "../test/stores";
import type { SearchResult } from "../types";
import type { CommandLibrary } from "./commandLibrary";
import { mergeHits, planCommandSearch, runCommandSearch, type CommandSearchInput } from "./commandSearch";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const library: CommandLibrary = {
  categories: [],
  text_commands: [
    { id: "T1", icon: "🔤", names: { en: "Find a specific word", he: "חפש מילה ספציפית" } },
    { id: "T2", icon: "💬", names: { en: "Find a phrase", pt: "Encontrar frase" } },
  ],
  event_commands: [
    { id: "B1", category: "c", icon: "👶", names: { en: "Baby crying", pt: "Bebê chorando" }, yamnet_classes: ["Baby cry, infant cry"], confidence_threshold: 0.35 },
    { id: "B11", category: "c", icon: "🚨", names: { en: "Scream" }, yamnet_classes: ["Screaming"], confidence_threshold: 0.7 },
    { id: "H1", category: "h", icon: "🔇", names: { en: "Long silence" }, yamnet_classes: ["Silence"], confidence_threshold: 0.9 },
  ],
};

const input = (changes: Partial<CommandSearchInput> = {}): CommandSearchInput => ({
  library,
  language: "en",
  selectedCommandIds: new Set(["B1"]),
  tickedTextIds: new Set(),
  typedTexts: {},
  sliderPercent: 50,
  forcedFileIds: null,
  files: [fileRecord(3), fileRecord(1)],
  workerReady: true,
  workerError: null,
  ...changes,
});

// A float32 score widened to 64 bits, as the back end stores it.
const stored = (score: number) => Math.fround(score);

describe("planCommandSearch", () => {
  test.each([
    ["an empty library", [], null, true, "גרור קובץ אודיו לתוכנה לפני החיפוש"],
    ["one file processing and one failed", [fileRecord(1, { indexing_status: "processing" }), fileRecord(2, { indexing_status: "error" })], null, true, "מנתח אודיו... (1 קבצים בעיבוד). ממתן ~דקה לכל 5 דקות אודיו"],
    ["a pending file, worker ready", [fileRecord(1, { indexing_status: "pending" })], null, true, "קובץ בתור לעיבוד — יתחיל בקרוב"],
    ["a pending file, worker loading", [fileRecord(1, { indexing_status: "pending" })], null, false, "מודל AI עדיין נטען... ממתן ~30 שניות ואז נסה שוב"],
    ["a pending file, worker failed", [fileRecord(1, { indexing_status: "pending" })], null, "HTTP 404 Not Found downloading x", "לא ניתן לטעון את מודל ה-AI: HTTP 404 Not Found downloading x"],
    ["only failed and cancelled files", [fileRecord(1, { indexing_status: "error" }), fileRecord(2, { indexing_status: "cancelled" })], null, true, "כל הקבצים נכשלו — נסה למחוק ולהוסיף מחדש"],
    // The message counts over the whole library, not only the forced selection.
    ["a forced selection of failed files beside files processing", [fileRecord(1, { indexing_status: "error" }), fileRecord(2, { indexing_status: "processing" }), fileRecord(3, { indexing_status: "processing" }), fileRecord(4)], [1], true, "מנתח אודיו... (2 קבצים בעיבוד). ממתן ~דקה לכל 5 דקות אודיו"],
    ["a forced selection with one of two files processing", [fileRecord(1, { indexing_status: "processing" }), fileRecord(2, { indexing_status: "processing" }), fileRecord(4)], [2], true, "מנתח אודיו... (2 קבצים בעיבוד). ממתן ~דקה לכל 5 דקות אודיו"],
    ["a forced selection of a pending file beside a failed one", [fileRecord(1, { indexing_status: "error" }), fileRecord(2, { indexing_status: "pending" })], [1], true, "קובץ בתור לעיבוד — יתחיל בקרוב"],
  ])("no ready file: %s", (_, files, forcedFileIds, worker, error) => {
    // worker: true when ready, false while loading, its error text once it failed.
    const workerState = typeof worker === "string" ? { workerReady: false, workerError: worker } : { workerReady: worker };
    expect(planCommandSearch(input({ files, forcedFileIds, ...workerState }))).toEqual({ error });
  });

  test("searches the ready files: the forced ones in their order, else the library's", () => {
    const files = [fileRecord(5), fileRecord(4, { indexing_status: "processing" }), fileRecord(2)];
    expect(planCommandSearch(input({ files }))).toMatchObject({ fileIds: [5, 2] });
    expect(planCommandSearch(input({ files, forcedFileIds: [2, 4, 5, 9] }))).toMatchObject({ fileIds: [2, 5] });
  });

  test.each([
    ["below the slider", "B1", 50, 0.5],
    ["above the slider", "H1", 50, 0.9],
    ["at the slider", "B11", 70, 0.7],
    ["under a higher slider", "B11", 75, 0.75],
  ])("the threshold of a command %s is the larger of the two", (_, id, sliderPercent, threshold) => {
    const plan = planCommandSearch(input({ selectedCommandIds: new Set([id]), sliderPercent }));
    expect(plan).toMatchObject({ eventQueries: [{ command_id: id, confidence_threshold: stored(threshold) }] });
  });

  test("a 70 % threshold takes in an event the model scored 0.7, and not the score below it", () => {
    const plan = planCommandSearch(input({ selectedCommandIds: new Set(["B11"]), sliderPercent: 70 }));
    if (!("eventQueries" in plan)) throw new Error(plan.error);
    const threshold = plan.eventQueries[0]!.confidence_threshold;
    expect(stored(0.7) >= threshold).toBe(true);
    const scoreBelow = stored(0.7) - 2 ** -24;
    expect(Math.fround(scoreBelow)).toBe(scoreBelow);
    expect(scoreBelow >= threshold).toBe(false);
  });

  test("event queries follow the library's order and carry names in the browser language", () => {
    const plan = planCommandSearch(input({ selectedCommandIds: new Set(["H1", "B1"]), language: "pt" }));
    expect(plan).toMatchObject({
      eventQueries: [
        { command_id: "B1", command_name: "Bebê chorando", yamnet_classes: ["Baby cry, infant cry"] },
        { command_id: "H1", command_name: "Long silence", yamnet_classes: ["Silence"] },
      ],
      query: "",
    });
  });

  test("the typed texts of the ticked text commands become one query", () => {
    const plan = planCommandSearch(
      input({ selectedCommandIds: new Set(), tickedTextIds: new Set(["T2", "T1"]), typedTexts: { T1: " cat ", T2: "dog", T3: "x" } }),
    );
    expect(plan).toEqual({ fileIds: [3, 1], eventQueries: [], query: "cat dog" });
  });

  test.each([
    ["nothing ticked", { selectedCommandIds: new Set<string>() }, "בחר לפחות פקודה אחת מהרשימה"],
    ["a ticked text command left empty", { tickedTextIds: new Set(["T1", "T2"]), typedTexts: { T1: "cat", T2: "  " } }, "הקלד טקסט לחיפוש עבור: \u2068Find a phrase\u2069"],
    ["the same in Hebrew", { language: "he", tickedTextIds: new Set(["T1"]) }, "הקלד טקסט לחיפוש עבור: \u2068חפש מילה ספציפית\u2069"],
  ])("%s stops the run", (_, changes, error) => {
    expect(planCommandSearch(input(changes))).toEqual({ error });
  });
});

const hit = (file_id: number, start_sec: number, command_id: string): SearchResult => ({
  file_id,
  file_name: `take ${file_id}.wav`,
  start_sec,
  end_sec: start_sec + 1,
  category: "Speech",
  confidence: 0.8,
  result_type: command_id === "free_text" ? "exact" : "approximate",
  command_id,
  command_name: command_id,
});

test("mergeHits groups by file and time, keeping event hits before text hits at one moment", () => {
  const merged = mergeHits([hit(2, 5, "B1"), hit(1, 9, "B1"), hit(2, 1, "H1")], [hit(2, 5, "free_text"), hit(1, 2, "free_text")]);
  expect(merged.map((h) => [h.file_id, h.start_sec, h.command_id])).toEqual([
    [1, 2, "free_text"],
    [1, 9, "B1"],
    [2, 1, "H1"],
    [2, 5, "B1"],
    [2, 5, "free_text"],
  ]);
});

describe("runCommandSearch", () => {
  beforeEach(() => {
    fake.reset();
    resetStores();
  });

  test("sends the event queries and the text once each, and puts the merged hits and both totals in the store", async () => {
    // File 3 holds 9,000 of the events; the text search kept its one hit in it.
    fake.answer("execute_command_search", () => ({ results: [hit(3, 4, "B1")], total_found: 9000, files_cut: [{ file_id: 3, found: 8999 }] }));
    fake.answer("free_text_search", () => ({ results: [hit(1, 2, "free_text"), hit(3, 7, "free_text")], matched_classes: ["Dog"], total_found: 2, files_cut: [], shortened_query: null }));
    const queries = [{ command_id: "B1", command_name: "Baby crying", yamnet_classes: ["Baby cry, infant cry"], confidence_threshold: 0.5 }];
    const run = runCommandSearch({ fileIds: [3, 1], eventQueries: queries, query: "cat dog" });
    expect(useSearchStore.getState().isLoading).toBe(true);
    await run;
    expect(fake.calls("execute_command_search")).toEqual([{ eventQueries: queries, fileIds: [3, 1] }]);
    expect(fake.calls("free_text_search")).toEqual([{ query: "cat dog", fileIds: [3, 1] }]);
    expect(useSearchStore.getState()).toMatchObject({
      results: [hit(1, 2, "free_text"), hit(3, 4, "B1"), hit(3, 7, "free_text")],
      matchedClasses: ["Dog"],
      totalFound: 9002,
      hasSearched: true,
      isLoading: false,
    });
    expect([...useSearchStore.getState().foundInFile]).toEqual([[3, 9000]]);
    // Run from the library's selection with no file shown, the hits come with their file.
    expect(useFilesStore.getState().currentFileId).toBe(1);
  });

  test("without a text there is no free-text search and no matched class", async () => {
    useSearchStore.getState().setMatchedClasses(["Old"]);
    fake.answer("execute_command_search", () => ({ results: [], total_found: 0, files_cut: [] }));
    await runCommandSearch({ fileIds: [1], eventQueries: [{ command_id: "B1", command_name: "x", yamnet_classes: ["a"], confidence_threshold: 0.5 }], query: "" });
    expect(fake.calls("free_text_search")).toEqual([]);
    expect(useSearchStore.getState()).toMatchObject({ results: [], matchedClasses: [], hasSearched: true });
  });

  test("a failed search keeps the previous results and ends the loading", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    useSearchStore.getState().setResults([hit(9, 1, "old")]);
    fake.answer("free_text_search", () => {
      throw "Search failed";
    });
    await runCommandSearch({ fileIds: [1], eventQueries: [], query: "dog" });
    expect(useSearchStore.getState()).toMatchObject({ results: [hit(9, 1, "old")], isLoading: false, hasSearched: false });
  });
});
