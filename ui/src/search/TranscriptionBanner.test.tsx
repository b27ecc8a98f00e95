import { act, render } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { i18n } from "../i18n";
import type { TranscriptionStatus } from "../types";
import { TranscriptionBanner } from "./TranscriptionBanner";

afterEach(() => act(() => i18n.changeLanguage("en")));

test.each<[string, TranscriptionStatus, string]>([
  ["en", "cancelled", "⏹ Transcription stopped"],
  ["he", "cancelled", "⏹ תמלול נעצר"],
  ["en", "ready", "✅ Transcription ready — search the content"],
  ["es", "ready", "✅ Transcription ready — search the content"],
  ["he", "ready", "✅ התמלול מוכן — חפש בתוכן"],
  ["en", "processing", ""],
  ["en", "none", ""],
])("in %s, %s shows %j", async (language, status, text) => {
  await act(() => i18n.changeLanguage(language));
  const { container } = render(<TranscriptionBanner status={status} />);
  expect(container.textContent).toBe(text);
});
