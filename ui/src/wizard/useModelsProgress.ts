import { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { listenAll } from "../shell/subscriptions";
import {
  initialModelsProgress,
  withDownloadEvent,
  withStatus,
  type ModelDownloadProgress,
  type ModelsProgress,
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

// Watches the back end's own downloads for as long as the wizard is shown: their progress
// events, their failures and a status poll every five seconds. It never starts a download.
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
      invoke<string[]>("model_setup_failures").then(
        (failures) => active && setState((s) => ({ ...s, failures })),
        (error) => console.error("model_setup_failures failed", error),
      );
    };
    poll();

    const failed = (error: string) =>
      setState((s) => ({ ...s, failures: [...s.failures.filter((text) => text !== error), error] }));
    const unlisten = listenAll<{
      "model-download-progress": ModelDownloadProgress;
      "embeddings-error": string;
      "indexing-worker-error": string;
    }>({
      "model-download-progress": (event) =>
        setState((s) => ({ ...s, models: withDownloadEvent(s.models, event), lastEventAt: Date.now(), secondsSinceEvent: 0 })),
      "embeddings-error": failed,
      "indexing-worker-error": failed,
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
