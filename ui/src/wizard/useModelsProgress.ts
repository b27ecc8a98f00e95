import { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { listenAll } from "../shell/subscriptions";
import {
  initialModelsProgress,
  withDownloadEvent,
  withStatus,
  withWorkerReady,
  type ModelDownloadProgress,
  type ModelsProgress,
  type ModelWorkersStatus,
} from "./modelProgress";
import type { ModelsStatus } from "../types";

export const MODELS_POLL_MS = 5000;
export const STALL_HINT_SECONDS = 15;

type WatchState = {
  models: ModelsProgress;
  lastEventAt: number;
  secondsSinceEvent: number;
  // The texts of the workers that gave up: a failed download or model load is not retried
  // until the user asks, so waiting for progress would wait for ever. Heard as events, and
  // asked for with every poll, since a worker may have failed before the page listened.
  failures: string[];
};

// Both workers fail alike without a network: the same text is shown once.
function failuresOf(workers: ModelWorkersStatus): string[] {
  const errors = [workers.indexing.error, workers.embeddings.error].filter((error): error is string => error !== null);
  return [...new Set(errors)];
}

// Watches the back end's own downloads and model workers for as long as the wizard is shown:
// their progress events, their ready and error events, and a poll every five seconds of the
// files' presence and the workers' state (whose events may have gone out before the page
// listened). It never starts a download.
export function useModelsProgress() {
  const [state, setState] = useState<WatchState>(() => ({
    models: initialModelsProgress(),
    lastEventAt: 0,
    secondsSinceEvent: 0,
    failures: [],
  }));

  useEffect(() => {
    let active = true;
    const poll = () => {
      invoke<ModelsStatus>("check_models_status").then(
        (status) => active && setState((s) => ({ ...s, models: withStatus(s.models, status) })),
        (error) => console.error("check_models_status failed", error),
      );
      invoke<ModelWorkersStatus>("model_workers_status").then(
        (workers) =>
          active &&
          setState((s) => ({
            ...s,
            models: withWorkerReady(withWorkerReady(s.models, "indexing", workers.indexing.ready), "embeddings",
              workers.embeddings.ready),
            failures: failuresOf(workers),
          })),
        (error) => console.error("model_workers_status failed", error),
      );
    };
    poll();

    const failed = (error: string) =>
      setState((s) => ({ ...s, failures: [...s.failures.filter((text) => text !== error), error] }));
    const unlisten = listenAll<{
      "model-download-progress": ModelDownloadProgress;
      "embeddings-error": string;
      "indexing-worker-error": string;
      "embeddings-ready": null;
      "indexing-worker-ready": null;
    }>({
      "model-download-progress": (event) =>
        setState((s) => ({ ...s, models: withDownloadEvent(s.models, event), lastEventAt: Date.now(), secondsSinceEvent: 0 })),
      "embeddings-error": failed,
      "indexing-worker-error": failed,
      "embeddings-ready": () => setState((s) => ({ ...s, models: withWorkerReady(s.models, "embeddings", true) })),
      "indexing-worker-ready": () => setState((s) => ({ ...s, models: withWorkerReady(s.models, "indexing", true) })),
    });

    const timer = setInterval(() => {
      setState((s) => ({ ...s, secondsSinceEvent: Math.floor((Date.now() - s.lastEventAt) / 1000) }));
      poll();
    }, MODELS_POLL_MS);

    return () => {
      active = false;
      clearInterval(timer);
      unlisten();
    };
  }, []);

  const clearFailures = () => setState((s) => ({ ...s, failures: [] }));
  return { ...state, clearFailures };
}
