// Importing this module sets up the interface's translations before anything is drawn.
import i18next from "i18next";
import { initI18n } from "./init";

export const i18n = initI18n(i18next);

export { LANGUAGE_STORAGE_KEY } from "./init";
export {
  applyTextDirection,
  LANGUAGE_NAMES,
  languageInForce,
  primarySubtag,
  RTL_LANGUAGES,
  textDirection,
  UI_LANGUAGES,
  type UiLanguage,
} from "./languages";
