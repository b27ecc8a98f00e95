import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import "../i18n";
import { useFilesStore } from "../stores/filesStore";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import { hit } from "../search/testHits";
import { deferred, fake } from "../test/fakeBridge";
import { changesApplied, fileRecord, resetStores } from "../test/stores";
import { FileList } from "./FileList";
import { TRANSCRIBE_REFUSED } from "./TranscribeRefusedNotice";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const files = () => useFilesStore.getState();
const ids = () => files().files.map((file) => file.id);
const settle = () => act(changesApplied);
const tick = (name: string) => fireEvent.click(screen.getByRole("checkbox", { name }));
const selectAll = () => screen.getByRole("checkbox", { name: "סמן הכל" }) as HTMLInputElement;
const bulk = (title: string) => fireEvent.click(screen.getByRole("button", { name: title }));

let onOpenSearch: ReturnType<typeof vi.fn>;
// The back end knows only the files it was given; anything else is refused with its text.
let known: Set<number>;

beforeEach(() => {
  fake.reset();
  resetStores();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  known = new Set([1, 2, 3]);
  const refuseUnknown = (id: unknown) => {
    if (!known.has(Number(id))) throw `File not found: ${id}`;
    return null;
  };
  fake.answer("remove_file", ({ id }) => refuseUnknown(id));
  fake.answer("transcribe_file", ({ fileId }) => refuseUnknown(fileId));
  files().setFiles([
    fileRecord(3, { transcription_language: "en", duration_sec: 125.9 }),
    fileRecord(2),
    fileRecord(1, { indexing_status: "processing", indexing_progress: 0.5 }),
  ]);
  files().setCurrentFile(2);
  onOpenSearch = vi.fn();
  render(<FileList onOpenSearch={onOpenSearch} />);
});

test("lists every file with its name, duration and badge, the current one marked", () => {
  expect(screen.getByText("Files (3)")).toBeInTheDocument();
  const rows = screen.getAllByRole("row");
  expect(rows.map((row) => row.getAttribute("aria-current"))).toEqual(["false", "true", "false"]);
  // The duration keeps its units in order, and the Hebrew badge reads right to left, in either
  // interface direction.
  expect(within(rows[0]!).getByText("2m 5s").tagName).toBe("BDI");
  expect(within(rows[2]!).getByText(/ניתוח קול 50%/).closest("bdi")).toHaveAttribute("dir", "rtl");
  expect(screen.getByText("סמן הכל")).toHaveAttribute("dir", "rtl");

  fireEvent.click(screen.getByText("take 3.wav"));
  expect(files().currentFileId).toBe(3);
});

test("the list is one Tab stop: arrows move from the current file, Enter opens, Space ticks", () => {
  const list = screen.getByRole("grid", { name: "Files" });
  expect(list.tabIndex).toBe(0);
  for (const row of screen.getAllByRole("row")) {
    const controls = [...row.querySelectorAll<HTMLElement>("input, button")];
    expect(controls.map((control) => control.tabIndex)).toEqual([-1, -1]);
  }
  const key = (key: string) => fireEvent.keyDown(list, { key });
  const active = () => list.getAttribute("aria-activedescendant");

  act(() => list.focus());
  expect(active()).toBe("file-row-2");
  key("ArrowDown");
  expect(active()).toBe("file-row-1");
  key("ArrowDown");
  expect(active()).toBe("file-row-1");
  key("Enter");
  expect(files().currentFileId).toBe(1);

  key("Home");
  key("ArrowUp");
  expect(active()).toBe("file-row-3");
  const space = new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true, cancelable: true });
  act(() => void list.dispatchEvent(space));
  // Prevented, so that the page's Space shortcut leaves the player alone.
  expect(space.defaultPrevented).toBe(true);
  expect(screen.getByRole("checkbox", { name: "take 3.wav" })).toBeChecked();
  expect(files().currentFileId).toBe(1);
});

test("the header box is empty, half-ticked or ticked with the selection, and selects or clears all", () => {
  const state = () => [selectAll().checked, selectAll().indeterminate];
  expect(state()).toEqual([false, false]);
  tick("take 2.wav");
  expect(state()).toEqual([false, true]);
  expect(files().currentFileId).toBe(2);
  expect(screen.getByText("1 נבחרו")).toBeInTheDocument();

  fireEvent.click(selectAll());
  expect(state()).toEqual([true, false]);
  expect(screen.getByText("3 נבחרו")).toBeInTheDocument();
  fireEvent.click(selectAll());
  expect(state()).toEqual([false, false]);
  expect(screen.queryByText(/נבחרו/)).not.toBeInTheDocument();
});

describe("delete selected", () => {
  test("removes every selected file and the current file with them", async () => {
    fireEvent.click(selectAll());
    bulk("מחק נבחרים");
    await settle();
    expect(ids()).toEqual([]);
    expect(files().currentFileId).toBeNull();
    expect(fake.calls("remove_file")).toEqual([{ id: 3 }, { id: 2 }, { id: 1 }]);
  });

  test("each file leaves as its removal lands, and the delete cannot start again until the last one", async () => {
    const answers = new Map([3, 2, 1].map((id) => [id, deferred<null>()]));
    fake.answer("remove_file", ({ id }) => answers.get(Number(id))!.promise);
    fireEvent.click(selectAll());
    bulk("מחק נבחרים");
    await act(async () => answers.get(3)!.resolve(null));
    await settle();
    expect(ids()).toEqual([2, 1]);
    expect(screen.getByText("2 נבחרו")).toBeInTheDocument();
    bulk("מחק נבחרים");
    expect(fake.calls("remove_file")).toHaveLength(3);

    await act(async () => {
      answers.get(2)!.resolve(null);
      answers.get(1)!.resolve(null);
    });
    await settle();
    expect(ids()).toEqual([]);
  });

  test("drops the removed files even when another fails, names the failure and keeps it selected", async () => {
    known.delete(3);
    tick("take 3.wav");
    tick("take 2.wav");
    bulk("מחק נבחרים");
    await settle();
    expect(ids()).toEqual([3, 1]);
    expect(files().currentFileId).toBeNull();
    expect(screen.getByRole("alert")).toHaveTextContent('לא ניתן למחוק: "\u2068take 3.wav\u2069": File not found: 3');
    expect(screen.getByText("1 נבחרו")).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "take 3.wav" })).toBeChecked();
  });
});

describe("transcribe selected", () => {
  test("asks in each file's language, or Hebrew, marks the taken ones pending, and tells nothing when one was taken", async () => {
    known.delete(3);
    tick("take 3.wav");
    tick("take 2.wav");
    bulk("תמלל נבחרים");
    await settle();
    expect(fake.calls("transcribe_file")).toEqual([
      { fileId: 3, language: "en" },
      { fileId: 2, language: "he" },
    ]);
    expect(files().files.map((file) => file.transcription_status)).toEqual(["none", "pending", "none"]);
    expect(console.warn).toHaveBeenCalledWith("transcribe_file failed", 3, "File not found: 3");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.queryByText(/נבחרו/)).not.toBeInTheDocument();
  });

  test("when none is taken a notice stops the work until dismissed, with the back end's reasons beneath", async () => {
    known.clear();
    tick("take 3.wav");
    tick("take 1.wav");
    bulk("תמלל נבחרים");
    await settle();
    const notice = screen.getByRole("dialog", { name: TRANSCRIBE_REFUSED });
    expect(within(notice).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "\u2068take 3.wav\u2069: File not found: 3",
      "\u2068take 1.wav\u2069: File not found: 1",
    ]);
    expect(document.activeElement).toBe(within(notice).getByRole("button", { name: "אישור" }));
    fireEvent.click(within(notice).getByRole("button", { name: "אישור" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});

test("search in selected opens the search with the ids in the order they were ticked", () => {
  tick("take 1.wav");
  tick("take 3.wav");
  bulk("חפש בנבחרים");
  expect(onOpenSearch).toHaveBeenCalledWith([1, 3]);
  expect(screen.queryByText(/נבחרו/)).not.toBeInTheDocument();
});

test("a row's remove takes the file away without making it current, and a refusal changes nothing", async () => {
  const removeButtons = () => screen.getAllByRole("button", { name: "Remove" });
  fireEvent.click(removeButtons()[2]!);
  await settle();
  expect(ids()).toEqual([3, 2]);
  expect(files().currentFileId).toBe(2);

  known.delete(2);
  fireEvent.click(removeButtons()[1]!);
  await settle();
  expect(ids()).toEqual([3, 2]);
  expect(screen.queryByRole("alert")).not.toBeInTheDocument();
});

test("a file removed by its row leaves the selection, the queue, the status errors and the search hits", async () => {
  tick("take 1.wav");
  tick("take 2.wav");
  useQueueStore.getState().addToQueue(1);
  useQueueStore.getState().setError(1, "decode failed");
  useSearchStore.getState().setResults([hit(1, 4), hit(3, 7)]);

  fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[2]!);
  await settle();
  expect(screen.getByText("1 נבחרו")).toBeInTheDocument();
  expect(useQueueStore.getState()).toMatchObject({ queue: [], progress: {}, errors: {} });
  expect(useSearchStore.getState().results.map((hit) => hit.file_id)).toEqual([3]);

  // What is still ticked is what a bulk action reaches: the gone file is not asked for.
  bulk("תמלל נבחרים");
  await settle();
  expect(fake.calls("transcribe_file")).toEqual([{ fileId: 2, language: "he" }]);
  expect(screen.queryByRole("alert")).not.toBeInTheDocument();
});

test("a file gone from the list by any means is no longer counted as selected", () => {
  tick("take 3.wav");
  act(() => files().setFiles([fileRecord(2), fileRecord(1)]));
  expect(screen.queryByText(/נבחרו/)).not.toBeInTheDocument();
  expect(selectAll().checked).toBe(false);
  expect(selectAll().indeterminate).toBe(false);
});

test("the sidebar's add queues the chosen files without changing the current one, and only logs failures", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  fake.answer("plugin:dialog|open", () => ["/audio/new.wav", "/audio/bad.txt"]);
  fake.answer("queue_file", ({ path }) => {
    if (path === "/audio/bad.txt") throw "Unsupported audio format: /audio/bad.txt";
    return fileRecord(7, { indexing_status: "pending" });
  });
  fireEvent.click(screen.getByRole("button", { name: "+ Add Files" }));
  await settle();
  expect(ids()).toEqual([7, 3, 2, 1]);
  expect(useQueueStore.getState().queue).toEqual([7]);
  expect(files().currentFileId).toBe(2);
  expect(error).toHaveBeenCalled();
  expect(screen.queryByRole("alert")).not.toBeInTheDocument();
});

test("a library of thousands draws only the rows in view; select all still takes every file, and a scrolled-to row is made current", () => {
  act(() => files().setFiles(Array.from({ length: 2000 }, (_, i) => fileRecord(2000 - i))));
  expect(screen.getByText("Files (2000)")).toBeInTheDocument();
  const drawn = () => screen.getAllByRole("row");
  expect(drawn().length).toBeGreaterThan(10);
  expect(drawn().length).toBeLessThan(60);
  expect(drawn()[0]).toHaveTextContent("take 2000.wav");

  // Rows are 56 px high: scrolled to the 1,500th row from the top.
  fireEvent.scroll(drawn()[0]!.closest(".overflow-y-auto")!, { target: { scrollTop: 1500 * 56 } });
  expect(drawn().length).toBeLessThan(60);
  expect(screen.queryByText("take 2000.wav")).not.toBeInTheDocument();
  fireEvent.click(screen.getByText("take 500.wav"));
  expect(files().currentFileId).toBe(500);

  fireEvent.click(selectAll());
  expect(screen.getByText("2000 נבחרו")).toBeInTheDocument();
});
