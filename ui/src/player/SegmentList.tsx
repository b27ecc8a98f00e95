import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { cn } from "../lib/cn";
import { useVisibleRows } from "../lib/useVisibleRows";
import { rowTops } from "../lib/visibleRows";
import { requestPlayerSeek } from "../shell/playerRequests";
import type { TranscriptSegment } from "../types";

// Only the rows in view are drawn: a long recording has thousands of segments, and drawing them
// all on every unfolding and every step of the playhead held up the window. A row's height
// depends on how its text wraps, so each row is drawn at a guess of one line and measured once
// drawn; the rows below move with what is measured.
const ROW_HEIGHT_GUESS = 24;
const EXTRA_ROWS = 10;

type RowProps = {
  segment: TranscriptSegment;
  index: number;
  top: number;
  highlighted: boolean;
  observe: (row: HTMLElement) => () => void;
};

const SegmentRow = memo(function SegmentRow({ segment, index, top, highlighted, observe }: RowProps) {
  const ref = useCallback((row: HTMLDivElement | null) => (row ? observe(row) : undefined), [observe]);
  return (
    <div
      ref={ref}
      data-index={index}
      aria-current={highlighted}
      dir="auto"
      title={`${segment.start_sec.toFixed(1)}s – ${segment.end_sec.toFixed(1)}s`}
      onClick={() => requestPlayerSeek(segment.start_sec)}
      style={{ top }}
      className={cn(
        "absolute inset-x-0 cursor-pointer rounded-[3px] px-1 py-0.5 transition-colors duration-150",
        highlighted ? "bg-[#FFF9C4] font-semibold text-[#111]" : "font-normal",
      )}
    >
      {segment.text}
    </div>
  );
});

type Props = { segments: TranscriptSegment[]; current: number | null; following: boolean };

// The unfolded transcript's rows. Drawn anew (and measured anew) for every transcript read.
export function SegmentList({ segments, current, following }: Props) {
  const [heights, setHeights] = useState(() => segments.map(() => ROW_HEIGHT_GUESS));
  const tops = useMemo(() => rowTops(heights), [heights]);
  const { scroller, onScroll, start, end } = useVisibleRows(tops, EXTRA_ROWS);

  // One observer for every drawn row: a row's height is known once it is laid out, and changes
  // when the panel's width makes its text wrap anew.
  const observer = useRef<ResizeObserver | null>(null);
  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const resized = new ResizeObserver((entries) =>
      setHeights((old) => {
        let next: number[] | null = null;
        for (const { target } of entries) {
          const index = Number((target as HTMLElement).dataset.index);
          const height = (target as HTMLElement).offsetHeight;
          if (height > 0 && index < old.length && old[index] !== height) (next ??= [...old])[index] = height;
        }
        return next ?? old;
      }),
    );
    observer.current = resized;
    return () => resized.disconnect();
  }, []);
  const observe = useCallback((row: HTMLElement) => {
    observer.current?.observe(row);
    return () => observer.current?.unobserve(row);
  }, []);

  // While following, the current row is scrolled into view, as little as needed; the tops are
  // read at that moment, so a later measurement does not pull the list back under the user.
  const latestTops = useRef(tops);
  useLayoutEffect(() => {
    latestTops.current = tops;
  }, [tops]);
  useEffect(() => {
    const list = scroller.current;
    if (!following || current === null || !list) return;
    const top = latestTops.current[current]!;
    const bottom = latestTops.current[current + 1]!;
    if (top < list.scrollTop) list.scrollTo({ top, behavior: "smooth" });
    else if (bottom > list.scrollTop + list.clientHeight) list.scrollTo({ top: bottom - list.clientHeight, behavior: "smooth" });
  }, [current, following, scroller]);

  return (
    <div ref={scroller} onScroll={onScroll} className="max-h-52 min-h-0 overflow-y-auto border-t px-2 py-1">
      <div className="relative" style={{ height: tops[segments.length] }}>
        {segments.slice(start, end).map((segment, i) => (
          <SegmentRow
            key={segment.segment_index}
            segment={segment}
            index={start + i}
            top={tops[start + i]!}
            highlighted={following && start + i === current}
            observe={observe}
          />
        ))}
      </div>
    </div>
  );
}
