import { expect, test } from "vitest";
import { formatDuration } from "./formatDuration";

test.each([
  [3725, "1h 2m"],
  [3600, "1h 0m"],
  [125.9, "2m 5s"],
  [60, "1m 0s"],
  [59.99, "59s"],
  [0, "0s"],
])("%s seconds read %s", (seconds, text) => {
  expect(formatDuration(seconds)).toBe(text);
});
