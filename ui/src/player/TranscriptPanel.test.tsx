import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { PLAYER_SEEK } from "../shell/playerRequests";
import { usePlayerStore } from "../stores/playerStore";
import { deferred, fake } from "../test/fakeBridge";
import { resetStores } from "../test/stores";
import type { TranscriptSegment } from "../types";
import { TranscriptPanel } from "./TranscriptPanel";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const segment = (segment_index: number, start_sec: number, end_sec: number, text: string): TranscriptSegment => ({
  segment_index,
  start_sec,
  end_sec,
  text,
});
const TWO = [segment(0, 0, 4, "שלום עולם"), segment(1, 5, 9, "מה שלומך")];

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const at = (seconds: number) => act(() => usePlayerStore.getState().setCurrentTime(seconds));
const highlighted = () => screen.queryAllByText(/./, { selector: "[aria-current=true]" }).map((row) => row.textContent);
const scrolled = vi.fn();

let transcripts: Record<number, TranscriptSegment[]>;
beforeEach(() => {
  fake.reset();
  resetStores();
  scrolled.mockClear();
  HTMLElement.prototype.scrollTo = scrolled as unknown as HTMLElement["scrollTo"];
  transcripts = { 1: TWO, 2: [segment(0, 1, 2, "second file")] };
  fake.answer("get_transcription", ({ fileId }) => transcripts[Number(fileId)] ?? []);
});

afterEach(() => {
  delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
});

async function unfolded(fileId = 1, status = "ready") {
  const view = render(<TranscriptPanel fileId={fileId} transcriptionStatus={status} />);
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "▶ תמלול" }));
  return view;
}

test("starts folded, and shows nothing without segments or when they cannot be read", async () => {
  const { container, rerender } = render(<TranscriptPanel fileId={1} transcriptionStatus="ready" />);
  await settle();
  expect(screen.getByRole("button", { name: "▶ תמלול" })).toBeInTheDocument();
  expect(screen.queryByText("שלום עולם")).not.toBeInTheDocument();

  rerender(<TranscriptPanel fileId={3} transcriptionStatus="none" />);
  await settle();
  expect(container).toBeEmptyDOMElement();

  fake.answer("get_transcription", () => {
    throw "DB pool error: timed out";
  });
  rerender(<TranscriptPanel fileId={1} transcriptionStatus="error" />);
  await settle();
  expect(container).toBeEmptyDOMElement();
});

test("a finished transcription fetches again and the panel appears", async () => {
  transcripts[1] = [];
  const { rerender } = render(<TranscriptPanel fileId={1} transcriptionStatus="processing" />);
  await settle();
  expect(screen.queryByText(/תמלול/)).not.toBeInTheDocument();
  transcripts[1] = TWO;
  rerender(<TranscriptPanel fileId={1} transcriptionStatus="ready" />);
  await settle();
  expect(screen.getByRole("button", { name: "▶ תמלול" })).toBeInTheDocument();
});

test("an answer overtaken by a newer request is dropped", async () => {
  const slow = deferred<TranscriptSegment[]>();
  fake.answer("get_transcription", ({ fileId }) => (fileId === 1 ? slow.promise : transcripts[2]));
  const { rerender } = render(<TranscriptPanel fileId={1} transcriptionStatus="ready" />);
  rerender(<TranscriptPanel fileId={2} transcriptionStatus="ready" />);
  await settle();
  slow.resolve(TWO);
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "▶ תמלול" }));
  expect(screen.getByText("second file")).toBeInTheDocument();
  expect(screen.queryByText("שלום עולם")).not.toBeInTheDocument();
});

test.each([
  [3.9, "● 1/2", ["שלום עולם"]],
  [4.5, null, []],
  [5, "● 2/2", ["מה שלומך"]],
  [9, null, []],
])("at %s s the counter reads %s and the current row is marked", async (time, counter, rows) => {
  await unfolded();
  at(time);
  expect(screen.queryByText(/^● /)?.textContent ?? null).toBe(counter);
  expect(highlighted()).toEqual(rows);
});

const drawnRows = () => screen.queryAllByTitle(/s – /);

test("following scrolls the current row into view; switched off, the mark goes and the counter stays", async () => {
  await unfolded();
  // Rows are laid out one line (24 px) high until measured, and the list here has no height:
  // the second row is in view once the list is scrolled to its bottom.
  scrolled.mockClear();
  at(6);
  expect(scrolled).toHaveBeenCalledTimes(1);
  expect(scrolled).toHaveBeenLastCalledWith({ top: 48, behavior: "smooth" });

  fireEvent.click(screen.getByRole("button", { name: "👁 עוקב" }));
  expect(screen.getByRole("button", { name: "👁 לא עוקב" })).toBeInTheDocument();
  at(1);
  expect(scrolled).toHaveBeenCalledTimes(1);
  expect(highlighted()).toEqual([]);
  expect(screen.getByText("● 1/2")).toBeInTheDocument();
});

test("a transcript of 2,000 segments draws only the rows in view, and following brings the current one", async () => {
  transcripts[1] = Array.from({ length: 2000 }, (_, i) => segment(i, 2 * i, 2 * i + 1.5, `segment ${i}`));
  await unfolded();
  expect(drawnRows().length).toBeLessThan(80);
  expect(screen.queryByText("segment 1500")).not.toBeInTheDocument();

  at(3000.5);
  expect(scrolled).toHaveBeenLastCalledWith({ top: 1501 * 24, behavior: "smooth" });
  const list = drawnRows()[0]!.closest(".overflow-y-auto")!;
  fireEvent.scroll(list, { target: { scrollTop: 1501 * 24 } });
  expect(highlighted()).toEqual(["segment 1500"]);
  expect(drawnRows().length).toBeLessThan(80);
  expect(screen.getByText("● 1501/2000")).toBeInTheDocument();
});

test("a click on a row asks the player to seek to its start, and the row shows its times", async () => {
  await unfolded();
  const seeks: number[] = [];
  const onSeek = (event: Event) => seeks.push((event as CustomEvent<{ sec: number }>).detail.sec);
  document.addEventListener(PLAYER_SEEK, onSeek);
  fireEvent.click(screen.getByText("מה שלומך"));
  document.removeEventListener(PLAYER_SEEK, onSeek);
  expect(seeks).toEqual([5]);
  expect(screen.getByText("מה שלומך")).toHaveAttribute("title", "5.0s – 9.0s");
  // Each row takes the direction of its own text, so a sentence's full stop stays at its end.
  expect(screen.getByText("מה שלומך")).toHaveAttribute("dir", "auto");
});

test("folded and following outlive a change of file", async () => {
  const { rerender } = await unfolded();
  fireEvent.click(screen.getByRole("button", { name: "👁 עוקב" }));
  rerender(<TranscriptPanel fileId={2} transcriptionStatus="ready" />);
  await settle();
  expect(screen.getByText("second file")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "👁 לא עוקב" })).toBeInTheDocument();
});
