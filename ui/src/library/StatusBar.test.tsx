import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import "../i18n";
import { fake } from "../test/fakeBridge";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import { fileRecord, resetStores } from "../test/stores";
import { useFilesStore } from "../stores/filesStore";
import { StatusBar } from "./StatusBar";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => {
  fake.reset();
  resetStores();
  useFilesStore.getState().setFiles([fileRecord(1)]);
});

test("is not there with nothing to say, and follows the stores", () => {
  render(<StatusBar />);
  expect(screen.queryByRole("status")).not.toBeInTheDocument();

  act(() => useQueueStore.getState().setError(1, "Failed to decode"));
  expect(screen.getByRole("status")).toHaveTextContent('⚠שגיאה בניתוח "\u2068take 1.wav\u2069": Failed to decode');
  expect(screen.getByText(/שגיאה בניתוח/)).toHaveAttribute("dir", "rtl");

  act(() => useSearchStore.getState().setLoading(true));
  expect(screen.getByRole("status")).toHaveTextContent(/^מחפש…$/);
});

test("files waiting on a model that failed show the reason and a Retry, not an endless loading line", () => {
  fake.answer("retry_model_setup", () => null);
  render(<StatusBar />);
  act(() => useQueueStore.getState().addToQueue(1));
  expect(screen.getByRole("status")).toHaveTextContent("טוען מודל AI… (1 קבצים בתור)");

  act(() => useQueueStore.getState().setWorkerError("yamnet.onnx: Protobuf parsing failed"));
  expect(screen.getByRole("status")).toHaveTextContent("Protobuf parsing failed");
  fireEvent.click(screen.getByRole("button", { name: "Retry" }));
  expect(fake.calls("retry_model_setup")).toHaveLength(1);
  // Back to waiting for the model while the worker tries again.
  expect(screen.getByRole("status")).toHaveTextContent("טוען מודל AI…");
  expect(screen.queryByRole("button")).not.toBeInTheDocument();
});

test("a search model that failed says why sounds are not searched, and Retry asks both workers again", () => {
  fake.answer("retry_model_setup", () => null);
  render(<StatusBar />);
  act(() => useQueueStore.getState().setEmbeddingsError("minilm.onnx: Protobuf parsing failed"));
  expect(screen.getByRole("status")).toHaveTextContent("חיפוש צלילים בטקסט חופשי אינו זמין");
  expect(screen.getByRole("status")).toHaveTextContent("minilm.onnx: Protobuf parsing failed");
  fireEvent.click(screen.getByRole("button", { name: "Retry" }));
  expect(fake.calls("retry_model_setup")).toHaveLength(1);
  // The worker says again what still fails.
  expect(screen.queryByRole("status")).not.toBeInTheDocument();
});
