import type { i18n as I18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { applyTextDirection, UI_LANGUAGES } from "./languages";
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

// One name for the cookie and both storages, so a choice is found wherever it was kept.
export const LANGUAGE_STORAGE_KEY = "sorvane.language";

const resources = {
  en: { translation: en },
  he: { translation: he },
  es: { translation: es },
  fr: { translation: fr },
  de: { translation: de },
  ru: { translation: ru },
  ar: { translation: ar },
  pt: { translation: pt },
  it: { translation: it },
  zh: { translation: zh },
};

// Sets up the given i18next instance and returns it. Detection only accepts codes whose primary
// subtag is one of the interface languages, keeping the region ("he-IL" stays "he-IL" and reads
// the Hebrew table); anything else, such as the "C" a web view reports under a POSIX locale, is
// passed over, and with nothing usable left the language is English. Only an accepted code is
// ever stored, so a bad value never comes back on the next start.
export function initI18n(instance: I18n): I18n {
  void instance
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      resources,
      defaultNS: "translation",
      ns: ["translation"],
      fallbackLng: "en",
      supportedLngs: [...UI_LANGUAGES],
      nonExplicitSupportedLngs: true,
      // React escapes every text it renders; escaping here as well would show entities.
      interpolation: { escapeValue: false },
      // The detector's own order is the one wanted: the address's "lng", the cookie (left out
      // where the web view cannot read cookies), local storage, tab storage, the web view's
      // preferred languages, then the page's lang attribute.
      detection: {
        lookupQuerystring: "lng",
        lookupCookie: LANGUAGE_STORAGE_KEY,
        lookupLocalStorage: LANGUAGE_STORAGE_KEY,
        lookupSessionStorage: LANGUAGE_STORAGE_KEY,
        caches: ["localStorage"],
      },
    });
  // With the tables given inline the set-up above has finished by now, language included.
  applyTextDirection(instance.language);
  instance.on("languageChanged", applyTextDirection);
  return instance;
}
