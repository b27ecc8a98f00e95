import { expect, test } from "vitest";
import { formatClock } from "./formatClock";

test.each([
  [0, "0:00"],
  [5, "0:05"],
  [59.999, "0:59"],
  [754.9, "12:34"],
  [3599, "59:59"],
  [3600, "1:00:00"],
  [3725, "1:02:05"],
  [-1, "0:00"],
  [Number.NaN, "0:00"],
  [Number.POSITIVE_INFINITY, "0:00"],
])("%s seconds read %s", (seconds, text) => {
  expect(formatClock(seconds)).toBe(text);
});
