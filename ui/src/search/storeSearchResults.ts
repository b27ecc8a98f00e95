import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import type { SearchResult } from "../types";

// Results are shown with their file. A search run while no file is current (from the
// library's selection) first makes the first hit's file current, because a change of the
// current file clears the results: stored first, they would be gone at once.
export function storeSearchResults(results: SearchResult[], matchedClasses: string[], totalFound: number) {
  const files = useFilesStore.getState();
  if (files.currentFileId === null && results[0]) files.setCurrentFile(results[0].file_id);
  const search = useSearchStore.getState();
  search.setResults(results);
  search.setMatchedClasses(matchedClasses);
  search.setTotalFound(totalFound);
  search.setHasSearched(true);
}
