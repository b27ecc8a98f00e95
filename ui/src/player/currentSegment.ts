import type { TranscriptSegment } from "../types";

// The segment under the playhead: none between segments, before the first or after the last.
export function currentSegmentIndex(segments: TranscriptSegment[], time: number): number | null {
  const at = segments.findIndex((segment) => segment.start_sec <= time && time < segment.end_sec);
  return at < 0 ? null : at;
}
