import { describe, expect, test } from "vitest";
import {
  amountText,
  initialModelsProgress,
  summarize,
  withDownloadEvent,
  withStatus,
  withWorkerReady,
  type ModelDownloadProgress,
  type ModelsProgress,
} from "./modelProgress";

const status = (yamnet: boolean, minilm: boolean, tokenizer: boolean) => ({ yamnet, minilm, tokenizer, whisper: false });
const event = (model: string, progress: number, downloaded_bytes = 0, total_bytes = 0): ModelDownloadProgress => ({
  model,
  progress,
  downloaded_bytes,
  total_bytes,
});
const fold = (...steps: ((state: ModelsProgress) => ModelsProgress)[]) =>
  summarize(steps.reduce((state, step) => step(state), initialModelsProgress()));
const MB = 1_048_576;

describe("summarize", () => {
  test.each([
    ["nothing known", [], { percent: 0, allReady: false }],
    [
      "all three present and loaded",
      [
        (s: ModelsProgress) => withStatus(s, status(true, true, true)),
        (s: ModelsProgress) => withWorkerReady(s, "indexing", true),
        (s: ModelsProgress) => withWorkerReady(s, "embeddings", true),
      ],
      { percent: 100, allReady: true },
    ],
    // A file in place may be an answer that is not the model: only its worker can tell.
    ["all three present, none loaded yet", [(s: ModelsProgress) => withStatus(s, status(true, true, true))], { percent: 99, allReady: false }],
    [
      "the sound-event worker ready, the embeddings not",
      [(s: ModelsProgress) => withStatus(s, status(true, true, true)), (s: ModelsProgress) => withWorkerReady(s, "indexing", true)],
      { percent: 99, allReady: false },
    ],
    ["yamnet present, the others not begun", [(s: ModelsProgress) => withStatus(s, status(true, false, false))], { percent: 33, allReady: false }],
    ["a download of unknown size at half way", [(s: ModelsProgress) => withDownloadEvent(s, event("minilm", 0.5))], { percent: 17, allReady: false }],
    ["the final event of a download", [(s: ModelsProgress) => withDownloadEvent(s, event("tokenizer", 1, MB, MB))], { percent: 33, allReady: false }],
    [
      "every byte received but the file not yet in place",
      [(s: ModelsProgress) => withStatus(s, status(true, false, true)), (s: ModelsProgress) => withDownloadEvent(s, event("minilm", 0.99, 120 * MB, 120 * MB))],
      { percent: 99, allReady: false },
    ],
    [
      "a later status answer that no longer finds a file",
      [(s: ModelsProgress) => withStatus(s, status(true, true, true)), (s: ModelsProgress) => withStatus(s, status(true, false, true))],
      { percent: 66, allReady: false },
    ],
    [
      "events of the transcription model",
      [(s: ModelsProgress) => withDownloadEvent(s, event("whisper", 1, 500 * MB, 500 * MB))],
      { percent: 0, allReady: false, totalBytes: 0 },
    ],
  ])("%s", (_, steps, expected) => {
    expect(fold(...steps)).toMatchObject(expected);
  });
});

describe("amountText", () => {
  test("sums the known sizes of the three models in whole MB", () => {
    const summary = fold(
      (s) => withDownloadEvent(s, event("yamnet", 0.4, 20 * MB, 50 * MB)),
      (s) => withDownloadEvent(s, event("minilm", 0.5, 100.6 * MB, 194 * MB)),
    );
    expect(amountText(summary)).toBe("121 / 244 MB");
  });

  test("shows the percent while no size is known", () => {
    expect(amountText(fold((s) => withDownloadEvent(s, event("minilm", 0.5))))).toBe("17%");
  });
});
