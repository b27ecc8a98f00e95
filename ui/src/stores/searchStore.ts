import { create } from "zustand";
import type { SearchResult } from "../types";

export type SearchStore = {
  results: SearchResult[];
  matchedClasses: string[];
  isLoading: boolean;
  hasSearched: boolean;
  selectedCommandIds: Set<string>;
  setResults: (results: SearchResult[]) => void;
  setMatchedClasses: (classes: string[]) => void;
  setLoading: (isLoading: boolean) => void;
  setHasSearched: (hasSearched: boolean) => void;
  setSelectedCommandIds: (ids: Set<string>) => void;
  clear: () => void;
  dropHitsOf: (fileId: number) => void;
};

export const useSearchStore = create<SearchStore>()((set) => ({
  results: [],
  matchedClasses: [],
  isLoading: false,
  hasSearched: false,
  selectedCommandIds: new Set(),
  setResults: (results) => set({ results }),
  setMatchedClasses: (matchedClasses) => set({ matchedClasses }),
  setLoading: (isLoading) => set({ isLoading }),
  setHasSearched: (hasSearched) => set({ hasSearched }),
  setSelectedCommandIds: (selectedCommandIds) => set({ selectedCommandIds }),
  // A search still running keeps its flag, and the ticked commands outlive every search.
  clear: () => set({ results: [], matchedClasses: [], hasSearched: false }),
  // The search itself stays done: what is left of its hits is still its answer.
  dropHitsOf: (fileId) =>
    set((state) =>
      state.results.some((hit) => hit.file_id === fileId)
        ? { results: state.results.filter((hit) => hit.file_id !== fileId) }
        : state,
    ),
}));
