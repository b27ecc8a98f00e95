import { CHANGE_BATCH_MS, dropWaitingChanges } from "../stores/changeBatch";
import { useFilesStore } from "../stores/filesStore";
import { useModelDownloadStore } from "../stores/modelDownloadStore";
import { usePlayerStore } from "../stores/playerStore";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import type { FileRecord } from "../types";

// The stores live as long as the page; each test starts from their start values.
export function resetStores() {
  dropWaitingChanges();
  for (const store of [useFilesStore, useQueueStore, usePlayerStore, useSearchStore, useModelDownloadStore] as const) {
    (store.setState as (state: object, replace: true) => void)(store.getInitialState(), true);
  }
}

export function fileRecord(id: number, changes: Partial<FileRecord> = {}): FileRecord {
  return {
    id,
    file_path: `/home/user/audio/take ${id}.wav`,
    file_name: `take ${id}.wav`,
    duration_sec: 60,
    file_size_bytes: 1_920_044,
    format: "wav",
    indexing_status: "ready",
    indexing_progress: 1,
    transcription_status: "none",
    transcription_language: null,
    ...changes,
  };
}

// Waits until the changes waiting now are applied, and those that their applying caused (a list
// fetched, say) too. Timers that run late still run in the order they were due, so each wait
// ends after the batch that was waiting when it began.
export async function changesApplied() {
  for (let batch = 0; batch < 2; batch++) await new Promise((resolve) => setTimeout(resolve, CHANGE_BATCH_MS + 1));
}
