import { invoke } from "../bridge";
import { useQueueStore } from "../stores/queueStore";
import type { ModelWorkersStatus } from "../types";

// The model workers announce their readiness (or failure) about a second after the program
// starts, usually before this page listens: what it missed is asked for once at start.
export async function loadModelWorkersState(): Promise<void> {
  let workers: ModelWorkersStatus;
  try {
    workers = await invoke<ModelWorkersStatus>("model_workers_status");
  } catch (error) {
    console.error("model_workers_status failed", error);
    return;
  }
  const queue = useQueueStore.getState();
  // An event heard meanwhile is newer than this answer.
  if (queue.embeddingsError === null && !workers.embeddings.ready && workers.embeddings.error !== null)
    queue.setEmbeddingsError(workers.embeddings.error);
  if (queue.workerReady) return;
  if (workers.indexing.ready) queue.setWorkerReady(true);
  else if (workers.indexing.error !== null) queue.setWorkerError(workers.indexing.error);
}
