import { useTranslation } from "react-i18next";
import { invoke } from "../bridge";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import { cn } from "../lib/cn";
import { statusMessage } from "./statusMessage";

function PulsingDot() {
  return <span className="size-1.5 shrink-0 animate-pulse rounded-full bg-primary" />;
}

export function StatusBar() {
  const files = useFilesStore((state) => state.files);
  const { t } = useTranslation();
  const { queue, progress, errors, workerReady, workerError, embeddingsError, setWorkerError, setEmbeddingsError } =
    useQueueStore();
  const { isLoading, hasSearched, results, totalFound } = useSearchStore();
  const status = statusMessage({
    files,
    queue,
    progress,
    errors,
    workerReady,
    workerError,
    embeddingsError,
    isLoading,
    hasSearched,
    results,
    totalFound,
  });
  if (status === null) return null;

  const retry = () => {
    // Both model workers wait on this one call; each says again what still fails.
    setWorkerError(null);
    setEmbeddingsError(null);
    invoke("retry_model_setup").catch((error) => console.error("retry_model_setup failed", error));
  };

  return (
    <div
      role="status"
      className={cn(
        "flex items-center gap-2 border-b px-4 py-1 text-xs",
        status.isError ? "bg-red-50 text-red-700 dark:bg-red-950/40 dark:text-red-300" : "text-muted-foreground",
      )}
    >
      {status.isError && <span>⚠</span>}
      {!status.isError && queue.length > 0 && <PulsingDot />}
      {isLoading && <PulsingDot />}
      {/* The fixed texts are Hebrew whatever the interface language. An error takes a second
          line rather than an ellipsis: cut on one line, a right-to-left line loses the start of
          the cause it ends with. The whole text is its hover text. */}
      <span dir="rtl" title={status.text} className={status.isError ? "line-clamp-2 min-w-0 break-words" : "truncate"}>
        {status.text}
      </span>
      {status.retry && (
        <button type="button" onClick={retry} className="ms-auto shrink-0 rounded border border-current px-2">
          {t("buttons.retry")}
        </button>
      )}
    </div>
  );
}
