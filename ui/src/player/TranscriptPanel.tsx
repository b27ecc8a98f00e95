import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { cn } from "../lib/cn";
import { requestPlayerSeek } from "../shell/playerRequests";
import { usePlayerStore } from "../stores/playerStore";
import type { TranscriptSegment } from "../types";
import { currentSegmentIndex } from "./currentSegment";

type Props = { fileId: number; transcriptionStatus: string };

// The transcript following the playhead. Folded and following survive a change of file; the
// texts are Hebrew whatever the interface language.
export function TranscriptPanel({ fileId, transcriptionStatus }: Props) {
  const [segments, setSegments] = useState<TranscriptSegment[]>([]);
  const [expanded, setExpanded] = useState(false);
  const [following, setFollowing] = useState(true);
  const currentTime = usePlayerStore((state) => state.currentTime);
  const rows = useRef<(HTMLDivElement | null)[]>([]);

  // A finished transcription changes the status, which fetches the segments again; an answer
  // overtaken by a newer request is dropped.
  const latestRequest = useRef(0);
  useEffect(() => {
    const request = ++latestRequest.current;
    invoke<TranscriptSegment[]>("get_transcription", { fileId }).then(
      (answer) => request === latestRequest.current && setSegments(answer),
      () => request === latestRequest.current && setSegments([]),
    );
  }, [fileId, transcriptionStatus]);

  const current = currentSegmentIndex(segments, currentTime);

  useEffect(() => {
    if (!following || current === null) return;
    rows.current[current]?.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }, [current, following, expanded]);

  if (segments.length === 0) return null;

  return (
    <div data-testid="transcript" className="mx-4 my-2 flex max-h-[max(33%,6rem)] min-h-0 shrink-0 flex-col rounded-md border bg-muted/20 text-sm">
      <div className="flex shrink-0 items-center gap-2 px-3 py-1.5">
        <button type="button" className="flex-1 text-start font-medium" onClick={() => setExpanded(!expanded)}>
          {expanded ? "▼" : "▶"} <bdi dir="rtl">תמלול</bdi>
        </button>
        {expanded && current !== null && (
          <span className="text-xs text-primary">
            ● {current + 1}/{segments.length}
          </span>
        )}
        {expanded && (
          <button
            type="button"
            onClick={() => setFollowing(!following)}
            className={cn(
              "rounded border px-1.5 text-xs",
              following ? "border-[#6366f1] bg-[#6366f120] text-[#6366f1]" : "border-current",
            )}
          >
            👁 <bdi dir="rtl">{following ? "עוקב" : "לא עוקב"}</bdi>
          </button>
        )}
      </div>
      {expanded && (
        <div className="max-h-52 min-h-0 overflow-y-auto border-t px-2 py-1">
          {segments.map((segment, i) => {
            const highlighted = following && i === current;
            return (
              <div
                key={segment.segment_index}
                ref={(row) => {
                  rows.current[i] = row;
                }}
                aria-current={highlighted}
                dir="auto"
                title={`${segment.start_sec.toFixed(1)}s – ${segment.end_sec.toFixed(1)}s`}
                onClick={() => requestPlayerSeek(segment.start_sec)}
                className={cn(
                  "cursor-pointer rounded-[3px] px-1 py-0.5 transition-colors duration-150",
                  highlighted ? "bg-[#FFF9C4] font-semibold text-[#111]" : "font-normal",
                )}
              >
                {segment.text}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
