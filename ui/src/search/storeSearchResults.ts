import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import type { FileCut, SearchResult } from "../types";

export type SearchAnswer = {
  results: SearchResult[];
  matchedClasses: string[];
  totalFound: number;
  filesCut?: FileCut[];
  shortenedQuery?: string | null;
};

// Results are shown with their file. A search run while no file is current (from the
// library's selection) first makes the first hit's file current, because a change of the
// current file clears the results: stored first, they would be gone at once.
export function storeSearchResults(answer: SearchAnswer) {
  const files = useFilesStore.getState();
  if (files.currentFileId === null && answer.results[0]) files.setCurrentFile(answer.results[0].file_id);
  const search = useSearchStore.getState();
  search.setResults(answer.results);
  search.setMatchedClasses(answer.matchedClasses);
  search.setTotalFound(answer.totalFound);
  search.setFoundInFile(new Map((answer.filesCut ?? []).map((cut) => [cut.file_id, cut.found])));
  search.setShortenedQuery(answer.shortenedQuery ?? null);
  search.setHasSearched(true);
}
