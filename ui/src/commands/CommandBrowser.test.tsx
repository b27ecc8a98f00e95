import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import libraryText from "../../../config/command_library.json?raw";
import { i18n } from "../i18n";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import { deferred, fake } from "../test/fakeBridge";
import { fileRecord, resetStores } from "../test/stores";
import { CommandBrowser } from "./CommandBrowser";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const settle = () => act(async () => {});
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const category = (name: string) => screen.getByRole("button", { name: new RegExp(name) });

async function open(props: Parameters<typeof CommandBrowser>[0] = { onClose: () => {} }) {
  const rendered = render(<CommandBrowser {...props} />);
  await settle();
  return rendered;
}

beforeEach(() => {
  fake.reset();
  resetStores();
  useFilesStore.getState().setFiles([fileRecord(2), fileRecord(1, { indexing_status: "processing" })]);
  fake.answer("get_commands", () => libraryText);
  fake.answer("execute_command_search", () => ({ results: [], total_found: 0, files_cut: [] }));
  fake.answer("free_text_search", () => ({ results: [], matched_classes: [], total_found: 0, files_cut: [], shortened_query: null }));
});

test("shows Searching... until the library has come, then the categories in order, all collapsed", async () => {
  const library = deferred<string>();
  fake.answer("get_commands", () => library.promise);
  render(<CommandBrowser onClose={() => {}} />);
  expect(screen.getByText("Searching...")).toBeInTheDocument();
  await act(async () => library.resolve(libraryText));
  const headers = screen.getAllByRole("button", { expanded: false });
  expect(headers.map((header) => header.textContent?.replace(/All▼$/, ""))).toEqual([
    "👶Babies & Children",
    "🗣️Adults — Voices",
    "⚠️Violence & Force",
    "🐕Animals",
    "🚗Vehicles & Transport",
    "🏠Home & Environment",
    "🎵Music & Entertainment",
    "🔧Miscellaneous",
  ]);
  expect(screen.queryByRole("checkbox", { name: /Dog barking/ })).not.toBeInTheDocument();
});

test("a library that cannot be parsed leaves the browser waiting, and Search does nothing", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake.answer("get_commands", () => "{ not json");
  await open();
  expect(screen.getByText("Searching...")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Search" })).toBeDisabled();
});

test("ticks live in the search store: a click toggles one, All adds the whole category without folding it", async () => {
  useSearchStore.getState().setSelectedCommandIds(new Set(["D3"]));
  await open();
  fireEvent.click(category("Animals"));
  expect(screen.getByRole("checkbox", { name: /Cat/ })).toBeChecked();
  fireEvent.click(screen.getByRole("checkbox", { name: /Dog barking/ }));
  fireEvent.click(screen.getByRole("checkbox", { name: /Cat/ }));
  expect([...useSearchStore.getState().selectedCommandIds]).toEqual(["D1"]);
  expect(category("Animals")).toHaveTextContent(/^🐕Animals1All▲$/);

  fireEvent.click(within(category("Animals")).getByTitle("Select all in category"));
  expect(category("Animals")).toHaveAttribute("aria-expanded", "true");
  fireEvent.keyDown(within(category("Vehicles")).getByTitle("Select all in category"), { key: "Enter" });
  expect(category("Vehicles")).toHaveAttribute("aria-expanded", "false");
  expect(useSearchStore.getState().selectedCommandIds.size).toBe(6 + 8);
  expect(screen.getByText("14 results")).toBeInTheDocument();
});

test("a run sends the ticked commands with the slider's floor and closes before the search ends", async () => {
  useSearchStore.getState().setSelectedCommandIds(new Set(["B1", "B11"]));
  const onClose = vi.fn();
  const hits = deferred<{ results: []; total_found: number; files_cut: [] }>();
  fake.answer("execute_command_search", () => hits.promise);
  await open({ onClose });
  fireEvent.change(screen.getByRole("slider"), { target: { value: "70" } });
  expect(screen.getByText("70%")).toBeInTheDocument();
  press("Search");
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(useSearchStore.getState().isLoading).toBe(true);
  const [{ eventQueries, fileIds }] = fake.calls("execute_command_search") as [{ eventQueries: { command_id: string; confidence_threshold: number }[]; fileIds: number[] }];
  expect(fileIds).toEqual([2]);
  expect(eventQueries.map((query) => [query.command_id, query.confidence_threshold])).toEqual([
    ["B1", Math.fround(0.7)],
    ["B11", Math.fround(0.7)],
  ]);
  await act(async () => hits.resolve({ results: [], total_found: 0, files_cut: [] }));
  expect(useSearchStore.getState()).toMatchObject({ isLoading: false, hasSearched: true });
});

test("without a ready file the browser says why, stays open and sends nothing", async () => {
  useFilesStore.getState().setFiles([fileRecord(1, { indexing_status: "processing" }), fileRecord(3, { indexing_status: "error" })]);
  useSearchStore.getState().setSelectedCommandIds(new Set(["B1"]));
  const onClose = vi.fn();
  await open({ onClose });
  press("Search");
  expect(screen.getByRole("alert")).toHaveTextContent("מנתח אודיו... (1 קבצים בעיבוד)");
  expect(onClose).not.toHaveBeenCalled();
  expect(fake.calls("execute_command_search")).toEqual([]);
});

test("text commands wait for a transcript; once ticked, Enter in their input runs one free-text search", async () => {
  await open();
  expect(screen.getByRole("checkbox", { name: /Find a specific word/ })).toBeDisabled();
  expect(screen.getByRole("button", { name: "Search" })).toBeDisabled();

  act(() => useFilesStore.getState().updateFile(2, { transcription_status: "ready" }));
  fireEvent.click(screen.getByRole("checkbox", { name: /Find a specific word/ }));
  const word = screen.getByRole("textbox", { name: "Find a specific word" });
  expect(word).toHaveFocus();
  expect(word).toHaveAttribute("placeholder", "Enter a word");
  // What the user types takes its own direction, whatever the interface language.
  expect(word).toHaveAttribute("dir", "auto");
  fireEvent.click(screen.getByRole("checkbox", { name: /Find a phrase/ }));
  fireEvent.change(word, { target: { value: "  cat " } });
  fireEvent.keyDown(word, { key: "Enter" });
  expect(screen.getByRole("alert")).toHaveTextContent("הקלד טקסט לחיפוש עבור: \u2068Find a phrase\u2069");

  fireEvent.change(screen.getByRole("textbox", { name: "Find a phrase" }), { target: { value: "dog" } });
  fireEvent.keyDown(word, { key: "Enter" });
  await settle();
  expect(fake.calls("free_text_search")).toEqual([{ query: "cat dog", fileIds: [2] }]);
  expect(fake.calls("execute_command_search")).toEqual([]);
});

test("a forced selection is named in the header and is what is searched", async () => {
  useFilesStore.getState().setFiles([fileRecord(4), fileRecord(2), fileRecord(1, { indexing_status: "error" })]);
  useSearchStore.getState().setSelectedCommandIds(new Set(["B1"]));
  await open({ onClose: () => {}, forcedFileIds: [1, 2] });
  expect(screen.getByText("🔍 מחפש ב-2 קבצים נבחרים")).toHaveAttribute("dir", "rtl");
  press("Search");
  expect(fake.calls("execute_command_search")).toMatchObject([{ fileIds: [2] }]);
});

test("in Brazilian Portuguese the categories read Portuguese, commands without it English", async () => {
  await act(() => i18n.changeLanguage("pt-BR"));
  try {
    await open();
    fireEvent.click(category("Bebês e crianças"));
    expect(screen.getByRole("checkbox", { name: /Bebê chorando/ })).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: /Baby laughing/ })).toBeInTheDocument();
    expect(screen.getByText("Encontrar palavra específica")).toBeInTheDocument();
  } finally {
    await act(() => i18n.changeLanguage("en"));
  }
});

test.each([
  ["he", "תינוקות וילדים", "תינוק צוחק"],
  ["ru", "Младенцы и дети", "Смех младенца"],
])("in %s the browser names the commands in that language and searches under those names", async (language, categoryName, commandName) => {
  await act(() => i18n.changeLanguage(language));
  try {
    await open();
    fireEvent.click(category(categoryName));
    fireEvent.click(screen.getByRole("checkbox", { name: new RegExp(commandName) }));
    press(i18n.t("buttons.search"));
    const [{ eventQueries }] = fake.calls("execute_command_search") as [{ eventQueries: { command_id: string; command_name: string }[] }];
    expect(eventQueries).toMatchObject([{ command_id: "B2", command_name: commandName }]);
  } finally {
    await act(() => i18n.changeLanguage("en"));
  }
});

test("Cancel, ✕ and a click outside close the browser", async () => {
  const onClose = vi.fn();
  const { container } = await open({ onClose });
  press("Cancel");
  press("✕");
  fireEvent.click(container.firstElementChild!);
  fireEvent.click(screen.getByRole("dialog"));
  expect(onClose).toHaveBeenCalledTimes(3);
});
