import { describe, expect, test } from "vitest";
import { rowTops, visibleRows } from "./visibleRows";

describe("visibleRows", () => {
  // A heading of 28 px, then rows of 30 px.
  const tops = rowTops([28, 30, 30, 30, 28, 30, 30, 30, 30, 30]);

  test("tops stack the heights, and the last is the list's height", () => {
    expect(tops.slice(0, 4)).toEqual([0, 28, 58, 88]);
    expect(tops.at(-1)).toBe(296);
  });

  test.each([
    ["the top of the list", 0, 60, 0, { start: 0, end: 3 }],
    ["a row cut at the top and one at the bottom", 40, 60, 0, { start: 1, end: 4 }],
    ["a view that ends exactly at a row's top", 28, 60, 0, { start: 1, end: 3 }],
    ["extra rows on both sides, within the list", 118, 30, 2, { start: 2, end: 8 }],
    ["the end of the list", 250, 100, 1, { start: 7, end: 10 }],
    ["a scroll past the end", 5000, 100, 0, { start: 9, end: 10 }],
    ["a view of no height", 0, 0, 0, { start: 0, end: 0 }],
  ])("%s", (_, scrollTop, viewHeight, extra, rows) => {
    expect(visibleRows(tops, scrollTop, viewHeight, extra)).toEqual(rows);
  });

  test("an empty list shows nothing", () => {
    expect(visibleRows(rowTops([]), 0, 500, 3)).toEqual({ start: 0, end: 0 });
  });
});
