import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { cn } from "../lib/cn";
import { usePlayerStore } from "../stores/playerStore";
import type { TranscriptSegment } from "../types";
import { currentSegmentIndex } from "./currentSegment";
import { SegmentList } from "./SegmentList";

// sharesRoom: hits are listed above, and the transcript leaves them most of the height.
type Props = { fileId: number; transcriptionStatus: string; sharesRoom?: boolean };

type Transcript = { segments: TranscriptSegment[]; read: number };

// The transcript following the playhead. Folded and following survive a change of file; the
// texts are Hebrew whatever the interface language.
export function TranscriptPanel({ fileId, transcriptionStatus, sharesRoom = false }: Props) {
  const [transcript, setTranscript] = useState<Transcript>({ segments: [], read: 0 });
  const [expanded, setExpanded] = useState(false);
  const [following, setFollowing] = useState(true);
  const { segments } = transcript;
  // Drawn again when the playhead enters or leaves a segment, not at every step it takes.
  const current = usePlayerStore((state) => currentSegmentIndex(segments, state.currentTime));

  // A finished transcription changes the status, which fetches the segments again; an answer
  // overtaken by a newer request is dropped.
  const latestRequest = useRef(0);
  useEffect(() => {
    const request = ++latestRequest.current;
    const take = (answer: TranscriptSegment[]) =>
      request === latestRequest.current && setTranscript({ segments: answer, read: request });
    invoke<TranscriptSegment[]>("get_transcription", { fileId }).then(take, () => take([]));
  }, [fileId, transcriptionStatus]);

  if (segments.length === 0) return null;

  return (
    <div
      data-testid="transcript"
      className={cn(
        "mx-4 my-2 flex min-h-0 flex-col rounded-md border bg-muted/20 text-sm",
        sharesRoom && "max-h-[max(33%,6rem)] shrink-0",
      )}
    >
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
              following ? "border-[#6366f1] bg-[#6366f120] text-[#4f46e5] dark:text-[#a5b4fc]" : "border-current",
            )}
          >
            👁 <bdi dir="rtl">{following ? "עוקב" : "לא עוקב"}</bdi>
          </button>
        )}
      </div>
      {expanded && <SegmentList key={transcript.read} segments={segments} current={current} following={following} />}
    </div>
  );
}
