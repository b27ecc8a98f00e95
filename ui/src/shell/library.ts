import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import type { FileRecord } from "../types";

export function fetchFiles(): Promise<FileRecord[]> {
  return invoke<FileRecord[]>("get_files");
}

// At start the newest file is shown; a failure leaves the library empty. The files the back
// end still has to index (it hands them to its worker again at start) wait in the page's
// queue, oldest first, as files added in this run do: the status line then tells why they
// wait, a model that failed to load among the reasons.
export async function loadLibrary() {
  try {
    const files = await fetchFiles();
    const store = useFilesStore.getState();
    store.setFiles(files);
    if (files[0]) store.setCurrentFile(files[0].id);
    const waiting = files.filter((file) => file.indexing_status === "pending" || file.indexing_status === "processing");
    const queue = useQueueStore.getState();
    for (const file of waiting.sort((a, b) => a.id - b.id)) queue.addToQueue(file.id);
  } catch (error) {
    console.error("get_files failed", error);
  }
}

// A factory reset has emptied the library in the back end: every list the page drew from it
// goes at once, and the library is read again for whatever was added since.
export async function reloadAfterReset() {
  const files = useFilesStore.getState();
  files.setCurrentFile(null);
  files.setFiles([]);
  useQueueStore.getState().clear();
  useSearchStore.getState().clear();
  try {
    useFilesStore.getState().setFiles(await fetchFiles());
  } catch (error) {
    console.error("get_files failed", error);
  }
}
