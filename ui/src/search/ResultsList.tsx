import { useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../lib/cn";
import { formatClock } from "../player/formatClock";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import { formatPercent, groupResults } from "./groupResults";

type Props = { seekToResult: (fileId: number, startSec: number, play: boolean) => void };

function Centred({ children }: { children: string }) {
  return <div className="flex flex-1 items-center justify-center p-6 text-sm text-muted-foreground">{children}</div>;
}

export function ResultsList({ seekToResult }: Props) {
  const { t } = useTranslation();
  const { results, matchedClasses, isLoading, hasSearched } = useSearchStore();
  const files = useFilesStore((state) => state.files);
  const [autoPlay, setAutoPlay] = useState(true);

  if (isLoading) return <Centred>{t("messages.search_in_progress")}</Centred>;
  if (!hasSearched) return <Centred>{t("search.browse_commands_title")}</Centred>;
  if (results.length === 0) return <Centred>{t("messages.no_results")}</Centred>;

  // With one file in the library, its name would only repeat the player's.
  const nameGroups = files.length > 1;

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-2 border-b px-4 py-1.5 text-xs">
        <span className="min-w-0 flex-1 truncate text-muted-foreground">
          {results.length} {t("labels.results").toLowerCase()}
          {matchedClasses.length > 0 && <i> · {matchedClasses.join(" • ")}</i>}
        </span>
        <button
          type="button"
          aria-pressed={autoPlay}
          onClick={() => setAutoPlay(!autoPlay)}
          className={cn("rounded border px-2 py-0.5", autoPlay && "border-primary bg-primary text-primary-foreground")}
        >
          {autoPlay ? "▶" : "◼"} Auto Play
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-1">
        {groupResults(results).map(({ fileId, hits }) => (
          <section key={fileId}>
            {nameGroups && (
              <h3 dir="auto" className="px-2 pt-2 pb-1 text-start text-xs font-semibold text-muted-foreground">
                {files.find((file) => file.id === fileId)?.file_name ?? hits[0]!.file_name}
              </h3>
            )}
            {hits.map((hit, i) => (
              <button
                key={i}
                type="button"
                onClick={() => seekToResult(hit.file_id, hit.start_sec, autoPlay)}
                className="group flex w-full items-center gap-2 rounded px-2 py-1 text-start text-sm hover:bg-accent"
              >
                <span className="font-mono text-xs text-muted-foreground">{formatClock(hit.start_sec)}</span>
                <span dir="auto" className="truncate">{hit.command_name}</span>
                <span className="hidden truncate text-xs text-muted-foreground group-hover:inline">{hit.category}</span>
                <span
                  className={cn(
                    "ms-auto shrink-0 rounded px-1.5 text-xs",
                    hit.result_type === "exact"
                      ? "bg-green-100 text-green-800 dark:bg-green-900/40 dark:text-green-200"
                      : "bg-yellow-100 text-yellow-800 dark:bg-yellow-900/40 dark:text-yellow-200",
                  )}
                >
                  {hit.result_type === "exact" ? t("labels.exact_match") : t("labels.approximate_match")}
                </span>
                <span className="w-10 shrink-0 text-end text-xs">{formatPercent(hit.confidence)}</span>
              </button>
            ))}
          </section>
        ))}
      </div>
    </div>
  );
}
