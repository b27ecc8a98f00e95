import { expect, test } from "vitest";
import { directionOutsideIsolates, isolate } from "./isolate";

test.each([
  [`${isolate("הערות.txt")}: Not a supported audio file`, "ltr"],
  [`${isolate("notes.txt")}: קובץ לא נתמך`, "rtl"],
  [`${isolate(`${isolate("a")} ב`)} c`, "ltr"],
  ["123: ...", "ltr"],
])("%s reads %s", (text, direction) => {
  expect(directionOutsideIsolates(text)).toBe(direction);
});
