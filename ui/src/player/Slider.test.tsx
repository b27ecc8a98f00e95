import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { Slider } from "./Slider";

// jsdom lays nothing out: the track is given 200 px from x = 100.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ left: 100, width: 200 } as DOMRect);
});

const thumbs = () => screen.getAllByRole("slider").map((thumb) => Number(thumb.getAttribute("aria-valuenow")));

test("without values it has two thumbs at the ends; a press moves the nearest, snapped to the step, and dragging reports every move", () => {
  const onChange = vi.fn();
  const { container } = render(<Slider min={0} max={10} step={0.5} onChange={onChange} />);
  const track = container.firstElementChild!;
  expect(thumbs()).toEqual([0, 10]);

  fireEvent.pointerDown(track, { clientX: 230, pointerId: 1 });
  expect(onChange).toHaveBeenLastCalledWith([0, 6.5]);
  fireEvent.pointerMove(track, { clientX: 400, pointerId: 1 });
  expect(onChange).toHaveBeenLastCalledWith([0, 10]);
  fireEvent.pointerUp(track, { pointerId: 1 });
  fireEvent.pointerMove(track, { clientX: 150, pointerId: 1 });
  expect(onChange).toHaveBeenCalledTimes(2);
  expect(thumbs()).toEqual([0, 10]);
});

test("a controlled slider shows its values and reports keys by the step, within the bounds", () => {
  const onChange = vi.fn();
  render(<Slider min={0} max={1} step={0.05} values={[0.5]} onChange={onChange} />);
  fireEvent.keyDown(screen.getByRole("slider"), { key: "ArrowLeft" });
  expect(onChange).toHaveBeenLastCalledWith([0.45]);
  expect(thumbs()).toEqual([0.5]);
});
