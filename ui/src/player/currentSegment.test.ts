import { expect, test } from "vitest";
import { currentSegmentIndex } from "./currentSegment";

const segment = (start_sec: number, end_sec: number, segment_index = 0) => ({ segment_index, start_sec, end_sec, text: "" });
const segments = [segment(0, 4), segment(5, 9, 1)];

test.each([
  [0, 0],
  [3.9, 0],
  [4, null],
  [4.5, null],
  [5, 1],
  [9, null],
  [-1, null],
])("at %s s the current segment is %s", (time, index) => {
  expect(currentSegmentIndex(segments, time)).toBe(index);
});

test("overlapping segments give the first", () => {
  expect(currentSegmentIndex([segment(0, 5), segment(4, 8, 1)], 4.5)).toBe(0);
});
