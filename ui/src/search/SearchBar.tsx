import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import type { FileRecord } from "../types";
import { isBlankQuery } from "./blankQuery";
import { runFreeTextSearch } from "./runFreeTextSearch";
import { TRANSCRIPTION_LANGUAGES } from "./transcriptionLanguages";

type Props = {
  file: FileRecord;
  query: string;
  onQueryChange: (query: string) => void;
  onBrowseCommands: () => void;
};

const button = "rounded-md border px-2.5 py-1.5 text-sm hover:bg-accent disabled:pointer-events-none disabled:opacity-50";

// Its own texts follow the interface language only when it is exactly Hebrew.
export function SearchBar({ file, query, onQueryChange, onBrowseCommands }: Props) {
  const { t, i18n } = useTranslation();
  const hebrew = i18n.language === "he";
  // The last refused request of this file: which one, and why.
  const [requestError, setRequestError] = useState<{ request: "transcribe" | "stop"; error: string } | null>(null);
  useEffect(() => setRequestError(null), [file.id]);

  const language = file.transcription_language ?? "he";

  // The button waits at once; a refused request puts back what the file showed before, as
  // long as no event of the back end has said otherwise in the meantime.
  const transcribe = () => {
    const previous = file.transcription_status;
    setRequestError(null);
    useFilesStore.getState().updateFile(file.id, { transcription_status: "pending" });
    invoke("transcribe_file", { fileId: file.id, language }).catch((error) => {
      console.error("transcribe_file failed", error);
      const now = useFilesStore.getState().files.find((record) => record.id === file.id);
      if (now?.transcription_status === "pending") {
        useFilesStore.getState().updateFile(file.id, { transcription_status: previous });
      }
      setRequestError({ request: "transcribe", error: String(error) });
    });
  };

  // A refused stop leaves the run going: the user must hear of it.
  const stop = () => {
    setRequestError(null);
    invoke("cancel_transcription", { fileId: file.id }).catch((error) => {
      console.error("cancel_transcription failed", error);
      setRequestError({ request: "stop", error: String(error) });
    });
  };

  return (
    <div className="border-b px-4 py-2">
      {/* Spaced so that at the default window size the box shows its whole hint and the row
          still takes one line. */}
      <div className="flex flex-wrap items-center gap-1.5">
        <input
          type="text"
          value={query}
          dir="auto"
          placeholder={t("search.placeholder")}
          onChange={(event) => onQueryChange(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void runFreeTextSearch(query);
          }}
          className="min-w-[15.25rem] flex-1 rounded-md border bg-background px-2.5 py-1.5 text-sm"
        />
        <button type="button" className={button} disabled={isBlankQuery(query)} onClick={() => void runFreeTextSearch(query)}>
          {t("buttons.search")}
        </button>
        <button type="button" className={button} onClick={onBrowseCommands}>
          {t("buttons.browse_commands")}
        </button>
        <button
          type="button"
          className={button}
          onClick={() => {
            useSearchStore.getState().clear();
            onQueryChange("");
          }}
        >
          {t("buttons.clear_results")}
        </button>
        <label className="flex items-center gap-1 text-sm">
          {hebrew ? "שפת תמלול:" : "Language:"}
          <select
            value={language}
            onChange={(event) => useFilesStore.getState().updateFile(file.id, { transcription_language: event.target.value })}
            className="rounded-md border bg-background px-2 py-1.5 text-sm"
          >
            {TRANSCRIPTION_LANGUAGES.map((entry, i) => (
              <option key={entry.code || i} value={entry.code} disabled={entry.separator}>
                {hebrew ? entry.he : entry.en}
              </option>
            ))}
          </select>
        </label>
        {file.transcription_status === "processing" ? (
          <button type="button" onClick={stop} className="rounded-md bg-red-600 px-2.5 py-1.5 text-sm text-white hover:bg-red-700">
            ⏹ {hebrew ? "עצור" : "Stop"}
          </button>
        ) : (
          <button
            type="button"
            disabled={file.transcription_status === "pending"}
            onClick={transcribe}
            className="rounded-md bg-primary px-2.5 py-1.5 text-sm text-primary-foreground disabled:opacity-50"
          >
            {t("buttons.transcribe")}
          </button>
        )}
      </div>
      {requestError && (
        <div role="alert" className="mt-2 text-xs text-red-700 dark:text-red-400">
          {requestError.request === "stop"
            ? hebrew
              ? "עצירת התמלול נכשלה: "
              : "Stopping the transcription failed: "
            : hebrew
              ? "בקשת התמלול נכשלה: "
              : "Transcription request failed: "}
          <bdi dir="auto">{requestError.error}</bdi>
        </div>
      )}
    </div>
  );
}
