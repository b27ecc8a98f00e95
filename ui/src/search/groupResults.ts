import type { SearchResult } from "../types";

export type ResultGroup = { fileId: number; hits: SearchResult[] };

// Files in ascending id order; within a file the hits keep the order the search gave them. A
// search's hits come best first, from files in any order, and are grouped in the turn that
// draws them: so each hit is one number, its file times the count plus its place, which the
// engine sorts natively and which keeps each file's hits in their order. A map of files sorted
// as entries took 15 to 30 ms for 5,000 hits in the web view, and this a few.
export function groupResults(results: SearchResult[]): ResultGroup[] {
  const count = results.length;
  const keys = new Float64Array(count);
  for (let i = 0; i < count; i++) keys[i] = results[i]!.file_id * count + i;
  keys.sort();
  const groups: ResultGroup[] = [];
  for (const key of keys) {
    const hit = results[key % count]!;
    const last = groups[groups.length - 1];
    if (last?.fileId === hit.file_id) last.hits.push(hit);
    else groups.push({ fileId: hit.file_id, hits: [hit] });
  }
  return groups;
}

// A whole percent, halves upward.
export function formatPercent(fraction: number): string {
  return `${Math.round(fraction * 100)}%`;
}
