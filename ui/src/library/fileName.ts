import type { FileRecord } from "../types";

import { isolate } from "../lib/isolate";

// A file that has left the list is still named by its id. The name is isolated: it goes into
// sentences of the interface's fixed texts, whose direction may differ from its own.
export function fileName(files: FileRecord[], id: number): string {
  return isolate(files.find((file) => file.id === id)?.file_name ?? `file #${id}`);
}
