import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { i18n } from "../i18n";
import { useModelDownloadStore } from "../stores/modelDownloadStore";
import { deferred, fake } from "../test/fakeBridge";
import { fakeColorScheme } from "../test/matchMedia";
import { SettingsDialog } from "./SettingsDialog";
import { SETTINGS_DEFAULTS } from "./settingsDefaults";
import { BUILT_VERSION } from "./useSettingsData";

vi.mock("../bridge", () => import("../test/fakeBridge"));

let stored: Record<string, string>;
const settle = () => act(() => vi.waitFor(() => Promise.resolve()));
const saves = () => fake.calls("set_setting");
const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

async function open(props: Partial<Parameters<typeof SettingsDialog>[0]> = {}) {
  const rendered = render(<SettingsDialog onClose={() => {}} onFactoryReset={() => {}} {...props} />);
  await act(async () => {});
  return rendered;
}

beforeEach(() => {
  fake.reset();
  fakeColorScheme(false);
  stored = { theme: "light", default_confidence_threshold: "0.6", ui_language: "en" };
  fake.answer("get_setting", ({ key }) => stored[key as string] ?? null);
  fake.answer("set_setting", () => null);
  fake.answer("check_models_status", () => ({ yamnet: true, minilm: false, tokenizer: true, whisper: false }));
  fake.answer("get_storage_info", () => ({
    db_path: "/home/user/.local/share/Sorvane/sorvane.db",
    db_size_bytes: 1536,
    models_dir: "/home/user/.local/share/Sorvane/models",
    models_size_bytes: 125_829_120,
  }));
  fake.answer("plugin:app|version", () => "0.1.2");
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.classList.remove("dark");
});

test("opening asks for every setting at once and shows the defaults of the missing ones, writing nothing", async () => {
  await open();
  expect(fake.calls("get_setting").map(({ key }) => key)).toEqual(Object.keys(SETTINGS_DEFAULTS));
  expect(screen.getByRole("switch", { name: "Enable notifications" })).toHaveAttribute("aria-checked", "true");
  tab("Search");
  expect(screen.getByRole("spinbutton", { name: "Max results per file" })).toHaveValue(50);
  expect(saves()).toEqual([]);
});

describe("each change is saved at once, as text", () => {
  test("switches, selects and the number box", async () => {
    await open();
    fireEvent.click(screen.getByRole("switch", { name: "Enable notifications" }));
    tab("AI Models");
    fireEvent.change(screen.getByRole("combobox", { name: "GPU acceleration" }), { target: { value: "off" } });
    tab("Search");
    const maxResults = screen.getByRole("spinbutton", { name: "Max results per file" });
    fireEvent.change(maxResults, { target: { value: "" } });
    fireEvent.change(maxResults, { target: { value: "5" } });
    tab("Advanced");
    fireEvent.change(screen.getByRole("slider", { name: "Max concurrent indexing" }), { target: { value: "4" } });
    expect(screen.getByText("Max concurrent indexing (4)")).toBeInTheDocument();
    expect(saves()).toEqual([
      { key: "notifications_enabled", value: "false" },
      { key: "gpu_acceleration", value: "off" },
      { key: "max_results_per_file", value: "" },
      { key: "max_results_per_file", value: "5" },
      { key: "max_concurrent_indexing", value: "4" },
    ]);
  });

  test("the default confidence reads the stored fraction and saves the slider's", async () => {
    await open();
    tab("Search");
    expect(screen.getByText("Default confidence threshold (60%)")).toBeInTheDocument();
    fireEvent.change(screen.getByRole("slider", { name: "Default confidence threshold" }), { target: { value: "75" } });
    expect(saves()).toEqual([{ key: "default_confidence_threshold", value: "0.75" }]);
    expect(screen.getByText("Default confidence threshold (75%)")).toBeInTheDocument();
  });

  test("without a stored confidence the label reads 40 % while the slider stands at its minimum", async () => {
    delete stored.default_confidence_threshold;
    await open();
    tab("Search");
    expect(screen.getByText("Default confidence threshold (40%)")).toBeInTheDocument();
    expect(screen.getByRole("slider", { name: "Default confidence threshold" })).toHaveValue("50");
  });

  test("the theme is applied as well as saved, and the language switched", async () => {
    await open();
    press("Dark");
    expect(document.documentElement).toHaveClass("dark");
    expect(screen.getByRole("button", { name: "Dark" })).toHaveAttribute("aria-pressed", "true");
    try {
      await act(async () => fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: "he" } }));
      expect(i18n.language).toBe("he");
      expect(screen.getByRole("tab", { name: "כללי" })).toBeInTheDocument();
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
    expect(saves()).toEqual([
      { key: "theme", value: "dark" },
      { key: "ui_language", value: "he" },
    ]);
  });
});

test("the language select shows the language in force, not the stored key, so English can be chosen again", async () => {
  // The wizard chose Hebrew; the stored key still says English.
  await act(() => i18n.changeLanguage("he-IL"));
  try {
    await open();
    const language = screen.getByRole("combobox", { name: "שפה" });
    expect(language).toHaveValue("he");
    await act(async () => fireEvent.change(language, { target: { value: "en" } }));
    expect(i18n.language).toBe("en");
    expect(saves()).toEqual([{ key: "ui_language", value: "en" }]);
  } finally {
    await act(() => i18n.changeLanguage("en"));
  }
});

test("a control changed before the stored values arrive shows the stored value once they do", async () => {
  const late = deferred<string | null>();
  fake.answer("get_setting", ({ key }) => (key === "auto_transcribe" ? late.promise : null));
  await open();
  tab("Search");
  const autoTranscribe = screen.getByRole("switch", { name: "Auto-transcribe new files" });
  fireEvent.click(autoTranscribe);
  expect(autoTranscribe).toHaveAttribute("aria-checked", "true");
  await act(async () => late.resolve("false"));
  expect(autoTranscribe).toHaveAttribute("aria-checked", "false");
  expect(saves()).toEqual([{ key: "auto_transcribe", value: "true" }]);
});

test("the models and the storage are shown with their sizes", async () => {
  await open();
  tab("AI Models");
  expect(screen.getByText("Audio event detection (YAMNet)").parentElement).toHaveTextContent("✓ Ready");
  expect(screen.getByText("Multilingual search (MiniLM)").parentElement).toHaveTextContent("Not downloaded");
  // The transcription model is listed too (its download: the next test).
  expect(screen.getByText("Speech transcription (Whisper)").parentElement).toHaveTextContent("Not downloaded");
  expect(screen.getByText("Disk space used: \u2068120.0 MB\u2069")).toBeInTheDocument();
  tab("Storage");
  // Numbers keep their units on their side in a right-to-left interface too.
  expect(screen.getByText("1.5 KB").tagName).toBe("BDI");
  expect(screen.getByText("/home/user/.local/share/Sorvane/sorvane.db")).toBeInTheDocument();
  expect(screen.getByText("Disk space used: \u2068120.0 MB\u2069")).toBeInTheDocument();
});

describe("the Whisper row follows its download, which starts after the dialog opened", () => {
  const whisper = () => screen.getByText("Speech transcription (Whisper)").parentElement;
  const note = (progress: number, downloaded_bytes: number, total_bytes: number) =>
    act(() => useModelDownloadStore.getState().noteDownload({ model: "whisper", progress, downloaded_bytes, total_bytes }));

  afterEach(() => useModelDownloadStore.setState({ downloads: {} }));

  test.each([
    { what: "with a length announced", total: 600_000_000, shown: "Downloading… 37%" },
    // Every event but the last says 0.5 then: only the megabytes tell how far it is.
    { what: "with no length announced", total: 0, shown: "Downloading… 212 MB" },
  ])("$what it shows how far it is, then Ready once the file is in place", async ({ total, shown }) => {
    await open();
    tab("AI Models");
    note(total > 0 ? 0.37 : 0.5, 222_000_000, total);
    expect(whisper()).toHaveTextContent(shown);
    expect(within(whisper()!).getByText(shown.split(" ").slice(1).join(" ")).tagName).toBe("BDI");
    fake.answer("check_models_status", () => ({ yamnet: true, minilm: false, tokenizer: true, whisper: true }));
    note(1, 600_000_000, 600_000_000);
    await settle();
    expect(whisper()).toHaveTextContent("✓ Ready");
  });

  test("a download that fails mid-way shows Not downloaded again", async () => {
    await open();
    tab("AI Models");
    note(0.49, 294_000_000, 600_000_000);
    expect(whisper()).toHaveTextContent("Downloading… 49%");
    act(() => useModelDownloadStore.getState().endDownload("whisper"));
    await settle();
    expect(whisper()).toHaveTextContent("Not downloaded");
  });
});

describe("privacy actions", () => {
  test("clearing the search history asks first, then empties only the history and stays open", async () => {
    fake.answer("clear_search_history", () => null);
    const onClose = vi.fn();
    await open({ onClose });
    tab("Privacy");
    press("Clear search history");
    press("Cancel");
    expect(fake.calls("clear_search_history")).toEqual([]);
    press("Clear search history");
    expect(screen.getByText("Are you sure?")).toBeInTheDocument();
    press("Yes, clear");
    await settle();
    expect(fake.calls("clear_search_history")).toHaveLength(1);
    expect(fake.calls("factory_reset")).toEqual([]);
    expect(screen.queryByText("Are you sure?")).not.toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });

  test("a factory reset that succeeded sends the user to the first run", async () => {
    fake.answer("factory_reset", () => null);
    const onFactoryReset = vi.fn();
    await open({ onFactoryReset });
    tab("Privacy");
    press("Factory reset");
    expect(screen.getByText("This will delete all data and cannot be undone.")).toBeInTheDocument();
    press("Yes, reset everything");
    await settle();
    expect(onFactoryReset).toHaveBeenCalledTimes(1);
  });

  test("a factory reset that failed keeps the dialog and says why", async () => {
    fake.answer("factory_reset", () => {
      throw "database is locked";
    });
    const onFactoryReset = vi.fn();
    await open({ onFactoryReset });
    tab("Privacy");
    press("Factory reset");
    press("Yes, reset everything");
    await settle();
    expect(onFactoryReset).not.toHaveBeenCalled();
    expect(screen.getByRole("alert")).toHaveTextContent("database is locked");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });
});

describe("about", () => {
  test("a failed version call shows the program's own version, and the update check compares against it", async () => {
    fake.answer("plugin:app|version", () => {
      throw "refused";
    });
    fake.answer("get_published_version", () => BUILT_VERSION);
    await open();
    tab("About");
    expect(screen.getByText(BUILT_VERSION)).toBeInTheDocument();
    press("Check for updates");
    await settle();
    expect(screen.getByText("הגרסה שלך עדכנית")).toBeInTheDocument();
  });

  test.each([
    ["the same version", () => "0.1.2", "הגרסה שלך עדכנית"],
    ["a lower version", () => "0.0.9", "יצא עדכון חדש —"],
    ["a failed check", () => {
      throw "the site's answer holds no text version";
    }, "שגיאת חיבור — נסה שוב מאוחר יותר"],
  ])("the update check with %s", async (_, answer, text) => {
    const published = deferred<string>();
    fake.answer("get_published_version", () => published.promise);
    await open();
    tab("About");
    press("Check for updates");
    expect(screen.getByRole("button", { name: "בודק…" })).toBeDisabled();
    await act(async () => {
      try {
        published.resolve(answer());
      } catch (error) {
        published.reject(error);
      }
    });
    expect(screen.getByText(text, { exact: false })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeEnabled();
  });

  test("the update result and the contact panel outlast a visit to another tab", async () => {
    fake.answer("get_published_version", () => "0.1.2");
    await open();
    tab("About");
    press("Check for updates");
    await settle();
    press("Contact support");
    tab("General");
    tab("About");
    expect(screen.getByText("הגרסה שלך עדכנית")).toBeInTheDocument();
    expect(screen.getByText("support@sorvane.app")).toBeInTheDocument();
  });

  test("the update notice opens the product site in the browser", async () => {
    fake.answer("get_published_version", () => "9.0.0");
    fake.answer("plugin:opener|open_url", () => null);
    await open();
    tab("About");
    press("Check for updates");
    await settle();
    press("כנס לאתר sorvane.app");
    expect(fake.calls("plugin:opener|open_url")).toEqual([{ url: "https://sorvane.app" }]);
  });
});

test("the dialog closes by ✕ and by a click outside the panel, not inside it", async () => {
  const onClose = vi.fn();
  const { container } = await open({ onClose });
  fireEvent.click(within(screen.getByRole("dialog")).getByText("Settings"));
  expect(onClose).not.toHaveBeenCalled();
  press("✕");
  fireEvent.click(container.firstElementChild!);
  expect(onClose).toHaveBeenCalledTimes(2);
});
