import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import type { FreeTextSearchResponse } from "../types";
import { storeSearchResults } from "./storeSearchResults";

// Searches every file whose sound is analysed. Searches are not queued: the last to finish
// is what the store keeps, and a failure keeps the previous results.
export async function runFreeTextSearch(query: string) {
  if (query.trim() === "") return;
  const fileIds = useFilesStore
    .getState()
    .files.filter((file) => file.indexing_status === "ready")
    .map((file) => file.id);
  const search = useSearchStore.getState();
  search.setLoading(true);
  try {
    const response = await invoke<FreeTextSearchResponse>("free_text_search", { query, fileIds });
    storeSearchResults(response.results, response.matched_classes, response.total_found);
  } catch (error) {
    console.error("free_text_search failed", error);
  } finally {
    useSearchStore.getState().setLoading(false);
  }
}
