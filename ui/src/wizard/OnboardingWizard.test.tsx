import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { i18n } from "../i18n";
import { fake } from "../test/fakeBridge";
import type { ModelsStatus } from "../types";
import type { ModelWorkersStatus } from "./modelProgress";
import { OnboardingWizard } from "./OnboardingWizard";
import { MODELS_POLL_MS } from "./useModelsProgress";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const STILL_DOWNLOADING = "⏳ עדיין מוריד, אנא המתן...";
let status: ModelsStatus;
let workers: ModelWorkersStatus;

const LOADED: ModelWorkersStatus = { indexing: { ready: true, error: null }, embeddings: { ready: true, error: null } };
const failing = (indexing: string | null, embeddings: string | null): ModelWorkersStatus => ({
  indexing: { ready: false, error: indexing },
  embeddings: { ready: false, error: embeddings },
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const tick = (ms = MODELS_POLL_MS) => act(() => vi.advanceTimersByTimeAsync(ms));
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const continueButton = () => screen.getByRole("button", { name: /Continue|Searching/ });

async function openModelsStep(onComplete = () => {}) {
  render(<OnboardingWizard onComplete={onComplete} />);
  await settle();
  press("Continue");
  press("Continue");
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  status = { yamnet: false, minilm: false, tokenizer: false, whisper: false };
  fake.answer("check_models_status", () => status);
  workers = failing(null, null);
  fake.answer("model_workers_status", () => workers);
  fake.answer("get_storage_info", () => ({
    db_path: "/data/sorvane.db",
    db_size_bytes: 4096,
    models_dir: "/data/models",
    models_size_bytes: 0,
  }));
  fake.answer("set_setting", () => null);
  fake.answer("retry_model_setup", () => null);
});

afterEach(() => {
  vi.useRealTimers();
});

test("with every model already loaded the user walks straight through, and Get Started records the first run", async () => {
  status = { yamnet: true, minilm: true, tokenizer: true, whisper: false };
  workers = LOADED;
  const onComplete = vi.fn();
  await openModelsStep(onComplete);
  expect(screen.getByText("3 / 4")).toBeInTheDocument();
  expect(screen.getByText("AI components ready ✓")).toBeInTheDocument();
  expect(screen.getByText("/data/models")).toBeInTheDocument();
  expect(screen.getByRole("progressbar")).toHaveStyle({ width: "100%" });

  press("Continue");
  press("Get Started");
  await settle();
  expect(fake.calls("set_setting")).toEqual([{ key: "first_run_completed", value: "true" }]);
  expect(onComplete).toHaveBeenCalledTimes(1);
});

test("a failed save of the first run still completes the wizard", async () => {
  fake.answer("set_setting", () => {
    throw "database is locked";
  });
  status = { yamnet: true, minilm: true, tokenizer: true, whisper: false };
  workers = LOADED;
  const onComplete = vi.fn();
  vi.spyOn(console, "error").mockImplementation(() => {});
  await openModelsStep(onComplete);
  press("Continue");
  press("Get Started");
  await settle();
  expect(onComplete).toHaveBeenCalledTimes(1);
});

describe("the models step", () => {
  test("follows the download events until the last file is in place and loaded", async () => {
    await openModelsStep();
    expect(continueButton()).toBeDisabled();
    expect(continueButton()).toHaveTextContent("Searching...");

    act(() => fake.emit("model-download-progress", { model: "yamnet", progress: 1, downloaded_bytes: 0, total_bytes: 0 }));
    act(() => fake.emit("model-download-progress", { model: "minilm", progress: 0.5, downloaded_bytes: 0, total_bytes: 0 }));
    expect(screen.getByText("Downloading AI components... 50%")).toBeInTheDocument();
    expect(screen.getByText("50%")).toBeInTheDocument();

    // Every byte is in, but the file is only in place with the final event.
    act(() =>
      fake.emit("model-download-progress", { model: "tokenizer", progress: 0.99, downloaded_bytes: 2_097_152, total_bytes: 2_097_152 }),
    );
    act(() => fake.emit("model-download-progress", { model: "minilm", progress: 1, downloaded_bytes: 0, total_bytes: 0 }));
    expect(continueButton()).toBeDisabled();
    act(() =>
      fake.emit("model-download-progress", { model: "tokenizer", progress: 1, downloaded_bytes: 2_097_152, total_bytes: 2_097_152 }),
    );
    // Every file is in place; each counts once the worker that uses it has loaded it.
    expect(screen.getByText("Downloading AI components... 99%")).toBeInTheDocument();
    act(() => fake.emit("indexing-worker-ready", null));
    expect(continueButton()).toBeDisabled();
    act(() => fake.emit("embeddings-ready", null));
    expect(screen.getByText("AI components ready ✓")).toBeInTheDocument();
    expect(continueButton()).toBeEnabled();
  });

  test("readiness announced before the page listened is read with the first poll", async () => {
    status = { yamnet: true, minilm: true, tokenizer: true, whisper: false };
    workers = LOADED;
    await openModelsStep();
    expect(fake.calls("model_workers_status")).toHaveLength(1);
    expect(screen.getByText("AI components ready ✓")).toBeInTheDocument();
  });

  test("an HTML page saved as the model is a failure with a retry, not a ready model", async () => {
    // The file is in place, but its worker could not load it and set it aside.
    status = { yamnet: true, minilm: true, tokenizer: true, whisper: false };
    workers = { ...failing("yamnet.onnx: Protobuf parsing failed.", null), embeddings: { ready: true, error: null } };
    await openModelsStep();
    expect(screen.queryByText("AI components ready ✓")).not.toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Protobuf parsing failed");
    expect(continueButton()).toBeDisabled();

    status = { yamnet: false, minilm: true, tokenizer: true, whisper: false };
    workers = { ...workers, indexing: { ready: false, error: null } };
    press("Retry");
    await settle();
    expect(fake.calls("retry_model_setup")).toHaveLength(1);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    // The retry downloads the file again, and this time it loads.
    act(() => fake.emit("model-download-progress", { model: "yamnet", progress: 1, downloaded_bytes: 9, total_bytes: 9 }));
    act(() => fake.emit("indexing-worker-ready", null));
    expect(screen.getByText("AI components ready ✓")).toBeInTheDocument();
  });

  test("without a network it says what to do in the user's language, with the cause as detail", async () => {
    workers = failing("Could not resolve host: storage.googleapis.com", "Could not resolve host: huggingface.co");
    await openModelsStep();
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("needs an internet connection once");
    expect(alert).toHaveTextContent("Could not resolve host: huggingface.co");
    expect(screen.queryByText(/Downloading AI components/)).not.toBeInTheDocument();
    expect(continueButton()).toHaveTextContent("Continue");
    expect(continueButton()).toBeDisabled();

    await act(() => i18n.changeLanguage("he"));
    try {
      expect(screen.getByRole("alert")).toHaveTextContent("צריכה חיבור לאינטרנט פעם אחת");
      expect(screen.getByRole("button", { name: "נסה שוב" })).toBeInTheDocument();
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
  });

  test("the status poll replaces the flags every five seconds", async () => {
    await openModelsStep();
    expect(fake.calls("check_models_status")).toHaveLength(1);
    status = { yamnet: true, minilm: true, tokenizer: true, whisper: false };
    workers = LOADED;
    await tick();
    expect(fake.calls("check_models_status")).toHaveLength(2);
    expect(fake.calls("model_workers_status")).toHaveLength(2);
    expect(continueButton()).toBeEnabled();
  });

  test("a failure from before the wizard opened comes with the first poll", async () => {
    workers = failing("Failed to download yamnet.onnx: Could not resolve host", null);
    await openModelsStep();
    expect(screen.getByRole("alert")).toHaveTextContent("Could not resolve host");
    workers = failing(null, null);
    press("Retry");
    await settle();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(fake.calls("retry_model_setup")).toHaveLength(1);
  });

  test("the still-downloading hint shows at the first tick that finds no event for more than 15 s", async () => {
    await openModelsStep();
    act(() => fake.emit("model-download-progress", { model: "minilm", progress: 0.3, downloaded_bytes: 3, total_bytes: 10 }));
    for (let i = 0; i < 4; i++) {
      await tick(3000);
      act(() => fake.emit("model-download-progress", { model: "minilm", progress: 0.3 + i / 10, downloaded_bytes: 3, total_bytes: 10 }));
    }
    expect(screen.queryByText(STILL_DOWNLOADING)).not.toBeInTheDocument();
    await tick(15_000);
    expect(screen.queryByText(STILL_DOWNLOADING)).not.toBeInTheDocument();
    await tick();
    expect(screen.getByText(STILL_DOWNLOADING)).toBeInTheDocument();
  });

  test("with one model present and no event at all, the hint shows from the first tick", async () => {
    status = { yamnet: true, minilm: false, tokenizer: false, whisper: false };
    await openModelsStep();
    expect(screen.getByText("Downloading AI components... 33%")).toBeInTheDocument();
    expect(screen.queryByText(STILL_DOWNLOADING)).not.toBeInTheDocument();
    await tick();
    expect(screen.getByText(STILL_DOWNLOADING)).toBeInTheDocument();
  });

  test("a worker that gave up shows its error and a retry in place of the hint", async () => {
    status = { yamnet: true, minilm: false, tokenizer: false, whisper: false };
    await openModelsStep();
    const error = "Download failed: HTTP 404 for https://models.example/minilm.onnx";
    act(() => fake.emit("embeddings-error", error));
    expect(screen.getByRole("alert")).toHaveTextContent("HTTP 404");
    // The worker waits on its failure, so the polls keep reporting it.
    workers = failing(null, error);
    await tick();
    expect(screen.getByRole("alert")).toHaveTextContent("HTTP 404");
    expect(screen.queryByText(STILL_DOWNLOADING)).not.toBeInTheDocument();
    expect(continueButton()).toBeDisabled();

    workers = failing(null, null);
    press("Retry");
    await settle();
    expect(fake.calls("retry_model_setup")).toHaveLength(1);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });
});

test("the language select shows the primary subtag and switches the interface at once", async () => {
  await act(() => i18n.changeLanguage("es-MX"));
  try {
    render(<OnboardingWizard onComplete={() => {}} />);
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect(select.selectedOptions[0]).toHaveTextContent("Español");
    await act(async () => fireEvent.change(select, { target: { value: "he" } }));
    expect(i18n.language).toBe("he");
    expect(document.documentElement.dir).toBe("rtl");
    expect(fake.calls("set_setting")).toEqual([]);
  } finally {
    await act(() => i18n.changeLanguage("en"));
  }
});

test("the listeners and the poll end with the wizard", async () => {
  const { unmount } = render(<OnboardingWizard onComplete={() => {}} />);
  await settle();
  expect(fake.listened()).toEqual([
    "model-download-progress",
    "embeddings-error",
    "indexing-worker-error",
    "embeddings-ready",
    "indexing-worker-ready",
  ]);
  unmount();
  expect(fake.listened()).toEqual([]);
  await tick();
  expect(fake.calls("check_models_status")).toHaveLength(1);
  expect(fake.calls("model_workers_status")).toHaveLength(1);
});
