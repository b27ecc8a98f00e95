import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { downloadAmount, useModelDownloadStore } from "../stores/modelDownloadStore";
import type { FileRecord, ModelDownloadProgress } from "../types";

const percent = (fraction: number | undefined) => Math.round((fraction ?? 0) * 100);

function Turning() {
  return <span className="inline-block animate-spin">⟳</span>;
}

// Where the file stands, indexing first: a file is not worth transcribing before its sound
// is analysed. The texts are Hebrew whatever the interface language.
export function FileStatusBadge({ file }: { file: FileRecord }) {
  // The first transcription fetches the transcription model (about 574 MB) before it begins.
  const whisperDownload = useModelDownloadStore((state) => state.downloads.whisper);
  const transcriptionError = useFilesStore((state) => state.transcriptionErrors[file.id]);
  return <bdi dir="rtl">{badge(file, whisperDownload, transcriptionError)}</bdi>;
}

// A retry the back end refuses (a language it does not take, a file gone) fails as the run did:
// its cause takes the place of the run's.
function retryTranscription(file: FileRecord) {
  invoke("transcribe_file", { fileId: file.id, language: file.transcription_language ?? "he" }).catch((error) => {
    console.error("transcribe_file failed", error);
    useFilesStore.getState().setTranscriptionError(file.id, String(error));
  });
}

function badge(file: FileRecord, whisperDownload: ModelDownloadProgress | undefined, transcriptionError: string | undefined) {
  if (file.indexing_status === "processing") {
    return (
      <span className="text-xs text-blue-600 dark:text-blue-400">
        <Turning /> ניתוח קול {percent(file.indexing_progress)}%
      </span>
    );
  }
  if (file.indexing_status === "error") return <span className="text-xs text-red-700 dark:text-red-400">שגיאת ניתוח</span>;
  if (file.indexing_status !== "ready") return <span className="text-xs text-muted-foreground">ממתין...</span>;

  switch (file.transcription_status) {
    case "pending":
      return (
        <span className="text-xs text-yellow-700 dark:text-yellow-400">
          <Turning /> ממתין לתמלול…
        </span>
      );
    case "none":
      return <span className="text-xs text-muted-foreground">ממתין לתמלול…</span>;
    case "processing": {
      const done = percent(file.transcription_progress);
      if (done === 0 && whisperDownload)
        return (
          <span className="text-xs text-yellow-700 dark:text-yellow-400">
            <Turning /> מוריד מודל תמלול {downloadAmount(whisperDownload)}
          </span>
        );
      return (
        <span className="text-xs text-yellow-700 dark:text-yellow-400">
          <Turning /> מתמלל {done > 0 ? `${done}%` : "…"}
        </span>
      );
    }
    case "ready":
      return <span className="text-sm font-semibold text-green-700 dark:text-green-400">✅ מוכן לחיפוש</span>;
    case "error":
      return (
        <button
          type="button"
          className="text-xs text-red-700 dark:text-red-400 underline"
          // The cause, on hover and for screen readers; the text is the library's or the system's.
          title={transcriptionError}
          // The row beneath would make the file current.
          onClick={(event) => {
            event.stopPropagation();
            retryTranscription(file);
          }}
        >
          שגיאת תמלול — נסה שוב
        </button>
      );
    default:
      return null;
  }
}
