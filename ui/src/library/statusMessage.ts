import type { FileRecord, SearchResult } from "../types";
import { fileName } from "./fileName";

export type StatusInputs = {
  files: FileRecord[];
  queue: number[];
  progress: Record<number, number>;
  errors: Record<number, string>;
  workerReady: boolean;
  workerError: string | null;
  embeddingsError: string | null;
  isLoading: boolean;
  hasSearched: boolean;
  results: SearchResult[];
  // Every hit the search found; results holds the best of them.
  totalFound: number;
};

// retry: the line offers to try loading the model again.
export type Status = { text: string; isError: boolean; retry?: boolean } | null;

// One line for the whole page, each step overriding the ones before: the search model's
// failure, an indexing error, then the indexing under way, then a running search; a search's
// count only when nothing else has anything to say.
export function statusMessage(inputs: StatusInputs): Status {
  const { files, queue, progress, errors, workerReady, workerError, embeddingsError, isLoading, hasSearched, results,
    totalFound } = inputs;
  let status: Status = null;

  if (embeddingsError !== null) {
    // Kept over a search's count: it is why the hits hold no sounds.
    status = { text: `חיפוש צלילים בטקסט חופשי אינו זמין — לא ניתן לטעון את מודל החיפוש: ${embeddingsError}`,
      isError: true, retry: true };
  }

  const failed = Object.keys(errors).map(Number);
  if (failed.length > 0) {
    const id = Math.max(...failed);
    status = { text: `שגיאה בניתוח "${fileName(files, id)}": ${errors[id]}`, isError: true };
  }

  if (queue.length > 0) {
    const head = queue[0]!;
    const percent = progress[head] ?? 0;
    const n = queue.length;
    if (!workerReady && percent === 0 && workerError !== null) {
      // The worker gave up and waits for the user: no amount of waiting loads the model.
      status = { text: `לא ניתן לטעון את מודל ה-AI (${n} קבצים בתור): ${workerError}`, isError: true, retry: true };
    } else if (!workerReady && percent === 0) {
      status = { text: `טוען מודל AI… (${n} קבצים בתור)`, isError: false };
    } else {
      let text = `מנתח אודיו: "${fileName(files, head)}"`;
      if (percent > 0) text += ` (${Math.round(percent)}%)`;
      if (n > 1) text += ` + עוד ${n - 1}`;
      status = { text, isError: false };
    }
  }

  if (isLoading) status = { text: "מחפש…", isError: false };

  if (status === null && hasSearched && queue.length === 0) {
    const found = Math.max(results.length, totalFound);
    status = { text: found === 0 ? "לא נמצאו תוצאות" : `נמצאו ${found} תוצאות`, isError: false };
  }
  return status;
}
