import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { cn } from "../lib/cn";

type Props = {
  min?: number;
  max?: number;
  step?: number;
  // Controlled values, or the values to start from when the slider keeps its own.
  values?: number[];
  startValues?: number[];
  onChange?: (values: number[]) => void;
  className?: string;
  label?: string;
};

function snap(value: number, min: number, max: number, step: number): number {
  const stepped = min + Math.round((value - min) / step) * step;
  return Math.min(max, Math.max(min, Number(stepped.toFixed(10))));
}

// A horizontal track with one thumb per value. A press on the track moves the nearest thumb
// there, and every move while dragging is reported at once, not only on release.
export function Slider({ min = 0, max = 100, step = 1, values, startValues, onChange, className, label }: Props) {
  const [own, setOwn] = useState(() => startValues ?? [min, max]);
  const shown = values ?? own;
  const track = useRef<HTMLDivElement>(null);
  const dragged = useRef<number | null>(null);
  const span = max - min || 1;

  const change = (index: number, value: number) => {
    const next = shown.map((old, i) => (i === index ? snap(value, min, max, step) : old));
    if (!values) setOwn(next);
    onChange?.(next);
  };

  const valueAt = (clientX: number) => {
    const box = track.current!.getBoundingClientRect();
    return min + ((clientX - box.left) / (box.width || 1)) * span;
  };

  const press = (event: PointerEvent<HTMLDivElement>) => {
    const value = valueAt(event.clientX);
    const nearest = shown.reduce(
      (best, current, i) => (Math.abs(current - value) < Math.abs(shown[best]! - value) ? i : best),
      0,
    );
    dragged.current = nearest;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    change(nearest, value);
  };

  const move = (event: PointerEvent<HTMLDivElement>) => {
    if (dragged.current !== null) change(dragged.current, valueAt(event.clientX));
  };

  const key = (index: number) => (event: KeyboardEvent) => {
    const by = { ArrowRight: step, ArrowUp: step, ArrowLeft: -step, ArrowDown: -step }[event.key];
    if (by === undefined) return;
    event.preventDefault();
    change(index, shown[index]! + by);
  };

  const percent = (value: number) => ((Math.min(max, Math.max(min, value)) - min) / span) * 100;
  const low = shown.length > 1 ? percent(Math.min(...shown)) : 0;
  const high = percent(Math.max(...shown));

  return (
    <div
      ref={track}
      onPointerDown={press}
      onPointerMove={move}
      onPointerUp={() => (dragged.current = null)}
      className={cn("relative flex h-5 w-full touch-none items-center select-none", className)}
    >
      <div className="relative h-2 w-full rounded-full bg-current/25">
        <div className="absolute h-full rounded-full bg-primary" style={{ left: `${low}%`, width: `${high - low}%` }} />
      </div>
      {shown.map((value, i) => (
        <div
          key={i}
          role="slider"
          tabIndex={0}
          aria-label={label}
          aria-valuemin={min}
          aria-valuemax={max}
          aria-valuenow={value}
          onKeyDown={key(i)}
          // The thumb stays inside the track at both ends.
          style={{ left: `calc(${percent(value)}% - ${percent(value) / 100}rem)` }}
          className="absolute size-4 rounded-full border-2 border-current bg-background before:absolute before:-inset-2 before:content-['']"
        />
      ))}
    </div>
  );
}
