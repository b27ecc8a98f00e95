import { expect, test } from "vitest";
import { formatPercent, groupResults } from "./groupResults";
import { hit } from "./testHits";

test("groups by file in ascending id order, keeping the search's order within each", () => {
  const results = [hit(7, 30), hit(3, 50), hit(12, 1), hit(3, 10), hit(7, 5)];
  expect(groupResults(results).map(({ fileId, hits }) => [fileId, hits.map((h) => h.start_sec)])).toEqual([
    [3, [50, 10]],
    [7, [30, 5]],
    [12, [1]],
  ]);
  expect(groupResults([])).toEqual([]);
});

test("a search's thousands of hits over files of large ids keep each file's order", () => {
  const ids = [2_000_000_001, 5, 2_000_000_000];
  const results = Array.from({ length: 5000 }, (_, i) => hit(ids[i % 3]!, 5000 - i));
  const groups = groupResults(results);
  expect(groups.map(({ fileId }) => fileId)).toEqual([5, 2_000_000_000, 2_000_000_001]);
  for (const { fileId, hits } of groups) {
    expect(hits).toEqual(results.filter((result) => result.file_id === fileId));
  }
});

// Halves that binary fractions hold exactly, so the rounding itself is what is tested.
test.each([
  [0.125, "13%"],
  [0.375, "38%"],
  [0.625, "63%"],
  [0.005, "1%"],
  [0.004, "0%"],
  [1, "100%"],
  [0, "0%"],
])("confidence %s reads %s", (confidence, text) => {
  expect(formatPercent(confidence)).toBe(text);
});
