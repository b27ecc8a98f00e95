import { applySoon, dropWaitingChanges } from "../stores/changeBatch";
import { useFilesStore } from "../stores/filesStore";
import { useModelDownloadStore } from "../stores/modelDownloadStore";
import { useQueueStore } from "../stores/queueStore";
import type { FileErrorPayload, FileProgressPayload, ModelDownloadProgress, TranscriptionResultPayload } from "../types";
import { fetchFiles } from "./library";
import { listenAll, type EventHandlers } from "./subscriptions";

export type BackEndEvents = {
  "file-queued": number;
  "indexing-started": number;
  "indexing-progress": FileProgressPayload;
  "indexing-done": number;
  "indexing-error": FileErrorPayload;
  "indexing-worker-ready": null;
  "indexing-worker-error": string;
  "embeddings-ready": null;
  "embeddings-error": string;
  "model-download-progress": ModelDownloadProgress;
  "transcription-started": number;
  "transcription-progress": FileProgressPayload;
  "transcription-done": TranscriptionResultPayload;
  "transcription-error": FileErrorPayload;
  "transcription-cancelled": TranscriptionResultPayload;
};

const files = () => useFilesStore.getState();
const queue = () => useQueueStore.getState();
const downloads = () => useModelDownloadStore.getState();

// A drop of hundreds of files sends as many "file-queued" in a burst. Fetching the whole list
// for each would cost the square of their number and hold up every other answer, so the
// fetches are coalesced: at most one is under way, and the events that arrive meanwhile ask
// for one more, made a little after it is done, which then sees all of their rows.
export const LIST_FETCH_PAUSE_MS = 300;
// "waiting": a fetch is under way or about to be made; "wanted again": events came meanwhile.
let listFetch: "idle" | "waiting" | "wanted again" = "idle";

function fetchListAfterQueued() {
  if (listFetch !== "idle") {
    if (listFetch === "waiting") listFetch = "wanted again";
    return;
  }
  listFetch = "waiting";
  fetchFiles()
    .then(
      (list) => applySoon(() => files().setFiles(list)),
      (error) => console.error("get_files failed", error),
    )
    .finally(() => {
      if (listFetch !== "wanted again") {
        listFetch = "idle";
        return;
      }
      // The fetch after the pause sees every row queued until then.
      setTimeout(() => {
        listFetch = "idle";
        fetchListAfterQueued();
      }, LIST_FETCH_PAUSE_MS);
    });
}

// The stores follow the events field by field. The whole list is fetched again only after
// files are queued (rows this page may not hold yet) and after a transcription is done (the
// stored record is the one to trust from then on); nothing else is worth a round trip.
const BACKEND_EVENT_HANDLERS: EventHandlers<BackEndEvents> = {
  "file-queued": fetchListAfterQueued,
  "indexing-started": (id) => files().updateFile(id, { indexing_status: "processing", indexing_progress: 0 }),
  "indexing-progress": ({ file_id, progress }) => {
    files().updateFile(file_id, { indexing_status: "processing", indexing_progress: progress });
    queue().updateProgress(file_id, progress * 100);
  },
  "indexing-done": (id) => {
    files().updateFile(id, { indexing_status: "ready", indexing_progress: 1 });
    queue().removeFromQueue(id);
  },
  "indexing-error": ({ file_id, error }) => {
    files().updateFile(file_id, { indexing_status: "error" });
    queue().removeFromQueue(file_id);
    queue().setError(file_id, error);
  },
  "indexing-worker-ready": () => queue().setWorkerReady(true),
  "indexing-worker-error": (error) => {
    queue().setWorkerError(error);
    downloads().endDownload("yamnet");
  },
  "embeddings-ready": () => queue().setEmbeddingsError(null),
  "embeddings-error": (error) => queue().setEmbeddingsError(error),
  "model-download-progress": (event) => downloads().noteDownload(event),
  "transcription-started": (id) => {
    files().updateFile(id, { transcription_status: "processing" });
    files().setTranscriptionError(id, null);
  },
  "transcription-progress": ({ file_id, progress }) =>
    files().updateFile(file_id, { transcription_status: "processing", transcription_progress: progress }),
  "transcription-done": ({ file_id }) => {
    files().updateFile(file_id, { transcription_status: "ready", transcription_progress: 1 });
    fetchFiles().then(
      (list) => applySoon(() => files().setFiles(list)),
      () => {},
    );
  },
  // The Whisper model is fetched inside a transcription, so its download ends with it.
  "transcription-error": ({ file_id, error }) => {
    files().updateFile(file_id, { transcription_status: "error", transcription_progress: 0 });
    files().setTranscriptionError(file_id, error);
    downloads().endDownload("whisper");
  },
  "transcription-cancelled": ({ file_id }) => {
    files().updateFile(file_id, { transcription_status: "cancelled", transcription_progress: 0 });
    downloads().endDownload("whisper");
  },
};

// Every handler's change waits for the next batch (see changeBatch).
const batched = Object.fromEntries(
  Object.entries(BACKEND_EVENT_HANDLERS).map(([event, handler]) => [
    event,
    (payload: unknown) => applySoon(() => (handler as (payload: unknown) => void)(payload)),
  ]),
) as EventHandlers<BackEndEvents>;

export function subscribeToBackEnd(): () => void {
  const unsubscribe = listenAll(batched);
  return () => {
    unsubscribe();
    dropWaitingChanges();
  };
}
