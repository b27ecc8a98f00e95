import type { SearchResult } from "../types";

// A search hit for tests: a sound-event hit unless told otherwise.
export function hit(file_id: number, start_sec: number, changes: Partial<SearchResult> = {}): SearchResult {
  return {
    file_id,
    file_name: `take ${file_id}.wav`,
    start_sec,
    end_sec: start_sec + 1,
    category: "Dog",
    confidence: 0.5,
    result_type: "approximate",
    command_id: "free_text",
    command_name: "dog",
    ...changes,
  };
}
