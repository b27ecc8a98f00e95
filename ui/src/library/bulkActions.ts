import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { fileName } from "./fileName";
import { forgetFile } from "./forgetFile";

export type Failure = { id: number; error: string };

const nameOf = (id: number) => fileName(useFilesStore.getState().files, id);

export function describeFailures(failures: Failure[]): string {
  return failures.map(({ id, error }) => `"${nameOf(id)}": ${error}`).join("; ");
}

// All at once; whatever the back end removed leaves the list even when some calls fail, so
// the library never shows a file that is gone. Answers the files that are still there.
export async function removeFiles(ids: number[]): Promise<Failure[]> {
  const answers = await Promise.allSettled(ids.map((id) => invoke("remove_file", { id })));
  const failures: Failure[] = [];
  answers.forEach((answer, i) => {
    const id = ids[i]!;
    if (answer.status === "fulfilled") forgetFile(id);
    else failures.push({ id, error: String(answer.reason) });
  });
  return failures;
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
