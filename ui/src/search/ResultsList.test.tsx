import { act, fireEvent, render, screen, within } from "@testing-library/react";
import i18next from "i18next";
import { beforeEach, expect, test, vi } from "vitest";
import "../i18n";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import { fileRecord, resetStores } from "../test/stores";
import { ResultsList } from "./ResultsList";
import { hit } from "./testHits";

const search = () => useSearchStore.getState();
const seekToResult = vi.fn();
const rows = () => screen.getAllByRole("button").filter((button) => button.textContent?.includes("%"));

beforeEach(() => {
  resetStores();
  seekToResult.mockClear();
  useFilesStore.getState().setFiles([fileRecord(3, { file_name: "morning.wav" }), fileRecord(7), fileRecord(12)]);
});

const searched = (results = [hit(7, 30), hit(3, 50, { result_type: "exact", command_name: "hello", category: "hello there", confidence: 0.125 }), hit(12, 3725)], classes: string[] = []) =>
  act(() => {
    search().setResults(results);
    search().setMatchedClasses(classes);
    search().setHasSearched(true);
  });

test.each([
  ["before any search", () => {}, "Choose a search command"],
  ["while searching", () => search().setLoading(true), "Searching..."],
  ["after a search without hits", () => search().setHasSearched(true), "No matches found"],
])("%s it says so", (_, state, text) => {
  act(state);
  render(<ResultsList seekToResult={seekToResult} />);
  expect(screen.getByText(text)).toBeInTheDocument();
});

test("hits are grouped by file in id order, each with clock, name, category, badge and percent", () => {
  render(<ResultsList seekToResult={seekToResult} />);
  searched(undefined, ["Dog", "Bark"]);
  expect(screen.getByText("3 results")).toBeInTheDocument();
  expect(screen.getByText("· Dog • Bark")).toBeInTheDocument();
  expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(["morning.wav", "take 7.wav", "take 12.wav"]);
  // A file's name takes its own direction, so a Hebrew name does not read "wav.001".
  screen.getAllByRole("heading").forEach((heading) => expect(heading).toHaveAttribute("dir", "auto"));
  const [first, second, third] = rows();
  expect([...first!.children].map((part) => part.textContent)).toEqual(["0:50", "hello", "hello there", "exact", "13%"]);
  expect(within(second!).getByText("~ approximate")).toBeInTheDocument();
  expect(within(third!).getByText("1:02:05")).toBeInTheDocument();
});

test("with one file in the library the groups have no heading; a file gone from it is named by its hit", () => {
  act(() => useFilesStore.getState().setFiles([fileRecord(3)]));
  render(<ResultsList seekToResult={seekToResult} />);
  searched([hit(3, 1)]);
  expect(screen.queryByRole("heading")).not.toBeInTheDocument();

  act(() => useFilesStore.getState().setFiles([fileRecord(3), fileRecord(4)]));
  searched([hit(9, 1, { file_name: "gone.wav" })]);
  expect(screen.getByRole("heading")).toHaveTextContent("gone.wav");
});

test("a click seeks to the hit, playing while Auto Play is on", () => {
  render(<ResultsList seekToResult={seekToResult} />);
  searched();
  fireEvent.click(rows()[0]!);
  expect(seekToResult).toHaveBeenLastCalledWith(3, 50, true);

  fireEvent.click(screen.getByRole("button", { name: "▶ Auto Play" }));
  expect(screen.getByRole("button", { name: "◼ Auto Play" })).toBeInTheDocument();
  fireEvent.click(rows()[1]!);
  expect(seekToResult).toHaveBeenLastCalledWith(7, 30, false);
});

test("a search that found more than it keeps says how many of how many, in the interface's language", async () => {
  render(<ResultsList seekToResult={seekToResult} />);
  searched();
  act(() => search().setTotalFound(3));
  expect(screen.getByText("3 results")).toBeInTheDocument();
  act(() => search().setTotalFound(459974));
  expect(screen.getByText("3 shown of 459974 found")).toBeInTheDocument();
  await act(() => i18next.changeLanguage("he"));
  expect(screen.getByText("מוצגות 3 מתוך 459974 שנמצאו")).toBeInTheDocument();
  await act(() => i18next.changeLanguage("en"));
});

test("a long list draws only the rows in view, grouped by file, and a row scrolled to seeks to its hit", () => {
  const many = [
    ...Array.from({ length: 3000 }, (_, i) => hit(12, i)),
    ...Array.from({ length: 2000 }, (_, i) => hit(3, i, { command_name: `hit ${i}` })),
  ];
  render(<ResultsList seekToResult={seekToResult} />);
  searched(many);
  expect(screen.getByText("5000 results")).toBeInTheDocument();
  expect(rows().length).toBeGreaterThan(10);
  expect(rows().length).toBeLessThan(100);
  expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(["morning.wav"]);

  // Deep in the first file, its heading, scrolled away, stays at the top.
  const scroller = rows()[0]!.closest(".overflow-y-auto")!;
  fireEvent.scroll(scroller, { target: { scrollTop: 28 + 1000 * 30 } });
  expect(screen.queryByRole("heading")).not.toBeInTheDocument();
  expect(screen.getByText("morning.wav")).toBeInTheDocument();

  // Scrolled to the second file's heading: file 3's 2,000 rows (30 px each) and its heading (28 px) above it.
  fireEvent.scroll(scroller, { target: { scrollTop: 28 + 2000 * 30 } });
  expect(screen.getAllByRole("heading").map((h) => h.textContent)).toContain("take 12.wav");
  const first = rows().find((row) => row.textContent?.startsWith("0:00dog"))!;
  fireEvent.click(first);
  expect(seekToResult).toHaveBeenLastCalledWith(12, 0, true);
  expect(rows().length).toBeLessThan(100);
});

test("a file of which fewer hits are kept than found says how many of how many in its heading", () => {
  render(<ResultsList seekToResult={seekToResult} />);
  act(() => search().setFoundInFile(new Map([[7, 40]])));
  searched([hit(7, 30), hit(7, 31), hit(3, 50)]);
  expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(["morning.wav", "take 7.wav · 2 shown of 40 found"]);
});

test("an answer to a shortened query says so and shows, isolated, what was searched", () => {
  render(<ResultsList seekToResult={seekToResult} />);
  act(() => search().setShortenedQuery("שלום עולם"));
  searched([]);
  const status = screen.getByRole("status");
  expect(status).toHaveTextContent("Your query was long; only its beginning was searched: שלום עולם");
  expect(status.querySelector("bdi")).toHaveTextContent("שלום עולם");
  expect(screen.getByText("No matches found")).toBeInTheDocument();
});

test("a file's removal leaves the list where it was; the next search starts at its first hit", () => {
  const many = [...Array.from({ length: 500 }, (_, i) => hit(3, i)), ...Array.from({ length: 500 }, (_, i) => hit(7, i))];
  render(<ResultsList seekToResult={seekToResult} />);
  searched(many);
  const scroller = () => rows()[0]!.closest(".overflow-y-auto")!;
  fireEvent.scroll(scroller(), { target: { scrollTop: 28 + 400 * 30 } });
  act(() => search().dropHitsOf(7));
  expect(scroller().scrollTop).toBe(28 + 400 * 30);
  expect(rows()[0]!.textContent).not.toMatch(/^0:00/);

  act(() => {
    search().beginSearch();
    search().endSearch(search().latestSearch);
  });
  expect(scroller().scrollTop).toBe(0);
});

test("a search's list draws at once only the rows that fit: the first where it searched, the next where the last list was", () => {
  // Laid out, the place of the answer is 300 px high while it searches, and so is the list.
  const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("justify-center") || this.classList.contains("overflow-y-auto") ? 300 : 0;
  });
  const many = Array.from({ length: 2000 }, (_, i) => hit(3, i));
  render(<ResultsList seekToResult={seekToResult} />);
  // Every button the answer's drawing makes: its rows, and the count line's Auto Play.
  const buttonsMade = (results: typeof many) => {
    act(() => {
      search().beginSearch();
    });
    const made = vi.spyOn(document, "createElement");
    act(() => {
      searched(results);
      search().endSearch(search().latestSearch);
    });
    const buttons = made.mock.calls.filter(([tag]) => tag === "button").length;
    made.mockRestore();
    return buttons;
  };

  // Under the file's heading (28 px), the 10 rows of 30 px that show in 300 px, and 10 more.
  expect(buttonsMade(many)).toBe(21);
  expect(rows()).toHaveLength(20);
  expect(buttonsMade(many.slice(1))).toBe(21);
  expect(rows()).toHaveLength(20);
  height.mockRestore();
});
