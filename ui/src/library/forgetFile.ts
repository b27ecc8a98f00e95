import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";

// A file the back end has removed takes along everything the page kept about it: its row (and
// its place as the current file), its place in the queue, its indexing error and its hits.
export function forgetFile(id: number) {
  useFilesStore.getState().removeFile(id);
  useQueueStore.getState().forget(id);
  useSearchStore.getState().dropHitsOf(id);
}
