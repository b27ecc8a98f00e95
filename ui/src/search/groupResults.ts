import type { SearchResult } from "../types";

export type ResultGroup = { fileId: number; hits: SearchResult[] };

// Files in ascending id order; within a file the hits keep the order the search gave them.
export function groupResults(results: SearchResult[]): ResultGroup[] {
  const groups = new Map<number, SearchResult[]>();
  for (const result of results) {
    const group = groups.get(result.file_id);
    if (group) group.push(result);
    else groups.set(result.file_id, [result]);
  }
  return [...groups]
    .sort(([a], [b]) => a - b)
    .map(([fileId, hits]) => ({ fileId, hits }));
}

// A whole percent, halves upward.
export function formatPercent(fraction: number): string {
  return `${Math.round(fraction * 100)}%`;
}
