export const UI_LANGUAGES = ["en", "he", "es", "fr", "de", "ru", "ar", "pt", "it", "zh"] as const;
export type UiLanguage = (typeof UI_LANGUAGES)[number];

export const RTL_LANGUAGES: readonly string[] = ["he", "ar"];

// Each language is named in itself, so the same list reads right in every table.
export const LANGUAGE_NAMES: Record<UiLanguage, string> = {
  en: "English",
  he: "עברית",
  ru: "Русский",
  es: "Español",
  ar: "العربية",
  fr: "Français",
  de: "Deutsch",
  pt: "Português",
  it: "Italiano",
  zh: "中文",
};

export function primarySubtag(code: string): string {
  return code.split("-")[0] ?? code;
}

// The interface language that the texts are shown in: the primary subtag where it is one of
// ours, else English, which every missing text falls back to.
export function languageInForce(code: string): UiLanguage {
  const primary = primarySubtag(code);
  return (UI_LANGUAGES as readonly string[]).includes(primary) ? (primary as UiLanguage) : "en";
}

export function textDirection(code: string): "rtl" | "ltr" {
  return RTL_LANGUAGES.includes(primarySubtag(code)) ? "rtl" : "ltr";
}

export function applyTextDirection(code: string): void {
  const root = document.documentElement;
  root.dir = textDirection(code);
  root.lang = primarySubtag(code);
}
