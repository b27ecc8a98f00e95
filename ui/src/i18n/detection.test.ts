import i18next from "i18next";
import { act, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { useTranslation } from "react-i18next";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { initI18n, LANGUAGE_STORAGE_KEY } from "./init";
import { textDirection } from "./languages";

interface Surroundings {
  address?: string;
  cookie?: string;
  stored?: string;
  tabStored?: string;
  preferred: string[];
}

// Starts a fresh translation layer in a web view described by `surroundings`.
function start({ address = "/", cookie, stored, tabStored, preferred }: Surroundings) {
  window.history.replaceState(null, "", address);
  if (cookie !== undefined) document.cookie = `${LANGUAGE_STORAGE_KEY}=${cookie}; path=/`;
  if (stored !== undefined) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
  if (tabStored !== undefined) sessionStorage.setItem(LANGUAGE_STORAGE_KEY, tabStored);
  vi.spyOn(navigator, "languages", "get").mockReturnValue(preferred);
  vi.spyOn(navigator, "language", "get").mockReturnValue(preferred[0] ?? "");
  return initI18n(i18next.createInstance());
}

function root() {
  const { dir, lang } = document.documentElement;
  return { dir, lang };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.cookie = `${LANGUAGE_STORAGE_KEY}=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT`;
  // As the page arrives: English, no direction set.
  document.documentElement.lang = "en";
  document.documentElement.removeAttribute("dir");
});

afterEach(() => {
  vi.restoreAllMocks();
  window.history.replaceState(null, "", "/");
});

describe("detecting the language at start", () => {
  test.each<[string, Surroundings, string]>([
    ["the address's lng before everything", { address: "/?lng=ar", cookie: "it", stored: "fr", preferred: ["de"] }, "ar"],
    ["the cookie before the stored choice", { cookie: "it", stored: "fr", preferred: ["de"] }, "it"],
    ["the stored choice before the web view's languages", { stored: "fr", tabStored: "ru", preferred: ["he-IL"] }, "fr"],
    ["the tab's stored choice when nothing is kept for good", { tabStored: "ru", preferred: ["he-IL"] }, "ru"],
    ["the web view's languages in their order", { preferred: ["he-IL", "en-US"] }, "he-IL"],
    ["the first preferred language that is one of ours", { preferred: ["ja-JP", "tr", "pt-BR", "de"] }, "pt-BR"],
    ["a stored code of no interface language is passed over", { stored: "C", preferred: ["zh-CN"] }, "zh-CN"],
    ["English when the web view reports only the POSIX locale", { preferred: ["C"] }, "en"],
    ["English when no preferred language is one of ours", { preferred: ["ja", "ko-KR"] }, "en"],
  ])("%s", (_, surroundings, expected) => {
    const i18n = start(surroundings);
    expect(i18n.language).toBe(expected);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(expected);
  });

  test("he-IL reads the Hebrew table and turns the page right to left", () => {
    const i18n = start({ preferred: ["he-IL"] });
    expect(i18n.language).toBe("he-IL");
    expect(i18n.resolvedLanguage).toBe("he");
    expect(i18n.t("buttons.search")).toBe("חיפוש");
    expect(i18n.t("debug_logs.title")).toBe("שליחת לוגים לתמיכה");
    expect(root()).toEqual({ dir: "rtl", lang: "he" });
  });

  test('"C" falls back to English and is never stored', () => {
    const i18n = start({ preferred: ["C"] });
    expect(i18n.t("buttons.search")).toBe("Search");
    expect(root()).toEqual({ dir: "ltr", lang: "en" });
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("en");
  });

  test("a stored choice outlives the web view's preference on the next start", async () => {
    const first = start({ preferred: ["en-US"] });
    await first.changeLanguage("he");
    const next = start({ preferred: ["en-US"] });
    expect(next.language).toBe("he");
    expect(root()).toEqual({ dir: "rtl", lang: "he" });
  });
});

describe("text direction", () => {
  test.each([
    ["he", "rtl"],
    ["he-IL", "rtl"],
    ["ar", "rtl"],
    ["ar-EG", "rtl"],
    ["en", "ltr"],
    ["pt-BR", "ltr"],
    ["zh-Hans-CN", "ltr"],
  ])("%s reads %s", (code, direction) => {
    expect(textDirection(code)).toBe(direction);
  });

  test("every change of language sets the page's direction and language, and is stored", async () => {
    const i18n = start({ preferred: ["en-US"] });
    expect(root()).toEqual({ dir: "ltr", lang: "en" });
    for (const [code, dir, lang] of [
      ["he", "rtl", "he"],
      ["de", "ltr", "de"],
      ["ar", "rtl", "ar"],
      ["zh-CN", "ltr", "zh"],
      ["he-IL", "rtl", "he"],
      ["en", "ltr", "en"],
    ]) {
      await i18n.changeLanguage(code);
      expect(root(), code).toEqual({ dir, lang });
      expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(code);
    }
  });

  test("a change to a code outside the ten lands on English, not on the code", async () => {
    const i18n = start({ preferred: ["he"] });
    await i18n.changeLanguage("C");
    expect(i18n.language).toBe("en");
    expect(root()).toEqual({ dir: "ltr", lang: "en" });
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("en");
  });
});

test("a shown text is redrawn in the new language", async () => {
  const i18n = start({ preferred: ["en"] });
  function SearchButton() {
    const { t } = useTranslation();
    return createElement("button", null, t("buttons.search"));
  }
  render(createElement(SearchButton));
  expect(screen.getByRole("button")).toHaveTextContent("Search");
  await act(() => i18n.changeLanguage("ar"));
  expect(screen.getByRole("button")).toHaveTextContent("بحث");
});
