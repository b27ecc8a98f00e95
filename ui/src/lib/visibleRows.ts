// The arithmetic of a list that draws only the rows in view: rows of known heights, stacked.

// The top of every row, and after the last the height of the whole list.
export function rowTops(heights: readonly number[]): number[] {
  const tops = new Array<number>(heights.length + 1);
  tops[0] = 0;
  for (let i = 0; i < heights.length; i++) tops[i + 1] = tops[i]! + heights[i]!;
  return tops;
}

// The rows [start, end) that show between scrollTop and scrollTop + viewHeight, with `extra`
// rows more on each side so that a quick scroll does not uncover blank space before the next
// drawing.
export function visibleRows(tops: readonly number[], scrollTop: number, viewHeight: number, extra: number) {
  const count = tops.length - 1;
  // The last row whose top is at or above scrollTop (the last row of all when scrolled past it).
  let low = 0;
  let high = Math.max(0, count - 1);
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (tops[middle]! <= scrollTop) low = middle;
    else high = middle - 1;
  }
  let end = low;
  while (end < count && tops[end]! < scrollTop + viewHeight) end++;
  return { start: Math.max(0, low - extra), end: Math.min(count, end + extra) };
}
