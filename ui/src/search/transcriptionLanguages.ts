// The languages offered for transcription: the two most used first, then a separator that
// cannot be chosen, then the rest by code.
export type TranscriptionLanguage = { code: string; he: string; en: string; separator?: true };

const SEPARATOR = "──────────";

export const TRANSCRIPTION_LANGUAGES: TranscriptionLanguage[] = [
  { code: "he", he: "עברית", en: "Hebrew" },
  { code: "en", he: "אנגלית", en: "English" },
  { code: "", he: SEPARATOR, en: SEPARATOR, separator: true },
  { code: "ar", he: "ערבית", en: "Arabic" },
  { code: "bg", he: "בולגרית", en: "Bulgarian" },
  { code: "cs", he: "צ'כית", en: "Czech" },
  { code: "da", he: "דנית", en: "Danish" },
  { code: "de", he: "גרמנית", en: "German" },
  { code: "el", he: "יוונית", en: "Greek" },
  { code: "es", he: "ספרדית", en: "Spanish" },
  { code: "fi", he: "פינית", en: "Finnish" },
  { code: "fr", he: "צרפתית", en: "French" },
  { code: "hi", he: "הינדי", en: "Hindi" },
  { code: "hu", he: "הונגרית", en: "Hungarian" },
  { code: "id", he: "אינדונזית", en: "Indonesian" },
  { code: "it", he: "איטלקית", en: "Italian" },
  { code: "ja", he: "יפנית", en: "Japanese" },
  { code: "ko", he: "קוריאנית", en: "Korean" },
  { code: "nl", he: "הולנדית", en: "Dutch" },
  { code: "no", he: "נורווגית", en: "Norwegian" },
  { code: "pl", he: "פולנית", en: "Polish" },
  { code: "pt", he: "פורטוגזית", en: "Portuguese" },
  { code: "ro", he: "רומנית", en: "Romanian" },
  { code: "ru", he: "רוסית", en: "Russian" },
  { code: "sr", he: "סרבית", en: "Serbian" },
  { code: "sv", he: "שוודית", en: "Swedish" },
  { code: "th", he: "תאית", en: "Thai" },
  { code: "tr", he: "טורקית", en: "Turkish" },
  { code: "uk", he: "אוקראינית", en: "Ukrainian" },
  { code: "vi", he: "וייטנאמית", en: "Vietnamese" },
  { code: "zh", he: "סינית", en: "Chinese" },
];
