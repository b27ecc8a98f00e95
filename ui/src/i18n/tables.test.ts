import i18next from "i18next";
import { describe, expect, test } from "vitest";
import { initI18n } from "./init";
import { ar } from "./locales/ar";
import { de } from "./locales/de";
import { en } from "./locales/en";
import { es } from "./locales/es";
import { fr } from "./locales/fr";
import { he } from "./locales/he";
import { it } from "./locales/it";
import { pt } from "./locales/pt";
import { ru } from "./locales/ru";
import { zh } from "./locales/zh";

// The key list as the interface texts define it, written out here on its own so that a key
// dropped from or misspelt in a table is caught rather than copied.
const ALL_KEYS = [
  ...["drop_files", "browse", "search", "cancel", "clear_results", "remove", "continue", "transcribe", "browse_commands", "retry"].map((k) => `buttons.${k}`),
  ...["title", "consent", "send", "sending", "success", "error", "close"].map((k) => `debug_logs.${k}`),
  ...["files", "results", "results_shown_of_found", "exact_match", "approximate_match"].map((k) => `labels.${k}`),
  ...["drop_zone_hint", "drop_zone_supported", "no_results", "search_in_progress", "query_shortened", "transcription_ready"].map((k) => `messages.${k}`),
  ...[
    "welcome_title", "welcome_subtitle", "select_language", "privacy_title", "privacy_point_1", "privacy_point_2",
    "privacy_point_3", "privacy_note", "privacy_note_sub", "models_title", "models_description", "models_includes",
    "models_yamnet", "models_minilm", "models_installing_to", "models_downloading", "models_all_ready",
    "models_fetch_failed", "complete_title", "complete_tip", "complete_button",
  ].map((k) => `onboarding.${k}`),
  ...["placeholder", "browse_commands_title", "text_search_title", "event_search_title"].map((k) => `search.${k}`),
  ...[
    "title", "general", "ai_models", "search", "privacy", "storage", "advanced", "about", "language", "theme",
    "theme_light", "theme_dark", "theme_system", "notifications_enabled", "gpu_acceleration", "auto_detect",
    "disk_used", "default_confidence", "show_approximate", "max_results_per_file", "auto_transcribe",
    "max_concurrent_indexing", "max_concurrent_indexing_tooltip", "block_network", "block_network_tooltip",
    "analytics", "crash_reports", "clear_history", "factory_reset", "factory_reset_warning",
    "confirm_are_you_sure", "confirm_yes_clear", "confirm_yes_reset", "storage_database", "storage_models",
    "model_ready", "model_not_downloaded", "on", "off", "version", "check_updates", "open_source_licenses",
    "privacy_policy", "terms_of_service", "contact_support", "model_whisper", "model_downloading",
  ].map((k) => `settings.${k}`),
  ...["en", "he", "ru", "es", "ar", "fr", "de", "pt", "it", "zh"].map((k) => `languages.${k}`),
];

const EN_HE_ONLY_KEYS = [
  "buttons.clear_results",
  ...["title", "consent", "send", "sending", "success", "error", "close"].map((k) => `debug_logs.${k}`),
  "messages.transcription_ready",
  "onboarding.privacy_note_sub",
  ...[
    "max_concurrent_indexing", "max_concurrent_indexing_tooltip", "block_network_tooltip", "confirm_are_you_sure",
    "confirm_yes_clear", "confirm_yes_reset", "storage_database", "storage_models", "model_ready",
    "model_not_downloaded", "on", "off",
  ].map((k) => `settings.${k}`),
];

const LANGUAGE_NAMES_IN_THEMSELVES = {
  en: "English", he: "עברית", ru: "Русский", es: "Español", ar: "العربية",
  fr: "Français", de: "Deutsch", pt: "Português", it: "Italiano", zh: "中文",
};

const TABLES: Record<string, object> = { en, he, es, fr, de, ru, ar, pt, it, zh };
const OTHER_LANGUAGES = ["es", "fr", "de", "ru", "ar", "pt", "it", "zh"];

function flatten(table: object): Map<string, unknown> {
  const entries = new Map<string, unknown>();
  for (const [group, keys] of Object.entries(table)) {
    for (const [key, text] of Object.entries(keys as object)) entries.set(`${group}.${key}`, text);
  }
  return entries;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1] ?? "").sort();
}

describe("translation tables", () => {
  test("the tables hold 110 keys, 22 of them in English and Hebrew only", () => {
    const keys = new Set(Object.values(TABLES).flatMap((table) => [...flatten(table).keys()]));
    expect(keys.size).toBe(110);
    const othersLack = (key: string) => OTHER_LANGUAGES.every((code) => !flatten(TABLES[code]!).has(key));
    const englishAndHebrewOnly = [...keys].filter(othersLack);
    expect(englishAndHebrewOnly).toHaveLength(22);
    expect(englishAndHebrewOnly.sort()).toEqual([...EN_HE_ONLY_KEYS].sort());
  });

  test.each(["en", "he"])("%s holds every key", (code) => {
    expect([...flatten(TABLES[code]!).keys()].sort()).toEqual([...ALL_KEYS].sort());
  });

  test.each(OTHER_LANGUAGES)("%s holds every key but the English-and-Hebrew-only ones", (code) => {
    const expected = ALL_KEYS.filter((key) => !EN_HE_ONLY_KEYS.includes(key)).sort();
    expect([...flatten(TABLES[code]!).keys()].sort()).toEqual(expected);
  });

  test.each(Object.keys(TABLES))("%s has a non-blank text for each key, with the placeholders of English", (code) => {
    const english = flatten(en);
    for (const [key, text] of flatten(TABLES[code]!)) {
      expect(typeof text, key).toBe("string");
      expect((text as string).trim(), key).not.toBe("");
      expect(placeholders(text as string), `${code} ${key}`).toEqual(placeholders(english.get(key) as string));
    }
  });

  // The amount of a download in Settings is set beside its text, isolated for direction.
  test("only the three keys meant to carry values have placeholders", () => {
    const withValues = [...flatten(en)].filter(([, text]) => placeholders(text as string).length > 0);
    expect(withValues.map(([key, text]) => [key, placeholders(text as string)])).toEqual([
      ["labels.results_shown_of_found", ["found", "shown"]],
      ["onboarding.models_downloading", ["percent"]],
      ["settings.disk_used", ["size"]],
    ]);
  });

  test.each(OTHER_LANGUAGES)("%s has its own Retry, not the Hebrew one", (code) => {
    const retry = flatten(TABLES[code]!).get("buttons.retry");
    expect(retry).toBeTruthy();
    expect(retry).not.toBe("נסה שוב");
  });

  test.each(Object.keys(TABLES))("%s names every language in that language", (code) => {
    expect((TABLES[code] as { languages: object }).languages).toEqual(LANGUAGE_NAMES_IN_THEMSELVES);
  });

  test.each(Object.keys(TABLES))("%s keeps the product name in the welcome title", (code) => {
    expect(flatten(TABLES[code]!).get("onboarding.welcome_title")).toContain("Sorvane");
  });
});

describe("looking texts up", () => {
  const i18n = initI18n(i18next.createInstance());

  test("a value is put into the text as it is", async () => {
    await i18n.changeLanguage("en");
    expect(i18n.t("onboarding.models_downloading", { percent: 42 })).toBe("Downloading AI components... 42%");
    expect(i18n.t("settings.disk_used", { size: "<b>1 & 2</b>" })).toBe("Disk space used: <b>1 & 2</b>");
    await i18n.changeLanguage("he");
    expect(i18n.t("onboarding.models_downloading", { percent: 42 })).toBe("מוריד רכיבי AI... 42%");
  });

  test("a key a language lacks shows its English text", async () => {
    await i18n.changeLanguage("es");
    expect(i18n.t("buttons.search")).toBe("Buscar");
    expect(i18n.t("buttons.clear_results")).toBe("Clear Results");
    expect(i18n.t("debug_logs.title")).toBe("Send Logs to Support");
  });

  test("a regional code reads its language's table", async () => {
    await i18n.changeLanguage("pt-BR");
    expect(i18n.language).toBe("pt-BR");
    expect(i18n.t("buttons.browse")).toBe("Adicionar arquivos");
    expect(i18n.t("settings.on")).toBe("On");
  });
});
