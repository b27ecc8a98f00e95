import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { App } from "./App";
import { i18n } from "./i18n";
import { FIRST_RUN_TIMEOUT_MS } from "./shell/firstRun";
import { PLAYER_TOGGLE } from "./shell/playerRequests";
import { CHANGE_BATCH_MS } from "./stores/changeBatch";
import { useFilesStore } from "./stores/filesStore";
import { useQueueStore } from "./stores/queueStore";
import { useSearchStore } from "./stores/searchStore";
import { hit } from "./search/testHits";
import { deferred, fake } from "./test/fakeBridge";
import { fakeColorScheme } from "./test/matchMedia";
import { fileRecord, resetStores } from "./test/stores";
import { sounds } from "./player/fakeAudio";
import { usePlayerStore } from "./stores/playerStore";
import type { FileRecord } from "./types";

vi.mock("./bridge", () => import("./test/fakeBridge"));
vi.mock("./player/createAudio", () => import("./player/fakeAudio"));

let firstRun: ReturnType<typeof deferred<string | null>>;
let system: ReturnType<typeof fakeColorScheme>;
let library: FileRecord[];

// Lets the answers that are already due reach the page, and the page draw itself again.
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const cover = () => screen.queryByText("Loading…");

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  resetStores();
  system = fakeColorScheme(false);
  firstRun = deferred<string | null>();
  library = [fileRecord(8), fileRecord(5)];
  fake.answer("get_setting", ({ key }) => (key === "first_run_completed" ? firstRun.promise : "dark"));
  fake.answer("get_files", () => library);
});

afterEach(() => {
  vi.useRealTimers();
  document.documentElement.classList.remove("dark");
});

describe("the loading cover", () => {
  test("gives way as soon as the first-run answer comes, to a main view with nothing open over it", async () => {
    render(<App />);
    expect(cover()).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS - 100));
    expect(cover()).toBeInTheDocument();
    firstRun.resolve("true");
    await settle();
    expect(cover()).not.toBeInTheDocument();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.queryByText("Choose a search command")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Type your query in any language...")).toHaveValue("");
  });

  test("gives way when the answer is late", async () => {
    render(<App />);
    await act(() => vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS));
    expect(cover()).not.toBeInTheDocument();
  });

  test("covers a main layout that is already at work", async () => {
    render(<App />);
    await settle();
    expect(cover()).toBeInTheDocument();
    expect(useFilesStore.getState().files).toEqual(library);
    expect(fake.listened()).toContain("indexing-progress");
  });
});

test("at start the library is loaded, the newest file shown, and the stored theme applied", async () => {
  render(<App />);
  await settle();
  expect(useFilesStore.getState().currentFileId).toBe(8);
  expect(document.documentElement).toHaveClass("dark");
  expect(fake.calls("get_setting")).toEqual([{ key: "first_run_completed" }, { key: "theme" }]);
});

test("the events of the back end reach the stores while the page is shown, and not after", async () => {
  const { unmount } = render(<App />);
  await settle();
  fake.emit("indexing-started", 5);
  await act(() => vi.advanceTimersByTimeAsync(CHANGE_BATCH_MS));
  expect(useFilesStore.getState().files[1]).toMatchObject({ indexing_status: "processing" });

  unmount();
  expect(fake.listened()).toEqual([]);
  expect(system.listenerCount()).toBe(0);
});

test("Space toggles playback while App is shown", async () => {
  const toggle = vi.fn();
  document.addEventListener(PLAYER_TOGGLE, toggle);
  const { unmount } = render(<App />);
  await settle();
  const space = () => window.dispatchEvent(new KeyboardEvent("keydown", { code: "Space", cancelable: true }));
  space();
  expect(toggle).toHaveBeenCalledTimes(1);
  unmount();
  space();
  expect(toggle).toHaveBeenCalledTimes(1);
  document.removeEventListener(PLAYER_TOGGLE, toggle);
});

test("another current file empties the search results", async () => {
  render(<App />);
  await settle();
  const search = useSearchStore.getState();
  search.setResults([
    {
      file_id: 8,
      file_name: "take 8.wav",
      start_sec: 3,
      end_sec: 4,
      category: "Dog",
      confidence: 0.5,
      result_type: "approximate",
      command_id: "free_text",
      command_name: "dog",
    },
  ]);
  search.setHasSearched(true);

  act(() => useFilesStore.getState().setCurrentFile(5));
  expect(useSearchStore.getState()).toMatchObject({ results: [], hasSearched: false });
});

test("the two corner buttons carry their tooltips in the interface language", async () => {
  render(<App />);
  await settle();
  const debugLogs = () => screen.getByText("📤").closest("button");
  const settings = () => screen.getByText("⚙").closest("button");
  expect(debugLogs()).toHaveAttribute("title", "Send Logs to Support");
  expect(settings()).toHaveAttribute("title", "Settings");

  try {
    await act(() => i18n.changeLanguage("he"));
    expect(debugLogs()).toHaveAttribute("title", "שליחת לוגים לתמיכה");
    expect(settings()).toHaveAttribute("title", "הגדרות");
  } finally {
    await act(() => i18n.changeLanguage("en"));
  }
});

test("an empty library shows the empty-library screen and no sidebar; a file brings both the list and its column", async () => {
  library = [];
  render(<App />);
  await settle();
  expect(screen.getByText("📁")).toBeInTheDocument();
  expect(screen.queryByText(/^Files/)).not.toBeInTheDocument();

  act(() => useFilesStore.getState().setFiles([fileRecord(3)]));
  expect(screen.getByText("Files (1)")).toBeInTheDocument();
  expect(screen.queryByText("📁")).not.toBeInTheDocument();
});

test("a hit in another file makes it current, empties the results and the query, and its player starts at the hit", async () => {
  fake.answer("free_text_search", () => ({
    results: [{ file_id: 5, file_name: "take 5.wav", start_sec: 12, end_sec: 14, category: "שלום עולם", confidence: 1,
      result_type: "exact", command_id: "transcription", command_name: "שלום" }],
    matched_classes: [],
    total_found: 1,
  }));
  render(<App />);
  await settle();
  fireEvent.change(screen.getByPlaceholderText("Type your query in any language..."), { target: { value: "שלום" } });
  fireEvent.click(screen.getByRole("button", { name: "Search" }));
  await settle();
  fireEvent.click(screen.getByText("0:12"));
  await settle();

  expect(useFilesStore.getState().currentFileId).toBe(5);
  expect(screen.getByText("Choose a search command")).toBeInTheDocument();
  expect(screen.getByPlaceholderText("Type your query in any language...")).toHaveValue("");
  act(() => sounds.at(-1)!.loaded(60));
  expect(usePlayerStore.getState()).toMatchObject({ currentTime: 11, isPlaying: true, seekTarget: null });
});

describe("the first run and the modal views", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.answer("check_models_status", () => ({ yamnet: true, minilm: true, tokenizer: true, whisper: false }));
    fake.answer("model_workers_status", () => ({
      indexing: { ready: true, error: null },
      embeddings: { ready: true, error: null },
    }));
    fake.answer("set_setting", () => null);
  });

  afterEach(() => vi.restoreAllMocks());

  const welcome = () => screen.queryByText("Welcome to Sorvane! 🎧");
  const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

  test("a first run not yet done shows the wizard over the main layout until it completes", async () => {
    render(<App />);
    firstRun.resolve(null);
    await settle();
    expect(welcome()).toBeInTheDocument();
    // What the wizard covers can be neither focused nor pressed.
    const content = screen.getByTestId("window-content");
    expect(content).toHaveAttribute("inert");
    press("Continue");
    press("Continue");
    await settle();
    press("Continue");
    press("Get Started");
    await settle();
    expect(welcome()).not.toBeInTheDocument();
    expect(content).not.toHaveAttribute("inert");
    expect(fake.calls("set_setting")).toEqual([{ key: "first_run_completed", value: "true" }]);
  });

  test.each([
    ["that succeeded brings back the wizard", () => null, true],
    ["that failed leaves the settings open", () => {
      throw "database is locked";
    }, false],
  ])("a factory reset %s", async (_, reset, wizard) => {
    fake.answer("factory_reset", () => {
      const answer = reset();
      library = [];
      return answer;
    });
    render(<App />);
    firstRun.resolve("true");
    await settle();
    act(() => {
      useQueueStore.getState().addToQueue(8);
      useQueueStore.getState().setError(5, "decode failed");
      useSearchStore.getState().setResults([hit(8, 3)]);
      useSearchStore.getState().setHasSearched(true);
    });
    press("Settings");
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Privacy" }));
    press("Factory reset");
    press("Yes, reset everything");
    await settle();
    expect(!!welcome()).toBe(wizard);
    expect(!!screen.queryByRole("dialog", { name: "Settings" })).toBe(!wizard);
    // Only a reset that happened empties what the page shows of the library.
    expect(useFilesStore.getState()).toMatchObject(wizard ? { files: [], currentFileId: null } : { currentFileId: 8 });
    expect(useFilesStore.getState().files).toHaveLength(wizard ? 0 : 2);
    expect(useQueueStore.getState()).toMatchObject(
      wizard ? { queue: [], errors: {} } : { queue: [8], errors: { 5: "decode failed" } },
    );
    expect(useSearchStore.getState().results).toHaveLength(wizard ? 0 : 1);
    expect(!!screen.queryByText("Files (2)")).toBe(!wizard);
  });

  test("the corner buttons open the settings and the debug-log dialog, ✕ or Escape closes each, and what they cover is inert", async () => {
    render(<App />);
    firstRun.resolve("true");
    await settle();
    const content = screen.getByTestId("window-content");
    press("Settings");
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeInTheDocument();
    expect(content).toHaveAttribute("inert");
    press("✕");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(content).not.toHaveAttribute("inert");
    for (const [opener, dialog] of [
      ["Settings", "Settings"],
      ["Send Logs to Support", "Send Logs to Support"],
      ["Browse Commands", "Choose a search command"],
    ]) {
      press(opener!);
      expect(screen.getByRole("dialog", { name: dialog })).toBeInTheDocument();
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    }
  });
});
