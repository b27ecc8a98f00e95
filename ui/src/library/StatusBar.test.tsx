import { act, render, screen } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { useQueueStore } from "../stores/queueStore";
import { useSearchStore } from "../stores/searchStore";
import { fileRecord, resetStores } from "../test/stores";
import { useFilesStore } from "../stores/filesStore";
import { StatusBar } from "./StatusBar";

beforeEach(() => {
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
