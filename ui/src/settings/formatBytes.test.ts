import { expect, test } from "vitest";
import { formatBytes } from "./formatBytes";

test.each([
  [0, "0 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [1_048_575, "1024.0 KB"],
  [1_048_576, "1.0 MB"],
  [125_829_120, "120.0 MB"],
  [1_073_741_824, "1.00 GB"],
  [5_905_580_032, "5.50 GB"],
])("%d bytes read %s", (bytes, text) => {
  expect(formatBytes(bytes)).toBe(text);
});
