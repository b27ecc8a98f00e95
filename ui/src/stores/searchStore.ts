import { create } from "zustand";
import type { SearchResult } from "../types";

export type SearchStore = {
  results: SearchResult[];
  matchedClasses: string[];
  // Every hit the last search found; results holds the best of them.
  totalFound: number;
  // How many hits each file has, for the files of which fewer are kept than found.
  foundInFile: ReadonlyMap<number, number>;
  // What the last search looked for, when its query was too long to search whole.
  shortenedQuery: string | null;
  isLoading: boolean;
  hasSearched: boolean;
  selectedCommandIds: Set<string>;
  // The number of the latest search started, and of the latest one that Clear dismissed: only
  // the latest search's answer is stored, and none that Clear dismissed.
  latestSearch: number;
  dismissedSearch: number;
  setResults: (results: SearchResult[]) => void;
  setMatchedClasses: (classes: string[]) => void;
  setTotalFound: (totalFound: number) => void;
  setLoading: (isLoading: boolean) => void;
  setHasSearched: (hasSearched: boolean) => void;
  setSelectedCommandIds: (ids: Set<string>) => void;
  setFoundInFile: (foundInFile: ReadonlyMap<number, number>) => void;
  setShortenedQuery: (shortenedQuery: string | null) => void;
  // Starts a search, loading, and gives its number.
  beginSearch: () => number;
  // Whether the answer of search `search` is still the one to show.
  isCurrentSearch: (search: number) => boolean;
  // Ends search `search`: the loading ends with the latest search.
  endSearch: (search: number) => void;
  clear: () => void;
  dropHitsOf: (fileId: number) => void;
};

export const useSearchStore = create<SearchStore>()((set, get) => ({
  results: [],
  matchedClasses: [],
  totalFound: 0,
  foundInFile: new Map(),
  shortenedQuery: null,
  isLoading: false,
  hasSearched: false,
  selectedCommandIds: new Set(),
  latestSearch: 0,
  dismissedSearch: 0,
  setResults: (results) => set({ results }),
  setMatchedClasses: (matchedClasses) => set({ matchedClasses }),
  setTotalFound: (totalFound) => set({ totalFound }),
  setLoading: (isLoading) => set({ isLoading }),
  setHasSearched: (hasSearched) => set({ hasSearched }),
  setSelectedCommandIds: (selectedCommandIds) => set({ selectedCommandIds }),
  setFoundInFile: (foundInFile) => set({ foundInFile }),
  setShortenedQuery: (shortenedQuery) => set({ shortenedQuery }),
  beginSearch: () => {
    const search = get().latestSearch + 1;
    set({ latestSearch: search, isLoading: true });
    return search;
  },
  isCurrentSearch: (search) => search === get().latestSearch && search > get().dismissedSearch,
  endSearch: (search) => {
    if (search === get().latestSearch) set({ isLoading: false });
  },
  // A search still running keeps its flag, but its answer will not be shown; the ticked
  // commands outlive every search.
  clear: () =>
    set((state) => ({
      results: [],
      matchedClasses: [],
      totalFound: 0,
      foundInFile: new Map(),
      shortenedQuery: null,
      hasSearched: false,
      dismissedSearch: state.latestSearch,
    })),
  // The search itself stays done: what is left of its hits is still its answer. The total loses
  // every hit of the file, those beyond the cut too when the search said how many it had.
  dropHitsOf: (fileId) =>
    set((state) => {
      const results = state.results.filter((hit) => hit.file_id !== fileId);
      if (results.length === state.results.length) return state;
      const dropped = state.foundInFile.get(fileId) ?? state.results.length - results.length;
      const foundInFile = new Map(state.foundInFile);
      foundInFile.delete(fileId);
      return { results, foundInFile, totalFound: Math.max(results.length, state.totalFound - dropped) };
    }),
}));
