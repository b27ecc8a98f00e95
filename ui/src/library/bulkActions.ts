import { invoke } from "../bridge";
import { applySoon } from "../stores/changeBatch";
import { useFilesStore } from "../stores/filesStore";
import { fileName } from "./fileName";
import { forgetFile } from "./forgetFile";

export type Failure = { id: number; error: string };

const nameOf = (id: number) => fileName(useFilesStore.getState().files, id);

export function describeFailures(failures: Failure[]): string {
  return failures.map(({ id, error }) => `"${nameOf(id)}": ${error}`).join("; ");
}

// All asked at once; the back end takes them one after another. Each file leaves the list as its
// removal lands (in the page's batches of changes, so that a library of thousands is not drawn
// again for each), and whatever was removed leaves even when some calls fail. Answers the files
// that are still there, in the order asked.
export async function removeFiles(ids: number[]): Promise<Failure[]> {
  const failed = new Map<number, string>();
  await Promise.all(
    ids.map((id) =>
      invoke("remove_file", { id }).then(
        () => applySoon(() => forgetFile(id)),
        (error) => void failed.set(id, String(error)),
      ),
    ),
  );
  return ids.filter((id) => failed.has(id)).map((id) => ({ id, error: failed.get(id)! }));
}

// One after the other, each in the language chosen for its file. Answers the failures and
// whether any request was taken.
export async function transcribeFiles(ids: number[]): Promise<{ anyTaken: boolean; failures: Failure[] }> {
  const failures: Failure[] = [];
  let anyTaken = false;
  for (const id of ids) {
    const file = useFilesStore.getState().files.find((record) => record.id === id);
    try {
      await invoke("transcribe_file", { fileId: id, language: file?.transcription_language ?? "he" });
      useFilesStore.getState().updateFile(id, { transcription_status: "pending" });
      anyTaken = true;
    } catch (error) {
      console.warn("transcribe_file failed", id, error);
      failures.push({ id, error: String(error) });
    }
  }
  return { anyTaken, failures };
}
