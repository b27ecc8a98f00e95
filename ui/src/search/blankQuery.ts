// White space and the format characters that show nothing (direction marks and isolates,
// zero-width spaces and joiners, the byte order mark, the soft hyphen): a query of these alone
// asks for nothing, as the back end also judges.
const BLANK = /^[\s\u0085\u00AD\u061C\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u206F\uFEFF]*$/u;

export function isBlankQuery(query: string): boolean {
  return BLANK.test(query);
}
