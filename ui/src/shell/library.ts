import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import type { FileRecord } from "../types";

export function fetchFiles(): Promise<FileRecord[]> {
  return invoke<FileRecord[]>("get_files");
}

// At start the newest file is shown; a failure leaves the library empty.
export async function loadLibrary() {
  try {
    const files = await fetchFiles();
    const store = useFilesStore.getState();
    store.setFiles(files);
    if (files[0]) store.setCurrentFile(files[0].id);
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
