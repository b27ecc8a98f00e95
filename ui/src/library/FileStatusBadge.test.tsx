import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { fake } from "../test/fakeBridge";
import { fileRecord } from "../test/stores";
import type { FileRecord } from "../types";
import { FileStatusBadge } from "./FileStatusBadge";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => fake.reset());

test.each<[Partial<FileRecord>, string]>([
  [{ indexing_status: "processing", indexing_progress: 0.425, transcription_status: "ready" }, "⟳ ניתוח קול 43%"],
  [{ indexing_status: "processing", indexing_progress: undefined }, "⟳ ניתוח קול 0%"],
  [{ indexing_status: "error", transcription_status: "ready" }, "שגיאת ניתוח"],
  [{ indexing_status: "pending" }, "ממתין..."],
  [{ indexing_status: "cancelled" }, "ממתין..."],
  [{ transcription_status: "pending" }, "⟳ ממתין לתמלול…"],
  [{ transcription_status: "none" }, "ממתין לתמלול…"],
  [{ transcription_status: "processing", transcription_progress: 0.05 }, "⟳ מתמלל 5%"],
  [{ transcription_status: "processing" }, "⟳ מתמלל …"],
  [{ transcription_status: "ready" }, "✅ מוכן לחיפוש"],
  [{ transcription_status: "error" }, "שגיאת תמלול — נסה שוב"],
  [{ transcription_status: "cancelled" }, ""],
])("%o shows %j", (changes, text) => {
  const { container } = render(<FileStatusBadge file={fileRecord(1, changes)} />);
  expect(container.textContent).toBe(text);
});

test("a failed transcription is tried again in the file's language, or Hebrew, without making the row current", () => {
  fake.answer("transcribe_file", () => null);
  const row = vi.fn();
  for (const language of ["en", null]) {
    const { unmount } = render(
      <div onClick={row}>
        <FileStatusBadge file={fileRecord(4, { transcription_status: "error", transcription_language: language })} />
      </div>,
    );
    fireEvent.click(screen.getByRole("button"));
    unmount();
  }
  expect(fake.calls("transcribe_file")).toEqual([
    { fileId: 4, language: "en" },
    { fileId: 4, language: "he" },
  ]);
  expect(row).not.toHaveBeenCalled();
});
