import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { runCommandSearch } from "../commands/commandSearch";
import { clearSearchOnFileChange } from "../shell/clearSearchOnFileChange";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import { deferred, fake } from "../test/fakeBridge";
import { fileRecord, resetStores } from "../test/stores";
import type { FreeTextSearchResponse } from "../types";
import { runFreeTextSearch } from "./runFreeTextSearch";
import { storeSearchResults } from "./storeSearchResults";
import { hit } from "./testHits";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const search = () => useSearchStore.getState();
const files = () => useFilesStore.getState();

let stopClearing: () => void;
beforeEach(() => {
  fake.reset();
  resetStores();
  files().setFiles([fileRecord(3), fileRecord(2, { indexing_status: "processing" }), fileRecord(1)]);
  files().setCurrentFile(3);
  stopClearing = clearSearchOnFileChange(() => {});
});

afterEach(() => stopClearing());

describe("runFreeTextSearch", () => {
  test("searches the ready files with the query as typed and stores the answer", async () => {
    fake.answer("free_text_search", () => ({
      results: [hit(1, 4)],
      matched_classes: ["Dog", "Bark"],
      total_found: 7000,
      files_cut: [{ file_id: 1, found: 6999 }],
      shortened_query: "dog",
    }));
    await runFreeTextSearch("  dog ");
    expect(fake.calls("free_text_search")).toEqual([{ query: "  dog ", fileIds: [3, 1] }]);
    expect(search()).toMatchObject({
      results: [hit(1, 4)],
      matchedClasses: ["Dog", "Bark"],
      totalFound: 7000,
      foundInFile: new Map([[1, 6999]]),
      shortenedQuery: "dog",
      hasSearched: true,
      isLoading: false,
    });
  });

  test.each(["   ", "\u200F\u200B\uFEFF \u2066"])("a query of blanks and invisible marks does nothing (%j)", async (query) => {
    await runFreeTextSearch(query);
    expect(fake.calls("free_text_search")).toEqual([]);
    expect(search().hasSearched).toBe(false);
  });

  test("the latest search's answer is what stays, and Clear dismisses a search still running", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<FreeTextSearchResponse>>>();
    fake.answer("free_text_search", ({ query }) => {
      const answer = deferred<FreeTextSearchResponse>();
      answers.set(query as string, answer);
      return answer.promise;
    });
    const answer = (query: string, fileId: number) =>
      answers.get(query)!.resolve({ results: [hit(fileId, 1)], matched_classes: [query], total_found: 1, files_cut: [], shortened_query: null });

    // "speech" is slower than "zanzibar", typed after it; a command search runs meanwhile.
    const speech = runFreeTextSearch("speech");
    const zanzibar = runFreeTextSearch("zanzibar");
    answer("zanzibar", 1);
    await zanzibar;
    expect(search()).toMatchObject({ results: [hit(1, 1)], matchedClasses: ["zanzibar"], isLoading: false });
    answer("speech", 3);
    await speech;
    expect(search()).toMatchObject({ results: [hit(1, 1)], matchedClasses: ["zanzibar"], isLoading: false });

    // An earlier search that ends first leaves the later one loading.
    const first = runFreeTextSearch("first");
    const second = runFreeTextSearch("second");
    answer("first", 3);
    await first;
    expect(search()).toMatchObject({ matchedClasses: ["zanzibar"], isLoading: true });
    answer("second", 3);
    await second;
    expect(search()).toMatchObject({ matchedClasses: ["second"], isLoading: false });

    // Clear while a search runs: the list stays clear, and the loading still ends.
    const cleared = runFreeTextSearch("cleared");
    search().clear();
    answer("cleared", 3);
    await cleared;
    expect(search()).toMatchObject({ results: [], matchedClasses: [], hasSearched: false, isLoading: false });
    // The next search is shown again.
    const after = runFreeTextSearch("after");
    answer("after", 1);
    await after;
    expect(search()).toMatchObject({ matchedClasses: ["after"], hasSearched: true });
  });

  test("with no ready file it still searches, over no file", async () => {
    files().setFiles([fileRecord(2, { indexing_status: "pending" })]);
    fake.answer("free_text_search", () => ({ results: [], matched_classes: [], total_found: 0, files_cut: [], shortened_query: null }));
    await runFreeTextSearch("dog");
    expect(fake.calls("free_text_search")).toEqual([{ query: "dog", fileIds: [] }]);
    expect(search()).toMatchObject({ results: [], hasSearched: true });
  });

  test("is loading while it runs; a failure keeps the previous results and ends the loading", async () => {
    storeSearchResults({ results: [hit(3, 1)], matchedClasses: [], totalFound: 1 });
    const answer = deferred<FreeTextSearchResponse>();
    fake.answer("free_text_search", () => answer.promise);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const running = runFreeTextSearch("dog");
    expect(search().isLoading).toBe(true);
    answer.reject("Search failed: database is locked");
    await running;
    expect(search()).toMatchObject({ results: [hit(3, 1)], isLoading: false });
    expect(error).toHaveBeenCalledWith("free_text_search failed", "Search failed: database is locked");
  });
});

describe("storeSearchResults", () => {
  test("with no current file makes the first hit's file current, and the results stay", () => {
    files().setCurrentFile(null);
    storeSearchResults({ results: [hit(1, 4), hit(3, 2)], matchedClasses: ["Dog"], totalFound: 2 });
    expect(files().currentFileId).toBe(1);
    expect(search()).toMatchObject({ results: [hit(1, 4), hit(3, 2)], matchedClasses: ["Dog"], hasSearched: true });
  });

  test("a command search from the library's selection, with no current file, keeps its hits", async () => {
    files().setCurrentFile(null);
    fake.answer("free_text_search", () => ({ results: [hit(1, 4, { result_type: "exact" })], matched_classes: [], total_found: 1, files_cut: [], shortened_query: null }));
    await runCommandSearch({ fileIds: [1, 3], eventQueries: [], query: "dog" });
    expect(files().currentFileId).toBe(1);
    expect(search()).toMatchObject({ results: [hit(1, 4, { result_type: "exact" })], hasSearched: true });
  });

  test("keeps the current file when there is one, and the next change of file clears them", () => {
    storeSearchResults({ results: [hit(1, 4)], matchedClasses: [], totalFound: 1 });
    expect(files().currentFileId).toBe(3);
    files().setCurrentFile(1);
    expect(search()).toMatchObject({ results: [], hasSearched: false });
  });
});
