import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { deferred, fake } from "../test/fakeBridge";
import { changesApplied, fileRecord, resetStores } from "../test/stores";
import "../i18n";
import { AUDIO_EXTENSIONS } from "./addPaths";
import { DropZone } from "./DropZone";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const files = () => useFilesStore.getState();
const ids = () => files().files.map((file) => file.id);
const settle = () => act(changesApplied);
const drag = (event: object) => act(() => fake.emit("window-drag", event));
const drop = async (paths: string[]) => {
  drag({ type: "drop", paths, position: { x: 1, y: 1 } });
  await settle();
};

// The back end takes anything under /audio/ and refuses the rest with its own text.
let nextId: number;
beforeEach(() => {
  fake.reset();
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
  nextId = 10;
  fake.answer("queue_file", ({ path }) => {
    const name = String(path).split("/").pop()!;
    if (!String(path).startsWith("/audio/")) throw `Unsupported audio format: ${name}`;
    return fileRecord(nextId++, { file_path: String(path), file_name: name, indexing_status: "pending" });
  });
});

const zone = () =>
  render(
    <DropZone>
      <p>the main column</p>
    </DropZone>,
  );

describe("an empty library", () => {
  test("shows the empty-library screen, and the column once a file is in", async () => {
    zone();
    await settle();
    expect(screen.getByText("📁")).toBeInTheDocument();
    expect(screen.getByText("Supports: WAV, MP3, M4A, OGG, FLAC, WMA, AAC, AIFF, AMR")).toBeInTheDocument();
    expect(screen.queryByText("the main column")).not.toBeInTheDocument();

    await drop(["/audio/a.wav"]);
    expect(screen.getByText("the main column")).toBeInTheDocument();
  });

  test("makes the first dropped file current at once and the last one added at the end", async () => {
    zone();
    await settle();
    const madeCurrent: (number | null)[] = [];
    const unsubscribe = useFilesStore.subscribe((state, before) => {
      if (state.currentFileId !== before.currentFileId) madeCurrent.push(state.currentFileId);
    });
    await drop(["/audio/a.wav", "/audio/b.wav", "/audio/c.wav", "/elsewhere/notes.txt"]);
    unsubscribe();
    expect(ids()).toEqual([12, 11, 10]);
    // Not the file between: each made current would load the player and the transcript.
    expect(madeCurrent).toEqual([10, 12]);
    expect(useQueueStore.getState().queue).toEqual([10, 11, 12]);
  });

  test("a file the user opens during the drop stays current at its end", async () => {
    zone();
    await settle();
    const third = deferred<unknown>();
    fake.answer("queue_file", ({ path }) =>
      path === "/audio/c.wav" ? third.promise : fileRecord(nextId++, { file_name: String(path), indexing_status: "pending" }),
    );
    drag({ type: "drop", paths: ["/audio/a.wav", "/audio/b.wav", "/audio/c.wav"], position: { x: 1, y: 1 } });
    await settle();
    expect(files().currentFileId).toBe(10);
    act(() => files().setCurrentFile(11));
    third.resolve(fileRecord(12, { indexing_status: "pending" }));
    await settle();
    expect(ids()).toEqual([12, 11, 10]);
    expect(files().currentFileId).toBe(11);
  });

  test("the dialog adds what was chosen, with the audio filter, and a cancel does nothing", async () => {
    zone();
    await settle();
    const choice = deferred<string[] | null>();
    fake.answer("plugin:dialog|open", () => choice.promise);
    fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
    expect(fake.calls("plugin:dialog|open")).toEqual([
      { multiple: true, filters: [{ name: "Audio Files", extensions: AUDIO_EXTENSIONS }] },
    ]);
    choice.resolve(null);
    await settle();
    expect(fake.calls("queue_file")).toEqual([]);

    fake.answer("plugin:dialog|open", () => "/audio/one.flac");
    fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
    await settle();
    expect(ids()).toEqual([10]);
  });

  test("the button reads as busy while files are being added", async () => {
    zone();
    await settle();
    const answer = deferred<unknown>();
    fake.answer("queue_file", () => answer.promise);
    fake.answer("plugin:dialog|open", () => ["/audio/a.wav"]);
    fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
    await settle();
    expect(screen.getByRole("button", { name: "Searching..." })).toBeDisabled();
    answer.resolve(fileRecord(3));
    await settle();
    expect(screen.queryByText("📁")).not.toBeInTheDocument();
  });
});

// A file on a network share that stopped answering: the back end answers only once it gives
// the file up, and the rest of the drop must not wait for that.
test("a file whose add does not answer holds up none of the rest of its drop", async () => {
  const stuck = deferred<unknown>();
  fake.answer("queue_file", ({ path }) =>
    path === "/share/stuck.wav"
      ? stuck.promise
      : fileRecord(nextId++, { file_path: String(path), file_name: "f", indexing_status: "pending" }),
  );
  zone();
  await settle();
  await drop(["/share/stuck.wav", "/audio/a.wav", "/audio/b.wav"]);
  expect(ids()).toEqual([11, 10]);
  expect(useQueueStore.getState().queue).toEqual([10, 11]);

  stuck.reject("The file gave no data for 20 seconds");
  await settle();
  expect(console.error).toHaveBeenCalledWith("queue_file failed", "/share/stuck.wav", "The file gave no data for 20 seconds");
  expect(ids()).toEqual([11, 10]);
});

test("a drop on a library with files adds them and keeps the current file", async () => {
  files().setFiles([fileRecord(1)]);
  files().setCurrentFile(1);
  zone();
  await settle();
  await drop(["/audio/a.wav", "/audio/b.wav"]);
  expect(ids()).toEqual([11, 10, 1]);
  expect(files().currentFileId).toBe(1);
});

test("a file added again keeps what its stored row says, not the defaults queue_file answers with", async () => {
  const transcribed = fileRecord(1, { transcription_status: "ready", transcription_language: "en" });
  files().setFiles([transcribed, fileRecord(2, { transcription_status: "ready" })]);
  zone();
  await settle();
  fake.answer("queue_file", ({ path }) =>
    path === "/audio/take 1.wav" ? fileRecord(1, { indexing_status: "pending", transcription_status: "none" }) : fileRecord(2),
  );
  // The content at take 2's path changed: the back end dropped its transcript.
  fake.answer("get_files", () => [transcribed, fileRecord(2, { transcription_status: "none" })]);
  await drop(["/audio/take 1.wav", "/audio/take 2.wav"]);
  expect(files().files.map((file) => [file.id, file.transcription_status, file.transcription_language])).toEqual([
    [1, "ready", "en"],
    [2, "none", null],
  ]);
  expect(useQueueStore.getState().queue).toEqual([1, 2]);
});

// On a busy machine a short file can be indexed before the answer to its queue_file reaches the
// page: its events then found no file to change, and the answer put it in the queue for good.
test("a file indexed before its answer arrived is taken as its stored row says, and leaves the queue", async () => {
  files().setFiles([fileRecord(1)]);
  zone();
  await settle();
  fake.answer("get_files", () => [
    fileRecord(12, { indexing_status: "processing", indexing_progress: 0.5 }),
    fileRecord(11, { indexing_status: "error" }),
    fileRecord(10),
    fileRecord(1),
  ]);
  await drop(["/audio/a.wav", "/audio/b.wav", "/audio/c.wav"]);
  expect(files().files.map((file) => [file.id, file.indexing_status])).toEqual([
    [12, "pending"],
    [11, "error"],
    [10, "ready"],
    [1, "ready"],
  ]);
  // The file still under way keeps its place: its own events come after its answer.
  expect(useQueueStore.getState().queue).toEqual([12]);
});

test("failures name the file and the back end's reason, the last one wins, and a click dismisses it", async () => {
  files().setFiles([fileRecord(1)]);
  zone();
  await settle();
  await drop(["/home/me/folder", "/audio/a.wav", "C:\\Users\\me\\notes.txt"]);
  expect(ids()).toEqual([10, 1]);
  const notice = screen.getByRole("alert");
  expect(notice).toHaveTextContent(/^\u2068notes\.txt\u2069: Unsupported audio format: C:\\Users\\me\\notes\.txt$/);
  expect(console.error).toHaveBeenCalledWith("queue_file failed", "/home/me/folder", "Unsupported audio format: folder");

  fireEvent.click(notice);
  expect(screen.queryByRole("alert")).not.toBeInTheDocument();
});

test("a drag shows the veil until it leaves or drops; a new drop clears the old notice", async () => {
  files().setFiles([fileRecord(1)]);
  zone();
  await settle();
  await drop(["/elsewhere/x.txt"]);
  expect(screen.getByRole("alert")).toBeInTheDocument();

  drag({ type: "enter", paths: ["/audio/a.wav"], position: { x: 0, y: 0 } });
  expect(screen.getByText("🎵")).toBeInTheDocument();
  drag({ type: "over", position: { x: 5, y: 5 } });
  expect(screen.getByText("🎵")).toBeInTheDocument();
  drag({ type: "leave" });
  expect(screen.queryByText("🎵")).not.toBeInTheDocument();

  drag({ type: "enter", paths: ["/audio/a.wav"], position: { x: 0, y: 0 } });
  await drop(["/audio/a.wav"]);
  expect(screen.queryByText("🎵")).not.toBeInTheDocument();
  expect(screen.queryByRole("alert")).not.toBeInTheDocument();
});

test("stops hearing the window's drags when it goes away", async () => {
  const { unmount } = zone();
  await settle();
  expect(fake.listened()).toEqual(["window-drag"]);
  unmount();
  expect(fake.listened()).toEqual([]);
});
