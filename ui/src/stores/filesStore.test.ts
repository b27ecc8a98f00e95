import { beforeEach, describe, expect, test } from "vitest";
import { fileRecord, resetStores } from "../test/stores";
import { useFilesStore } from "./filesStore";

const state = () => useFilesStore.getState();

beforeEach(() => {
  resetStores();
  state().setFiles([fileRecord(3), fileRecord(2), fileRecord(1)]);
});

const ids = () => state().files.map((file) => file.id);

test("starts with an empty library and no current file", () => {
  resetStores();
  expect(state().files).toEqual([]);
  expect(state().currentFileId).toBeNull();
});

test("setFiles replaces the whole list", () => {
  state().setFiles([fileRecord(9)]);
  expect(ids()).toEqual([9]);
});

describe("addFile", () => {
  test("puts a new file first, like the newest-first list of the back end", () => {
    state().addFile(fileRecord(4));
    expect(ids()).toEqual([4, 3, 2, 1]);
  });

  test("replaces a file it already holds in its place, so a file is never listed twice", () => {
    const before = state().files;
    state().addFile(fileRecord(2, { file_name: "renamed.wav", indexing_status: "pending" }));
    expect(ids()).toEqual([3, 2, 1]);
    expect(state().files[1]).toMatchObject({ file_name: "renamed.wav", indexing_status: "pending" });
    expect(before[1]?.file_name).toBe("take 2.wav");
  });
});

describe("updateFile", () => {
  test("merges only the given fields into that file, in a new list", () => {
    const before = state().files;
    state().updateFile(2, { indexing_status: "processing", indexing_progress: 0.25 });
    expect(state().files).not.toBe(before);
    expect(state().files[1]).toEqual({ ...fileRecord(2), indexing_status: "processing", indexing_progress: 0.25 });
    expect(state().files[0]).toBe(before[0]);
    expect(state().files[2]).toBe(before[2]);
    expect(before[1]).toEqual(fileRecord(2));
  });

  test("an id no file has changes nothing", () => {
    const before = state();
    state().updateFile(42, { indexing_status: "error" });
    expect(state()).toBe(before);
  });
});

describe("removeFile", () => {
  test("removes the file and keeps another current file", () => {
    state().setCurrentFile(3);
    state().removeFile(2);
    expect(ids()).toEqual([3, 1]);
    expect(state().currentFileId).toBe(3);
  });

  test("removing the current file leaves none current", () => {
    state().setCurrentFile(2);
    state().removeFile(2);
    expect(ids()).toEqual([3, 1]);
    expect(state().currentFileId).toBeNull();
  });

  test("an id no file has changes nothing", () => {
    state().setCurrentFile(2);
    const before = state();
    state().removeFile(42);
    expect(state()).toBe(before);
  });
});

test("setCurrentFile sets and clears the current file", () => {
  state().setCurrentFile(1);
  expect(state().currentFileId).toBe(1);
  state().setCurrentFile(null);
  expect(state().currentFileId).toBeNull();
});
