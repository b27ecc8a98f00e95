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
  const { queue, progress, errors, workerReady } = useQueueStore();
  const { isLoading, hasSearched, results, totalFound } = useSearchStore();
  const status = statusMessage({
    files,
    queue,
    progress,
    errors,
    workerReady,
    isLoading,
    hasSearched,
    results,
    totalFound,
  });
  if (status === null) return null;

  return (
    <div
      role="status"
      className={cn(
        "flex items-center gap-2 border-b px-4 py-1 text-xs",
        status.isError ? "bg-red-50 text-destructive dark:bg-red-950/40" : "text-muted-foreground",
      )}
    >
      {status.isError && <span>⚠</span>}
      {!status.isError && queue.length > 0 && <PulsingDot />}
      {isLoading && <PulsingDot />}
      {/* The fixed texts are Hebrew whatever the interface language. */}
      <span dir="rtl" className="truncate">{status.text}</span>
    </div>
  );
}
