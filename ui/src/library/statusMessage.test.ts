import { expect, test } from "vitest";
import { fileRecord } from "../test/stores";
import type { SearchResult } from "../types";
import { statusMessage, type StatusInputs } from "./statusMessage";

const hit = { file_id: 1, file_name: "take 1.wav", start_sec: 1, end_sec: 2, category: "Dog", confidence: 0.5,
  result_type: "approximate", command_id: "free_text", command_name: "dog" } satisfies SearchResult;

const idle: StatusInputs = {
  files: [fileRecord(1), fileRecord(2), fileRecord(3)],
  queue: [],
  progress: {},
  errors: {},
  workerReady: true,
  workerError: null,
  embeddingsError: null,
  isLoading: false,
  hasSearched: false,
  results: [],
  totalFound: 0,
};

test.each<[string, Partial<StatusInputs>, ReturnType<typeof statusMessage>]>([
  ["nothing to say", {}, null],
  ["a search still unsearched", { hasSearched: false, results: [hit] }, null],
  ["a search found nothing", { hasSearched: true }, { text: "לא נמצאו תוצאות", isError: false }],
  ["a search found hits", { hasSearched: true, results: [hit, hit] }, { text: "נמצאו 2 תוצאות", isError: false }],
  ["a search found more than it keeps", { hasSearched: true, results: [hit, hit], totalFound: 9000 }, { text: "נמצאו 9000 תוצאות", isError: false }],
  ["a running search", { isLoading: true, hasSearched: true }, { text: "מחפש…", isError: false }],
  ["the highest failed id is named", { errors: { 1: "Audio too short", 3: "Failed to decode" } },
    { text: 'שגיאה בניתוח "\u2068take 3.wav\u2069": Failed to decode', isError: true }],
  ["a failed file no longer listed", { errors: { 9: "gone" } }, { text: 'שגיאה בניתוח "\u2068file #9\u2069": gone', isError: true }],
  ["an error hides a search's count", { errors: { 1: "x" }, hasSearched: true, results: [hit] },
    { text: 'שגיאה בניתוח "\u2068take 1.wav\u2069": x', isError: true }],
  ["a running search hides an error", { errors: { 1: "x" }, isLoading: true }, { text: "מחפש…", isError: false }],
  ["files wait for the model", { queue: [2, 3], workerReady: false }, { text: "טוען מודל AI… (2 קבצים בתור)", isError: false }],
  ["files wait for a model that could not be loaded",
    { queue: [2, 3], workerReady: false, workerError: "Could not resolve host: storage.googleapis.com" },
    { text: "לא ניתן לטעון את מודל ה-AI (2 קבצים בתור): Could not resolve host: storage.googleapis.com", isError: true, retry: true }],
  ["the head reports progress before the ready event", { queue: [2, 3], progress: { 2: 41.6 }, workerReady: false },
    { text: 'מנתח אודיו: "\u2068take 2.wav\u2069" (42%) + עוד 1', isError: false }],
  ["the head has not started, the model is loaded", { queue: [2], progress: { 2: 0 } },
    { text: 'מנתח אודיו: "\u2068take 2.wav\u2069"', isError: false }],
  ["indexing overrides an error", { queue: [2], progress: { 2: 10 }, errors: { 1: "x" } },
    { text: 'מנתח אודיו: "\u2068take 2.wav\u2069" (10%)', isError: false }],
  ["the search model could not be loaded", { embeddingsError: "tokenizer.json: Invalid JSON" },
    { text: "חיפוש צלילים בטקסט חופשי אינו זמין — לא ניתן לטעון את מודל החיפוש: tokenizer.json: Invalid JSON",
      isError: true, retry: true }],
  ["the search model's failure is kept over a search's count",
    { embeddingsError: "x", hasSearched: true, results: [hit] },
    { text: "חיפוש צלילים בטקסט חופשי אינו זמין — לא ניתן לטעון את מודל החיפוש: x", isError: true, retry: true }],
  ["a file's indexing error overrides the search model's failure", { embeddingsError: "x", errors: { 1: "y" } },
    { text: 'שגיאה בניתוח "\u2068take 1.wav\u2069": y', isError: true }],
  ["a search's count waits for the queue", { queue: [2], hasSearched: true, results: [hit] },
    { text: 'מנתח אודיו: "\u2068take 2.wav\u2069"', isError: false }],
])("%s", (_, changes, expected) => {
  expect(statusMessage({ ...idle, ...changes })).toEqual(expected);
});
