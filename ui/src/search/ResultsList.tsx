import { useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { cn } from "../lib/cn";
import { useVisibleRows } from "../lib/useVisibleRows";
import { rowTops, visibleRows } from "../lib/visibleRows";
import { formatClock } from "../player/formatClock";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import type { FileRecord, SearchResult } from "../types";
import { formatPercent, groupResults } from "./groupResults";

type Props = { seekToResult: (fileId: number, startSec: number, play: boolean) => void };

// Only the rows in view are drawn: a search may keep thousands of hits, and a page of that many
// buttons takes seconds to lay out. Every row has a fixed height so that the list knows where
// each one is without drawing it.
const HIT_HEIGHT = 30;
const HEADING_HEIGHT = 28;
const EXTRA_ROWS = 10;

// A hit row knows its group's heading, which stays in view while its group fills the top. A
// group of which fewer hits are kept than the search found says how many of how many.
type Heading = { name: string; shown: number; found: number | null };
type Row = { kind: "heading"; heading: Heading } | { kind: "hit"; hit: SearchResult; heading: Heading | null };

function Centred({ children, measure }: { children: string; measure?: (element: HTMLDivElement | null) => void }) {
  return (
    <div ref={measure} className="flex flex-1 items-center justify-center p-6 text-sm text-muted-foreground">
      {children}
    </div>
  );
}

// The groups of hits by file, each under its file's name when the library holds more than one
// file (with one, its name would only repeat the player's, and the count above says the rest).
function listRows(results: SearchResult[], files: readonly FileRecord[], foundInFile: ReadonlyMap<number, number>): Row[] {
  const names = new Map(files.map((file) => [file.id, file.file_name]));
  const rows: Row[] = [];
  for (const { fileId, hits } of groupResults(results)) {
    const found = foundInFile.get(fileId);
    const heading =
      files.length > 1
        ? { name: names.get(fileId) ?? hits[0]!.file_name, shown: hits.length, found: found !== undefined && found > hits.length ? found : null }
        : null;
    if (heading !== null) rows.push({ kind: "heading", heading });
    for (const hit of hits) rows.push({ kind: "hit", hit, heading });
  }
  return rows;
}

// The rows take the list's translations rather than each its own: a search draws dozens of new
// rows in the same turn as its answer, and they need one translation hook, not one each.
function HeadingText({ heading, t }: { heading: Heading; t: TFunction }) {
  return (
    <>
      <bdi>{heading.name}</bdi>
      {heading.found !== null && (
        <span className="font-normal"> · {t("labels.results_shown_of_found", { shown: heading.shown, found: heading.found })}</span>
      )}
    </>
  );
}

function HitRow({ hit, t, onClick }: { hit: SearchResult; t: TFunction; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="group flex h-full w-full items-center gap-2 rounded px-2 text-start text-sm hover:bg-accent"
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
  );
}

// Each search's list is drawn afresh (see ResultsList), so it starts at its first hit; a change
// of the same search's hits, such as a file's removal, leaves the list where it is. The list
// before it left its height in `knownHeight`.
type HitListProps = { results: SearchResult[]; autoPlay: boolean; knownHeight: { current: number } } & Props;

function HitList({ results, autoPlay, knownHeight, seekToResult }: HitListProps) {
  const { t } = useTranslation();
  const files = useFilesStore((state) => state.files);
  const foundInFile = useSearchStore((state) => state.foundInFile);
  const rows = useMemo(() => listRows(results, files, foundInFile), [results, files, foundInFile]);
  const tops = useMemo(() => rowTops(rows.map((row) => (row.kind === "hit" ? HIT_HEIGHT : HEADING_HEIGHT))), [rows]);
  const { scroller, onScroll, scrollTop, start, end } = useVisibleRows(tops, EXTRA_ROWS, knownHeight);

  // The file of the row at the top, once its own heading has scrolled away.
  const top = rows[visibleRows(tops, scrollTop, 1, 0).start];
  const keptHeading = top?.kind === "hit" && scrollTop > 0 ? top.heading : null;

  return (
    <div
      ref={scroller}
      onScroll={onScroll}
      className="min-h-0 flex-1 overflow-y-auto px-2 py-1"
    >
      {keptHeading !== null && (
        <div
          aria-hidden
          dir="auto"
          className="sticky top-0 z-10 truncate bg-background px-2 pt-2 pb-1 text-xs font-semibold text-muted-foreground"
          style={{ height: HEADING_HEIGHT, marginBottom: -HEADING_HEIGHT }}
        >
          <HeadingText heading={keptHeading} t={t} />
        </div>
      )}
      <div className="relative" style={{ height: tops[rows.length] }}>
        {rows.slice(start, end).map((row, i) => (
          <div
            key={start + i}
            className="absolute inset-x-0"
            style={{ top: tops[start + i], height: row.kind === "hit" ? HIT_HEIGHT : HEADING_HEIGHT }}
          >
            {row.kind === "heading" ? (
              <h3 dir="auto" className="truncate px-2 pt-2 pb-1 text-xs font-semibold text-muted-foreground">
                <HeadingText heading={row.heading} t={t} />
              </h3>
            ) : (
              <HitRow hit={row.hit} t={t} onClick={() => seekToResult(row.hit.file_id, row.hit.start_sec, autoPlay)} />
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

// Said above the answer of a query too long to search whole, with what was searched.
function ShortenedQuery({ query }: { query: string }) {
  const { t } = useTranslation();
  return (
    <p role="status" className="border-b px-4 py-1.5 text-xs text-muted-foreground">
      {t("messages.query_shortened")} <bdi dir="auto" className="font-medium">{query}</bdi>
    </p>
  );
}

export function ResultsList({ seekToResult }: Props) {
  const { t } = useTranslation();
  const { results, matchedClasses, totalFound, shortenedQuery, isLoading, hasSearched, latestSearch } = useSearchStore();
  const [autoPlay, setAutoPlay] = useState(true);
  // The height of the last list of hits; before the first, that of the place the first will
  // take, taken while it searches.
  const listHeight = useRef(0);
  const guessListHeight = (element: HTMLDivElement | null) => {
    if (element && listHeight.current === 0) listHeight.current = element.clientHeight;
  };

  if (isLoading) return <Centred measure={guessListHeight}>{t("messages.search_in_progress")}</Centred>;
  if (!hasSearched) return <Centred>{t("search.browse_commands_title")}</Centred>;
  if (results.length === 0)
    return (
      <div className="flex min-h-0 flex-1 flex-col">
        {shortenedQuery !== null && <ShortenedQuery query={shortenedQuery} />}
        <Centred>{t("messages.no_results")}</Centred>
      </div>
    );

  // A search that found more than it keeps says how many of them are shown.
  const count =
    totalFound > results.length
      ? t("labels.results_shown_of_found", { shown: results.length, found: totalFound })
      : `${results.length} ${t("labels.results").toLowerCase()}`;

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {shortenedQuery !== null && <ShortenedQuery query={shortenedQuery} />}
      <div className="flex items-center gap-2 border-b px-4 py-1.5 text-xs">
        <span className="min-w-0 flex-1 truncate text-muted-foreground">
          {count}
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
      <HitList key={latestSearch} results={results} autoPlay={autoPlay} knownHeight={listHeight} seekToResult={seekToResult} />
    </div>
  );
}
