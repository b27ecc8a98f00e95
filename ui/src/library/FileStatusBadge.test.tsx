import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { fake } from "../test/fakeBridge";
import { useFilesStore } from "../stores/filesStore";
import { useModelDownloadStore } from "../stores/modelDownloadStore";
import { fileRecord, resetStores } from "../test/stores";
import type { FileRecord } from "../types";
import { FileStatusBadge } from "./FileStatusBadge";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => {
  fake.reset();
  resetStores();
});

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

test("a failed transcription gives its cause on hover, and a refused retry gives the refusal", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  useFilesStore.getState().setTranscriptionError(4, "HTTP 503 downloading the transcription model");
  fake.answer("transcribe_file", () => {
    throw 'Unknown language code "xx"';
  });
  render(<FileStatusBadge file={fileRecord(4, { transcription_status: "error", transcription_language: "xx" })} />);
  const retry = screen.getByRole("button");
  expect(retry.title).toBe("HTTP 503 downloading the transcription model");
  fireEvent.click(retry);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(retry.title).toBe('Unknown language code "xx"');
  expect(error).toHaveBeenCalledWith("transcribe_file failed", 'Unknown language code "xx"');
  error.mockRestore();
});

test("a transcription waiting for the model's download shows the download's progress until it ends", () => {
  const { container } = render(<FileStatusBadge file={fileRecord(1, { transcription_status: "processing" })} />);
  const note = (progress: number, downloaded_bytes: number, total_bytes: number) =>
    act(() => useModelDownloadStore.getState().noteDownload({ model: "whisper", progress, downloaded_bytes, total_bytes }));
  note(0.45, 270 * 1_048_576, 600 * 1_048_576);
  expect(container.textContent).toBe("⟳ מוריד מודל תמלול 45%");
  note(0.5, 120 * 1_048_576, 0);
  expect(container.textContent).toBe("⟳ מוריד מודל תמלול 120 MB");
  // Other models' downloads are not the transcription's.
  act(() => useModelDownloadStore.getState().noteDownload({ model: "minilm", progress: 0.2, downloaded_bytes: 1, total_bytes: 5 }));
  note(1, 600 * 1_048_576, 600 * 1_048_576);
  expect(container.textContent).toBe("⟳ מתמלל …");
});
