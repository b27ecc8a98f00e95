import { create } from "zustand";
import type { SearchResult } from "../types";

export type SearchStore = {
  results: SearchResult[];
  matchedClasses: string[];
  // Every hit the last search found; results holds the best of them.
  totalFound: number;
  isLoading: boolean;
  hasSearched: boolean;
  selectedCommandIds: Set<string>;
  setResults: (results: SearchResult[]) => void;
  setMatchedClasses: (classes: string[]) => void;
  setTotalFound: (totalFound: number) => void;
  setLoading: (isLoading: boolean) => void;
  setHasSearched: (hasSearched: boolean) => void;
  setSelectedCommandIds: (ids: Set<string>) => void;
  clear: () => void;
  dropHitsOf: (fileId: number) => void;
};

export const useSearchStore = create<SearchStore>()((set) => ({
  results: [],
  matchedClasses: [],
  totalFound: 0,
  isLoading: false,
  hasSearched: false,
  selectedCommandIds: new Set(),
  setResults: (results) => set({ results }),
  setMatchedClasses: (matchedClasses) => set({ matchedClasses }),
  setTotalFound: (totalFound) => set({ totalFound }),
  setLoading: (isLoading) => set({ isLoading }),
  setHasSearched: (hasSearched) => set({ hasSearched }),
  setSelectedCommandIds: (selectedCommandIds) => set({ selectedCommandIds }),
  // A search still running keeps its flag, and the ticked commands outlive every search.
  clear: () => set({ results: [], matchedClasses: [], totalFound: 0, hasSearched: false }),
  // The search itself stays done: what is left of its hits is still its answer. The total loses
  // the hits dropped here; those of the file beyond the cut cannot be told apart.
  dropHitsOf: (fileId) =>
    set((state) => {
      const results = state.results.filter((hit) => hit.file_id !== fileId);
      if (results.length === state.results.length) return state;
      const dropped = state.results.length - results.length;
      return { results, totalFound: Math.max(results.length, state.totalFound - dropped) };
    }),
}));
