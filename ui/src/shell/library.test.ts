import { beforeEach, expect, test, vi } from "vitest";
import { statusMessage } from "../library/statusMessage";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { fake } from "../test/fakeBridge";
import { fileRecord, resetStores } from "../test/stores";
import { loadLibrary } from "./library";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const files = () => useFilesStore.getState();

beforeEach(() => {
  fake.reset();
  resetStores();
});

test("takes the back end's list and makes its first, newest file current", async () => {
  const list = [fileRecord(7), fileRecord(4)];
  fake.answer("get_files", () => list);
  await loadLibrary();
  expect(files().files).toEqual(list);
  expect(files().currentFileId).toBe(7);
});

test("files still waiting to be indexed join the queue oldest first, so the status line can say why they wait", async () => {
  fake.answer("get_files", () => [
    fileRecord(9, { indexing_status: "pending", indexing_progress: 0 }),
    fileRecord(8, { indexing_status: "error" }),
    fileRecord(6, { indexing_status: "processing", indexing_progress: 0.4 }),
    fileRecord(5),
    fileRecord(3, { indexing_status: "pending", indexing_progress: 0 }),
  ]);
  await loadLibrary();
  expect(useQueueStore.getState().queue).toEqual([3, 6, 9]);
  useQueueStore.getState().setWorkerError("yamnet.onnx is not the sound-event model: it takes 3 inputs");
  const status = statusMessage({
    ...useQueueStore.getState(),
    files: useFilesStore.getState().files,
    isLoading: false,
    hasSearched: false,
    results: [],
    totalFound: 0,
  });
  expect(status).toEqual({
    text: "לא ניתן לטעון את מודל ה-AI (3 קבצים בתור): yamnet.onnx is not the sound-event model: it takes 3 inputs",
    isError: true,
    retry: true,
  });
});

test("an empty library leaves no current file", async () => {
  fake.answer("get_files", () => []);
  await loadLibrary();
  expect(files().files).toEqual([]);
  expect(files().currentFileId).toBeNull();
});

test("a failure is written to the console and leaves the library empty", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  fake.answer("get_files", () => {
    throw "DB pool error: timed out";
  });
  await loadLibrary();
  expect(files().files).toEqual([]);
  expect(error).toHaveBeenCalledWith(expect.any(String), "DB pool error: timed out");
  error.mockRestore();
});
