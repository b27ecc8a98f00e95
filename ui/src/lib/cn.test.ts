import { expect, test } from "vitest";
import { cn } from "./cn";

test.each([
  ["texts in order", ["flex", "items-center"], "flex items-center"],
  ["lists and objects, keeping the keys whose values are true", [["a", ["b"]], { c: true, d: false, e: undefined }], "a b c"],
  ["empty and missing parts dropped", ["", null, undefined, false, "x"], "x"],
  ["the later of two conflicting utilities", ["px-2 py-1", "px-4"], "py-1 px-4"],
  ["conflicts across texts, lists and objects", ["text-sm", { "text-lg": true }, ["bg-muted/30", "bg-accent"]], "text-lg bg-accent"],
  ["nothing at all", [], ""],
] as const)("joins %s", (_, parts, expected) => {
  expect(cn(...(parts as unknown as Parameters<typeof cn>))).toBe(expected);
});
