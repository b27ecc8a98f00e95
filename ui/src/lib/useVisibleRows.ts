import { useCallback, useLayoutEffect, useRef, useState, type UIEvent } from "react";
import { visibleRows } from "./visibleRows";

// Before the list has been measured (and where nothing is laid out) it draws this much.
const UNMEASURED_VIEW_HEIGHT = 1000;

// The scroll state of a list that draws only the rows in view: give `scroller` and `onScroll`
// to the element that scrolls, and draw the rows [start, end) of `tops` (see rowTops).
export function useVisibleRows(tops: readonly number[], extra: number) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    setViewHeight(element.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const onScroll = useCallback((event: UIEvent<HTMLElement>) => setScrollTop(event.currentTarget.scrollTop), []);
  const scrollToTop = useCallback(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setScrollTop(0);
  }, []);

  const { start, end } = visibleRows(tops, scrollTop, viewHeight || UNMEASURED_VIEW_HEIGHT, extra);
  return { scroller, onScroll, scrollTop, scrollToTop, start, end };
}
