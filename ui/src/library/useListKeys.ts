import { useMemo, useState, type KeyboardEvent, type RefObject } from "react";
import { movedRow } from "../lib/listKeys";

type Options = {
  ids: readonly number[];
  currentId: number | null;
  // The tops of the rows and after the last the list's height (see rowTops).
  tops: readonly number[];
  rowHeight: number;
  scroller: RefObject<HTMLDivElement | null>;
  onOpen: (id: number) => void;
  onToggle: (id: number) => void;
};

export const rowElementId = (id: number) => `file-row-${id}`;

// A list that is one Tab stop: the focus stays on the list itself and names its active row
// (which may be drawn or not as the list scrolls); arrows, Page Up/Down, Home and End move the
// active row, Enter opens its file and Space ticks it. The keys act on the row last moved to or
// opened, else on the current file, else on the first.
export function useListKeys({ ids, currentId, tops, rowHeight, scroller, onOpen, onToggle }: Options) {
  const [activeId, setActiveId] = useState<number | null>(null);
  const [focused, setFocused] = useState(false);
  const activeIndex = useMemo(() => {
    for (const id of [activeId, currentId]) {
      const index = id === null ? -1 : ids.indexOf(id);
      if (index >= 0) return index;
    }
    return 0;
  }, [ids, activeId, currentId]);
  const active = ids[activeIndex];

  const scrollIntoView = (index: number) => {
    const element = scroller.current;
    if (!element) return;
    if (tops[index]! < element.scrollTop) element.scrollTop = tops[index]!;
    else if (tops[index + 1]! > element.scrollTop + element.clientHeight) element.scrollTop = tops[index + 1]! - element.clientHeight;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (active === undefined || event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      // Prevented, so that Space ticks the row without also playing or pausing.
      event.preventDefault();
      if (event.key === "Enter") {
        setActiveId(active);
        onOpen(active);
      } else onToggle(active);
      return;
    }
    const pageRows = Math.floor((scroller.current?.clientHeight ?? 0) / rowHeight);
    const next = movedRow(event.key, activeIndex, ids.length, pageRows);
    if (next === null) return;
    event.preventDefault();
    setActiveId(ids[next]!);
    scrollIntoView(next);
  };

  return {
    // The row marked as the keys' target: only while the list has the focus.
    markedIndex: focused ? activeIndex : -1,
    // A click on a row makes it the keys' target too.
    setActiveId,
    listProps: {
      tabIndex: 0,
      "aria-activedescendant": focused && active !== undefined ? rowElementId(active) : undefined,
      onKeyDown,
      onFocus: () => setFocused(true),
      onBlur: () => setFocused(false),
    },
  };
}
