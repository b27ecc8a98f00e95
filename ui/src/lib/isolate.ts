// A piece of text set apart from the direction of what surrounds it (the plain-text form of
// <bdi>): a file name or an error inside a sentence of the other direction keeps its order,
// and a direction taken from the first strong letter ("auto") skips it.
export function isolate(text: string): string {
  return `\u2068${text}\u2069`;
}
