import { beforeEach, expect, test, vi } from "vitest";
import { useQueueStore } from "../stores/queueStore";
import { fake } from "../test/fakeBridge";
import { resetStores } from "../test/stores";
import type { ModelWorkersStatus } from "../types";
import { loadModelWorkersState } from "./modelWorkers";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const queue = () => useQueueStore.getState();
const answer = (indexing: ModelWorkersStatus["indexing"]) =>
  fake.answer("model_workers_status", () => ({ indexing, embeddings: { ready: false, error: null } }));

beforeEach(() => {
  fake.reset();
  resetStores();
});

test("readiness announced before the page listened is read at start", async () => {
  answer({ ready: true, error: null });
  await loadModelWorkersState();
  expect(queue().workerReady).toBe(true);
});

test("so is the failure the worker waits on", async () => {
  answer({ ready: false, error: "Could not resolve host: storage.googleapis.com" });
  await loadModelWorkersState();
  expect(queue().workerReady).toBe(false);
  expect(queue().workerError).toBe("Could not resolve host: storage.googleapis.com");
});

test("the search model's failure is read at start too", async () => {
  fake.answer("model_workers_status", () => ({
    indexing: { ready: true, error: null },
    embeddings: { ready: false, error: "HTTP 404 Not Found downloading https://example/model.onnx" },
  }));
  await loadModelWorkersState();
  expect(queue().embeddingsError).toBe("HTTP 404 Not Found downloading https://example/model.onnx");
  expect(queue().workerReady).toBe(true);
});

test("an event heard while the answer was on its way is newer and stays", async () => {
  fake.answer("model_workers_status", () => {
    queue().setWorkerReady(true);
    return { indexing: { ready: false, error: "stale" }, embeddings: { ready: false, error: null } };
  });
  await loadModelWorkersState();
  expect(queue().workerReady).toBe(true);
  expect(queue().workerError).toBeNull();
});
