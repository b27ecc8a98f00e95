import { useCallback, useLayoutEffect, useRef, useState, type UIEvent } from "react";
import { visibleRows } from "./visibleRows";

// Before the list has been measured (and where nothing is laid out) it draws this much.
const UNMEASURED_VIEW_HEIGHT = 1000;

// The scroll state of a list that draws only the rows in view: give `scroller` and `onScroll`
// to the element that scrolls, and draw the rows [start, end) of `tops` (see rowTops).
// `knownHeight`, where given, keeps the view's height for the next list drawn in the same
// place: that list then draws only the rows in view from its first drawing, not a guessed
// screenful that its measuring would at once draw again.
export function useVisibleRows(tops: readonly number[], extra: number, knownHeight?: { current: number }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(knownHeight?.current ?? 0);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => {
      const height = element.clientHeight;
      if (knownHeight) knownHeight.current = height;
      setViewHeight(height);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [knownHeight]);

  const onScroll = useCallback((event: UIEvent<HTMLElement>) => setScrollTop(event.currentTarget.scrollTop), []);

  const { start, end } = visibleRows(tops, scrollTop, viewHeight || UNMEASURED_VIEW_HEIGHT, extra);
  return { scroller, onScroll, scrollTop, start, end };
}
