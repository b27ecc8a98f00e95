import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { i18n } from "../i18n";
import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";
import { deferred, fake, invoke } from "../test/fakeBridge";
import { fileRecord, resetStores } from "../test/stores";
import type { FileRecord } from "../types";
import { SearchBar } from "./SearchBar";
import { TRANSCRIPTION_LANGUAGES } from "./transcriptionLanguages";
import { hit } from "./testHits";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const files = () => useFilesStore.getState();
const current = () => files().files[0]!;
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const onBrowseCommands = vi.fn();

// The bar as App shows it: for the current file, with the query kept by its owner.
function Bar({ initialQuery }: { initialQuery: string }) {
  const file = useFilesStore((state) => state.files[0]!);
  const [query, setQuery] = useState(initialQuery);
  return <SearchBar file={file} query={query} onQueryChange={setQuery} onBrowseCommands={onBrowseCommands} />;
}

function show(changes: Partial<FileRecord> = {}, query = "") {
  files().setFiles([fileRecord(1, changes)]);
  files().setCurrentFile(1);
  return render(<Bar initialQuery={query} />);
}

beforeEach(() => {
  fake.reset();
  resetStores();
  onBrowseCommands.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => act(() => i18n.changeLanguage("en")));

describe("search", () => {
  test("is disabled for blanks, and Search and Enter run it with the query", async () => {
    fake.answer("free_text_search", () => ({ results: [], matched_classes: [], total_found: 0, files_cut: [], shortened_query: null }));
    show({}, "   ");
    expect(screen.getByRole("button", { name: "Search" })).toBeDisabled();
    // A query takes its own direction, whatever the interface language.
    expect(screen.getByRole("textbox")).toHaveAttribute("dir", "auto");
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    expect(fake.calls("free_text_search")).toEqual([]);

    fireEvent.change(screen.getByPlaceholderText("Type your query in any language..."), { target: { value: "dog" } });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    await settle();
    expect(fake.calls("free_text_search")).toEqual([
      { query: "dog", fileIds: [1] },
      { query: "dog", fileIds: [1] },
    ]);
  });

  test("Clear empties the results and the query; Browse Commands opens the browser", () => {
    show({}, "dog");
    act(() => {
      useSearchStore.getState().setResults([hit(1, 2)]);
      useSearchStore.getState().setHasSearched(true);
    });
    fireEvent.click(screen.getByRole("button", { name: "Clear Results" }));
    expect(useSearchStore.getState()).toMatchObject({ results: [], hasSearched: false });
    expect(screen.getByRole("textbox")).toHaveValue("");

    fireEvent.click(screen.getByRole("button", { name: "Browse Commands" }));
    expect(onBrowseCommands).toHaveBeenCalledTimes(1);
  });
});

describe("the transcription language", () => {
  test("offers the thirty languages and a separator that cannot be chosen, in English or, for he, in Hebrew", async () => {
    show();
    const options = () => screen.getAllByRole("option") as HTMLOptionElement[];
    expect(options()).toHaveLength(31);
    expect(options().filter((option) => option.disabled).map((option) => option.textContent)).toEqual(["──────────"]);
    expect(screen.getByText("Language:")).toBeInTheDocument();
    expect(options()[0]).toHaveTextContent("Hebrew");

    await act(() => i18n.changeLanguage("he"));
    expect(screen.getByText("שפת תמלול:")).toBeInTheDocument();
    expect(options()[0]).toHaveTextContent("עברית");
    await act(() => i18n.changeLanguage("he-IL"));
    expect(screen.getByText("Language:")).toBeInTheDocument();
    expect(TRANSCRIPTION_LANGUAGES.filter((entry) => !entry.separator)).toHaveLength(30);
  });

  test("starts at the file's language, or Hebrew, and a choice changes only the record in the page", () => {
    show();
    expect(screen.getByRole("combobox")).toHaveValue("he");
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "fr" } });
    expect(current().transcription_language).toBe("fr");
    expect(screen.getByRole("combobox")).toHaveValue("fr");
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe("Transcribe and Stop", () => {
  test("Transcribe asks in the chosen language and waits, disabled, while pending", async () => {
    fake.answer("transcribe_file", () => null);
    show({ transcription_language: "en" });
    fireEvent.click(screen.getByRole("button", { name: "Transcribe" }));
    expect(current().transcription_status).toBe("pending");
    expect(screen.getByRole("button", { name: "Transcribe" })).toBeDisabled();
    await settle();
    expect(fake.calls("transcribe_file")).toEqual([{ fileId: 1, language: "en" }]);
    expect(current().transcription_status).toBe("pending");
  });

  test("a refused Transcribe puts the previous status back and shows why", async () => {
    fake.answer("transcribe_file", () => {
      throw "File not found: 1";
    });
    show({ transcription_status: "error" });
    fireEvent.click(screen.getByRole("button", { name: "Transcribe" }));
    await settle();
    expect(current().transcription_status).toBe("error");
    expect(screen.getByRole("button", { name: "Transcribe" })).toBeEnabled();
    expect(screen.getByRole("alert")).toHaveTextContent("Transcription request failed: File not found: 1");
  });

  test("a refusal that comes after the worker started leaves the worker's status", async () => {
    const answer = deferred<null>();
    fake.answer("transcribe_file", () => answer.promise);
    show();
    fireEvent.click(screen.getByRole("button", { name: "Transcribe" }));
    act(() => files().updateFile(1, { transcription_status: "processing" }));
    answer.reject("Transcription queue is full");
    await settle();
    expect(current().transcription_status).toBe("processing");
  });

  test("while processing the button is Stop, which asks to cancel and changes nothing itself", async () => {
    fake.answer("cancel_transcription", () => null);
    show({ transcription_status: "processing" });
    fireEvent.click(screen.getByRole("button", { name: "⏹ Stop" }));
    await settle();
    expect(fake.calls("cancel_transcription")).toEqual([{ fileId: 1 }]);
    expect(current().transcription_status).toBe("processing");
    await act(() => i18n.changeLanguage("he"));
    expect(screen.getByRole("button", { name: "⏹ עצור" })).toBeInTheDocument();
  });

  test("a refused Stop says so, since the run goes on", async () => {
    fake.answer("cancel_transcription", () => {
      throw "database is locked";
    });
    show({ transcription_status: "processing" });
    fireEvent.click(screen.getByRole("button", { name: "⏹ Stop" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("Stopping the transcription failed: database is locked");
    expect(current().transcription_status).toBe("processing");
  });
});
