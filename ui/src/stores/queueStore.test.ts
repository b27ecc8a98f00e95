import { beforeEach, describe, expect, test } from "vitest";
import { resetStores } from "../test/stores";
import { useQueueStore } from "./queueStore";

const state = () => useQueueStore.getState();

beforeEach(resetStores);

test("starts empty, with the worker not ready", () => {
  expect(state()).toMatchObject({ queue: [], progress: {}, errors: {}, workerReady: false });
});

describe("addToQueue", () => {
  test("appends in the order added, each file once, with its progress at 0", () => {
    state().addToQueue(5);
    state().addToQueue(2);
    state().updateProgress(5, 40);
    state().addToQueue(5);
    expect(state().queue).toEqual([5, 2]);
    expect(state().progress).toEqual({ 5: 0, 2: 0 });
  });
});

test("updateProgress sets a file's percent in a new map", () => {
  state().addToQueue(5);
  const before = state().progress;
  state().updateProgress(5, 62.5);
  expect(state().progress).toEqual({ 5: 62.5 });
  expect(before).toEqual({ 5: 0 });
});

describe("removeFromQueue", () => {
  test("removes the id from the queue only: progress and error stay", () => {
    state().addToQueue(5);
    state().addToQueue(2);
    state().updateProgress(5, 80);
    state().setError(5, "Audio too short");
    state().removeFromQueue(5);
    expect(state().queue).toEqual([2]);
    expect(state().progress).toEqual({ 5: 80, 2: 0 });
    expect(state().errors).toEqual({ 5: "Audio too short" });
  });

  test("an id that is not queued changes nothing", () => {
    state().addToQueue(2);
    const before = state();
    state().removeFromQueue(7);
    expect(state()).toBe(before);
  });
});

describe("errors", () => {
  test("a second error of a file replaces the first; clearError removes only that file's", () => {
    state().setError(5, "first");
    state().setError(6, "other");
    state().setError(5, "second");
    expect(state().errors).toEqual({ 5: "second", 6: "other" });
    state().clearError(5);
    expect(state().errors).toEqual({ 6: "other" });
  });

  test("clearing a file without an error changes nothing", () => {
    state().setError(6, "other");
    const before = state();
    state().clearError(5);
    expect(state()).toBe(before);
  });
});

test("setWorkerReady sets the flag", () => {
  state().setWorkerReady(true);
  expect(state().workerReady).toBe(true);
  state().setWorkerReady(false);
  expect(state().workerReady).toBe(false);
});
