// A piece of text set apart from the direction of what surrounds it (the plain-text form of
// <bdi>): a file name or an error inside a sentence of the other direction keeps its order,
// and a direction taken from the first strong letter ("auto") skips it.
export function isolate(text: string): string {
  return `\u2068${text}\u2069`;
}

const LETTER = /\p{L}/u;
const RIGHT_TO_LEFT_LETTER = /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}]/u;

// The direction of a text by its first strong letter outside isolates, the rule of "auto".
// Given as a fixed direction where a message starts with an isolated name: WebKit's "auto"
// takes the direction from inside the isolate, so a Hebrew file name turned an English
// message right to left.
export function directionOutsideIsolates(text: string): "ltr" | "rtl" {
  let depth = 0;
  for (const char of text) {
    if (char >= "\u2066" && char <= "\u2068") depth++;
    else if (char === "\u2069") depth = Math.max(0, depth - 1);
    else if (depth === 0 && LETTER.test(char)) return RIGHT_TO_LEFT_LETTER.test(char) ? "rtl" : "ltr";
  }
  return "ltr";
}
