import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import type { FreeTextSearchResponse } from "../types";
import { isBlankQuery } from "./blankQuery";
import { storeSearchResults } from "./storeSearchResults";

// Searches every file whose sound is analysed. Searches are not queued, but only the latest
// one's answer is stored, and none once Clear was pressed after it began; a failure keeps the
// previous results.
export async function runFreeTextSearch(query: string) {
  if (isBlankQuery(query)) return;
  const fileIds = useFilesStore
    .getState()
    .files.filter((file) => file.indexing_status === "ready")
    .map((file) => file.id);
  const search = useSearchStore.getState().beginSearch();
  try {
    const response = await invoke<FreeTextSearchResponse>("free_text_search", { query, fileIds });
    if (!useSearchStore.getState().isCurrentSearch(search)) return;
    storeSearchResults({
      results: response.results,
      matchedClasses: response.matched_classes,
      totalFound: response.total_found,
      filesCut: response.files_cut,
      shortenedQuery: response.shortened_query,
    });
  } catch (error) {
    console.error("free_text_search failed", error);
  } finally {
    useSearchStore.getState().endSearch(search);
  }
}
