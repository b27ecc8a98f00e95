// Where a key moves the active row of a list that is one Tab stop: the arrows by one, Page Up
// and Page Down by a page, Home and End to either end. Answers null for any other key.
export function movedRow(key: string, active: number, count: number, pageRows: number): number | null {
  const clamp = (index: number) => Math.min(count - 1, Math.max(0, index));
  const page = Math.max(1, pageRows);
  switch (key) {
    case "ArrowDown":
      return clamp(active + 1);
    case "ArrowUp":
      return clamp(active - 1);
    case "PageDown":
      return clamp(active + page);
    case "PageUp":
      return clamp(active - page);
    case "Home":
      return 0;
    case "End":
      return clamp(count - 1);
    default:
      return null;
  }
}
