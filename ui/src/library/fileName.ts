import type { FileRecord } from "../types";

// A file that has left the list is still named by its id.
export function fileName(files: FileRecord[], id: number): string {
  return files.find((file) => file.id === id)?.file_name ?? `file #${id}`;
}
