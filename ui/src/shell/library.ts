import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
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
