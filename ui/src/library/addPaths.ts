import { invoke, openFileDialog } from "../bridge";
import { applySoon } from "../stores/changeBatch";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { isolate } from "../lib/isolate";
import type { FileRecord } from "../types";

export const AUDIO_EXTENSIONS = ["wav", "mp3", "m4a", "ogg", "flac", "wma", "aac", "aiff", "amr", "opus"];

// The dialog answers null, one path or a list; callers want a list or nothing.
export async function chooseAudioFiles(): Promise<string[] | null> {
  const chosen = await openFileDialog({ multiple: true, filters: [{ name: "Audio Files", extensions: AUDIO_EXTENSIONS }] });
  if (chosen === null) return null;
  return Array.isArray(chosen) ? chosen : [chosen];
}

function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// How many of a drop's files are being added at once. A file whose reads stopped answering (a
// network share gone quiet) holds one of these until the back end gives it up, never the rest
// of the drop; and the back end still meets the files about in the order given.
const ADDS_AT_ONCE = 4;

// Queues the paths a few at a time, in the order given, and goes on past a failure. With
// makeCurrent (used when the library was empty, so that the user sees what was just added) the
// first file added becomes current at once and the last one of the drop that was added is
// current at the end, unless the user opened another file meanwhile: what the user chose stays
// current. The files between are not made current one by one: each would load the
// player and the transcript, and a drop of hundreds would hold up the window for minutes. What
// an answer changes on the page waits for the next batch of changes, in order with the back
// end's events (see changeBatch). Answers the notice of the last failure, or null when every
// path was added.
export async function addPaths(paths: string[], makeCurrent: boolean): Promise<string | null> {
  let notice: string | null = null;
  const held = new Set(useFilesStore.getState().files.map((file) => file.id));
  const added: number[] = [];
  // The file added first, and the file added that comes last in the drop.
  const first = { id: null as number | null };
  const last = { index: -1, id: null as number | null };
  let next = 0;
  const addInTurn = async () => {
    while (next < paths.length) {
      const index = next++;
      const path = paths[index]!;
      try {
        const record = await invoke<FileRecord>("queue_file", { path });
        const makeThisCurrent = makeCurrent && added.length === 0;
        added.push(record.id);
        first.id ??= record.id;
        applySoon(() => {
          // A list fetched since may hold the file already, with fresher statuses than these.
          if (!useFilesStore.getState().files.some((file) => file.id === record.id)) useFilesStore.getState().addFile(record);
          useQueueStore.getState().addToQueue(record.id);
          if (makeThisCurrent) useFilesStore.getState().setCurrentFile(record.id);
        });
        if (index > last.index) Object.assign(last, { index, id: record.id });
      } catch (error) {
        // The bridge hands every refusal over as the back end's text.
        console.error("queue_file failed", path, error);
        notice = `${isolate(baseName(path))}: ${String(error)}`;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(ADDS_AT_ONCE, paths.length) }, addInTurn));
  if (added.length > 0) await takeStoredRows(added, held);
  const firstId = first.id;
  const lastId = last.id;
  if (makeCurrent && lastId !== null) {
    applySoon(() => {
      const current = useFilesStore.getState().currentFileId;
      if (current === firstId || current === null) useFilesStore.getState().setCurrentFile(lastId);
    });
  }
  return notice;
}

// The stored rows are the truth for two kinds of file, read once the paths are added:
// - a file the library held before: queue_file answers it with default statuses ("none" for
//   its transcription) whatever its row says, and the row may keep a transcript, or have
//   dropped it with content that changed at the same path;
// - a file whose indexing ended before the answer to its queue_file reached the page (a short
//   file on a busy machine): its events found no file to change, and the answer then put it in
//   the queue as waiting, where it would have stayed.
async function takeStoredRows(added: number[], held: ReadonlySet<number>) {
  try {
    const stored = new Map((await invoke<FileRecord[]>("get_files")).map((file) => [file.id, file]));
    applySoon(() => {
      for (const id of added) {
        const row = stored.get(id);
        if (!row) continue;
        const ended = row.indexing_status === "ready" || row.indexing_status === "error";
        if (held.has(id) || ended) useFilesStore.getState().updateFile(id, row);
        // A file held before may be waiting to be indexed again behind a row that says ready.
        if (!held.has(id) && ended) useQueueStore.getState().removeFromQueue(id);
      }
    });
  } catch (error) {
    console.error("get_files failed", error);
  }
}
