import { beforeEach, expect, test, vi } from "vitest";
import { useFilesStore } from "../stores/filesStore";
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
