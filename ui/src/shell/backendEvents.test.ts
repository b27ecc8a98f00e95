import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CHANGE_BATCH_MS } from "../stores/changeBatch";
import { useFilesStore } from "../stores/filesStore";
import { useModelDownloadStore } from "../stores/modelDownloadStore";
import { useQueueStore } from "../stores/queueStore";
import { fake } from "../test/fakeBridge";
import { changesApplied, fileRecord, resetStores } from "../test/stores";
import type { FileRecord } from "../types";
import { LIST_FETCH_PAUSE_MS, subscribeToBackEnd } from "./backendEvents";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const files = () => useFilesStore.getState();
const queue = () => useQueueStore.getState();
const file = (id: number) => files().files.find((record) => record.id === id);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let backEndFiles: FileRecord[];
let unsubscribe: () => void;

beforeEach(async () => {
  fake.reset();
  resetStores();
  backEndFiles = [];
  fake.answer("get_files", () => backEndFiles);
  files().setFiles([fileRecord(2, { indexing_status: "pending", indexing_progress: 0 }), fileRecord(1)]);
  files().setCurrentFile(1);
  queue().addToQueue(2);
  unsubscribe = subscribeToBackEnd();
  await settle();
});

afterEach(() => unsubscribe());

test("subscribes to the events of the back end's work, and to no other", () => {
  expect(fake.listened().sort()).toEqual([
    "embeddings-error",
    "embeddings-ready",
    "file-queued",
    "indexing-done",
    "indexing-error",
    "indexing-progress",
    "indexing-started",
    "indexing-worker-error",
    "indexing-worker-ready",
    "model-download-progress",
    "transcription-cancelled",
    "transcription-done",
    "transcription-error",
    "transcription-progress",
    "transcription-started",
  ]);
});

test("the unsubscribe ends every subscription", () => {
  unsubscribe();
  expect(fake.listened()).toEqual([]);
});

describe("indexing", () => {
  test("started marks the file processing from 0", async () => {
    files().updateFile(2, { indexing_progress: 0.7 });
    fake.emit("indexing-started", 2);
    await changesApplied();
    expect(file(2)).toMatchObject({ indexing_status: "processing", indexing_progress: 0 });
  });

  test("progress goes to the file as a fraction and to the queue as a percent", async () => {
    fake.emit("indexing-progress", { file_id: 2, progress: 0.25 });
    await changesApplied();
    expect(file(2)).toMatchObject({ indexing_status: "processing", indexing_progress: 0.25 });
    expect(queue().progress[2]).toBe(25);
  });

  test("done marks the file ready and takes it off the queue", async () => {
    fake.emit("indexing-done", 2);
    await changesApplied();
    expect(file(2)).toMatchObject({ indexing_status: "ready", indexing_progress: 1 });
    expect(queue().queue).toEqual([]);
  });

  test("an error marks the file, takes it off the queue and keeps the latest text", async () => {
    fake.emit("indexing-error", { file_id: 2, error: "Audio too short" });
    await changesApplied();
    expect(file(2)).toMatchObject({ indexing_status: "error", indexing_progress: 0 });
    expect(queue().queue).toEqual([]);
    expect(queue().errors).toEqual({ 2: "Audio too short" });

    fake.emit("indexing-error", { file_id: 2, error: "Failed to decode" });
    await changesApplied();
    expect(queue().errors).toEqual({ 2: "Failed to decode" });
  });

  test("the worker being ready is noted", async () => {
    fake.emit("indexing-worker-ready", null);
    await changesApplied();
    expect(queue().workerReady).toBe(true);
  });

  test("the worker's failure is noted, and its readiness after a retry clears it", async () => {
    fake.emit("indexing-worker-error", "HTTP 404 Not Found downloading https://example/yamnet.onnx");
    await changesApplied();
    expect(queue().workerError).toBe("HTTP 404 Not Found downloading https://example/yamnet.onnx");
    fake.emit("indexing-worker-ready", null);
    await changesApplied();
    expect(queue().workerError).toBeNull();
  });

  test("the search model's failure is noted, and its readiness after a retry clears it", async () => {
    fake.emit("embeddings-error", "minilm_tokenizer.json is not a tokenizer: Invalid JSON");
    await changesApplied();
    expect(queue().embeddingsError).toBe("minilm_tokenizer.json is not a tokenizer: Invalid JSON");
    fake.emit("embeddings-ready", null);
    await changesApplied();
    expect(queue().embeddingsError).toBeNull();
  });
});

describe("transcription", () => {
  test.each([
    ["transcription-started", 1, { transcription_status: "processing" }],
    ["transcription-progress", { file_id: 1, progress: 0.05 }, { transcription_status: "processing", transcription_progress: 0.05 }],
    ["transcription-error", { file_id: 1, error: "Whisper inference failed: x" }, { transcription_status: "error", transcription_progress: 0 }],
    ["transcription-cancelled", { file_id: 1, segment_count: 3, language: "he" }, { transcription_status: "cancelled", transcription_progress: 0 }],
  ])("%s updates the file", async (event, payload, expected) => {
    files().updateFile(1, { transcription_progress: 0.5 });
    fake.emit(event, payload);
    await changesApplied();
    expect(file(1)).toMatchObject(expected);
    expect(file(1)?.indexing_status).toBe("ready");
  });

  test("an error's cause is kept through a refetched list until the file's next run starts", async () => {
    fake.emit("transcription-error", { file_id: 1, error: "no connection; 574 MB needed once" });
    fake.emit("file-queued", 3);
    await changesApplied();
    expect(files().transcriptionErrors).toEqual({ 1: "no connection; 574 MB needed once" });
    fake.emit("transcription-started", 1);
    await changesApplied();
    expect(files().transcriptionErrors).toEqual({});
  });

  test("done takes the list from the back end", async () => {
    backEndFiles = [fileRecord(1, { transcription_status: "ready", transcription_language: "en" })];
    fake.emit("transcription-done", { file_id: 1, segment_count: 12, language: "en" });
    await changesApplied();
    expect(files().files).toEqual(backEndFiles);
    expect(files().currentFileId).toBe(1);
  });

  test("done leaves the file ready when the list cannot be fetched, and says nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.answer("get_files", () => {
      throw "DB pool error: timed out";
    });
    fake.emit("transcription-done", { file_id: 1, segment_count: 12, language: "he" });
    await changesApplied();
    expect(file(1)).toMatchObject({ transcription_status: "ready", transcription_progress: 1 });
    expect(files().files).toHaveLength(2);
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });
});

describe("a model download ends with the work it served", () => {
  const progress = (model: string) => ({ model, progress: 0.49, downloaded_bytes: 49, total_bytes: 100 });

  test.each([
    ["transcription-error", { file_id: 1, error: "Recv failure: Connection reset by peer" }, "whisper"],
    ["transcription-cancelled", { file_id: 1, segment_count: 0, language: "he" }, "whisper"],
    ["indexing-worker-error", "HTTP 503 Service Unavailable downloading https://example/yamnet.onnx", "yamnet"],
  ])("%s ends the %s download, and only that one", async (event, payload, model) => {
    const other = model === "whisper" ? "minilm" : "whisper";
    fake.emit("model-download-progress", progress(model));
    fake.emit("model-download-progress", progress(other));
    await changesApplied();
    expect(Object.keys(useModelDownloadStore.getState().downloads).sort()).toEqual([model, other].sort());
    fake.emit(event, payload);
    await changesApplied();
    expect(Object.keys(useModelDownloadStore.getState().downloads)).toEqual([other]);
  });
});

describe("file-queued", () => {
  test("replaces the list with the back end's and keeps the current file", async () => {
    backEndFiles = [fileRecord(3, { indexing_status: "pending" }), fileRecord(2), fileRecord(1)];
    fake.emit("file-queued", 3);
    await changesApplied();
    expect(files().files).toEqual(backEndFiles);
    expect(files().currentFileId).toBe(1);
  });

  test("and the record added by the page meet as one row, whichever comes first", async () => {
    backEndFiles = [fileRecord(3, { indexing_status: "pending" }), fileRecord(2), fileRecord(1)];
    fake.emit("file-queued", 3);
    files().addFile(fileRecord(3, { indexing_status: "pending" }));
    await changesApplied();
    expect(files().files.map((record) => record.id)).toEqual([3, 2, 1]);
    files().addFile(fileRecord(3, { indexing_status: "pending" }));
    expect(files().files.map((record) => record.id)).toEqual([3, 2, 1]);
  });

  test("a burst is fetched once for the first event and once more for the rest", async () => {
    backEndFiles = [fileRecord(5), fileRecord(4), fileRecord(3), fileRecord(2), fileRecord(1)];
    for (const id of [3, 4, 5]) fake.emit("file-queued", id);
    await changesApplied();
    expect(fake.calls("get_files")).toHaveLength(1);
    await new Promise((resolve) => setTimeout(resolve, LIST_FETCH_PAUSE_MS));
    await changesApplied();
    expect(fake.calls("get_files")).toHaveLength(2);
    expect(files().files).toEqual(backEndFiles);

    fake.emit("file-queued", 5);
    await changesApplied();
    expect(fake.calls("get_files")).toHaveLength(3);
  });

  test("a failed fetch is written to the console and keeps the list", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.answer("get_files", () => {
      throw "DB pool error: timed out";
    });
    fake.emit("file-queued", 3);
    await changesApplied();
    expect(files().files.map((record) => record.id)).toEqual([2, 1]);
    expect(error).toHaveBeenCalledWith(expect.any(String), "DB pool error: timed out");
    error.mockRestore();
  });
});

test("only file-queued and transcription-done fetch the list again", async () => {
  const payloads: Record<string, unknown> = {
    "indexing-started": 2,
    "indexing-progress": { file_id: 2, progress: 0.5 },
    "indexing-done": 2,
    "indexing-error": { file_id: 2, error: "x" },
    "indexing-worker-ready": null,
    "transcription-started": 1,
    "transcription-progress": { file_id: 1, progress: 0.5 },
    "transcription-error": { file_id: 1, error: "x" },
    "transcription-cancelled": { file_id: 1, segment_count: 0, language: "he" },
  };
  for (const [event, payload] of Object.entries(payloads)) fake.emit(event, payload);
  await changesApplied();
  expect(fake.calls("get_files")).toHaveLength(0);

  fake.emit("file-queued", 3);
  fake.emit("transcription-done", { file_id: 1, segment_count: 1, language: "he" });
  await changesApplied();
  expect(fake.calls("get_files")).toHaveLength(2);
});

test("events for a file the library does not hold change no file, but the queue still follows", async () => {
  const before = files().files;
  queue().addToQueue(9);
  fake.emit("indexing-progress", { file_id: 9, progress: 0.5 });
  fake.emit("indexing-error", { file_id: 9, error: "Failed to decode" });
  fake.emit("transcription-started", 9);
  await changesApplied();
  expect(files().files).toBe(before);
  expect(queue().progress[9]).toBe(50);
  expect(queue().queue).toEqual([2]);
  expect(queue().errors).toEqual({ 9: "Failed to decode" });
});

describe("a burst of events", () => {
  test("waits for the batch interval, then is applied in the order it came with one drawing of the page", async () => {
    let drawings = 0;
    renderHook(() => {
      drawings++;
      return useFilesStore((state) => state.files);
    });
    drawings = 0;
    vi.useFakeTimers();
    try {
      fake.emit("indexing-started", 2);
      for (let step = 1; step <= 100; step++) fake.emit("indexing-progress", { file_id: 2, progress: step / 100 });
      fake.emit("indexing-done", 2);
      fake.emit("indexing-error", { file_id: 1, error: "Failed to decode" });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(CHANGE_BATCH_MS - 1);
      });
      expect(file(2)).toMatchObject({ indexing_status: "pending", indexing_progress: 0 });
      expect(queue().queue).toEqual([2]);
      expect(drawings).toBe(0);

      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(file(2)).toMatchObject({ indexing_status: "ready", indexing_progress: 1 });
      expect(file(1)).toMatchObject({ indexing_status: "error" });
      expect(queue().queue).toEqual([]);
      expect(drawings).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  test("not yet applied when the page unsubscribes is dropped", async () => {
    fake.emit("indexing-done", 2);
    unsubscribe();
    await changesApplied();
    expect(file(2)).toMatchObject({ indexing_status: "pending" });
    expect(queue().queue).toEqual([2]);
  });
});
