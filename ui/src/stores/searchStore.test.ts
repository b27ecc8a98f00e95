import { beforeEach, expect, test } from "vitest";
import { resetStores } from "../test/stores";
import type { SearchResult } from "../types";
import { useSearchStore } from "./searchStore";

const state = () => useSearchStore.getState();

const hit: SearchResult = {
  file_id: 3,
  file_name: "take 3.wav",
  start_sec: 12,
  end_sec: 14.5,
  category: "Dog",
  confidence: 0.72,
  result_type: "approximate",
  command_id: "free_text",
  command_name: "dog",
};

beforeEach(resetStores);

test("starts with nothing searched", () => {
  expect(state()).toMatchObject({ results: [], matchedClasses: [], isLoading: false, hasSearched: false });
  expect(state().selectedCommandIds.size).toBe(0);
});

test("each setter sets its own field", () => {
  state().setResults([hit]);
  state().setMatchedClasses(["Dog", "Bark"]);
  state().setLoading(true);
  state().setHasSearched(true);
  state().setSelectedCommandIds(new Set(["dog_bark"]));
  expect(state()).toMatchObject({ results: [hit], matchedClasses: ["Dog", "Bark"], isLoading: true, hasSearched: true });
  expect([...state().selectedCommandIds]).toEqual(["dog_bark"]);
});

test("clear empties the results, but leaves a running search and the ticked commands alone", () => {
  const ticked = new Set(["dog_bark", "glass"]);
  state().setResults([hit]);
  state().setMatchedClasses(["Dog"]);
  state().setHasSearched(true);
  state().setLoading(true);
  state().setSelectedCommandIds(ticked);

  state().clear();

  expect(state()).toMatchObject({ results: [], matchedClasses: [], hasSearched: false, isLoading: true });
  expect(state().selectedCommandIds).toBe(ticked);
});
