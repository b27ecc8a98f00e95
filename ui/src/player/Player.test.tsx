import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { PLAYER_PLAY, PLAYER_TOGGLE, requestPlayerSeek } from "../shell/playerRequests";
import { usePlayerStore } from "../stores/playerStore";
import { fake } from "../test/fakeBridge";
import { fileRecord, resetStores } from "../test/stores";
import { createAudio } from "./createAudio";
import { sounds } from "./fakeAudio";
import { Player } from "./Player";

vi.mock("../bridge", () => import("../test/fakeBridge"));
vi.mock("./createAudio", () => import("./fakeAudio"));

const player = () => usePlayerStore.getState();
const sound = () => sounds.at(-1)!;
// The position and the length under the slider.
const clocks = () => screen.getAllByText(/^\d+:\d\d$/).map((span) => span.textContent);
const clock = () => clocks()[0];
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const send = (name: string) => act(() => void document.dispatchEvent(new Event(name)));

beforeEach(() => {
  fake.reset();
  fake.answer("file_exists", () => true);
  resetStores();
  sounds.length = 0;
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const show = (id = 1, changes = {}) => render(<Player file={fileRecord(id, changes)} />);

test("streams the file from its player address, at the chosen speed", () => {
  act(() => player().setSpeed(1.5));
  show(1, { file_path: "/home/me/הקלטות/a b.wav" });
  expect(sound().url).toBe(`http://127.0.0.1:1/media/${encodeURIComponent("/home/me/הקלטות/a b.wav")}`);
  expect(sound().playbackRate).toBe(1.5);
});

describe("a seek target", () => {
  test.each([
    [{ fileId: 1, sec: 125, play: true }, 60, true],
    [{ fileId: 1, sec: 12, play: false }, 12, false],
  ])("%o in a file of 60 s puts the position at %s once the file can play through", (target, at, playing) => {
    act(() => player().setSeekTarget(target));
    show();
    expect(sound().currentTime).toBe(0);
    act(() => sound().loaded(60));
    expect(sound().currentTime).toBe(at);
    expect(player()).toMatchObject({ currentTime: at, duration: 60, isPlaying: playing, seekTarget: null });
    expect(clocks()).toEqual([at === 60 ? "1:00" : "0:12", "1:00"]);
  });

  test("is applied once: a later can-play-through does not jump back", () => {
    act(() => player().setSeekTarget({ fileId: 1, sec: 30, play: false }));
    show();
    act(() => sound().loaded(60));
    act(() => requestPlayerSeek(45));
    act(() => sound().loaded(60));
    expect(sound().currentTime).toBe(45);
  });

  test("of a file that cannot load is dropped, with a clear message, and the next file neither jumps nor starts", async () => {
    act(() => player().setSeekTarget({ fileId: 1, sec: 30, play: true }));
    const { rerender } = show(1, { format: "wma" });
    await act(async () => sound().fail(4));
    expect(player().seekTarget).toBeNull();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "This file cannot be played here: the player has no decoder for its format (WMA). It can still be searched.",
    );
    expect(clock()).toBe("0:00");

    rerender(<Player file={fileRecord(2)} />);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    act(() => sound().loaded(60));
    expect(player()).toMatchObject({ currentTime: 0, isPlaying: false });
  });

  test("is used in its own file only, and dropped when that file is left before it could load", () => {
    act(() => player().setSeekTarget({ fileId: 1, sec: 30, play: true }));
    const { rerender } = show(1);
    rerender(<Player file={fileRecord(2)} />);
    expect(sounds[0]!.released).toBe(true);
    act(() => sound().loaded(60));
    expect(player()).toMatchObject({ currentTime: 0, isPlaying: false, seekTarget: null });
  });
});

test("a target survives the effects run twice by a strict page", () => {
  act(() => player().setSeekTarget({ fileId: 1, sec: 30, play: false }));
  render(
    <StrictMode>
      <Player file={fileRecord(1)} />
    </StrictMode>,
  );
  act(() => sound().loaded(60));
  expect(player()).toMatchObject({ currentTime: 30, seekTarget: null });
});

test.each([
  [2, true, "This file cannot be played: it could not be read (it may have been moved or deleted)."],
  [4, false, "This file cannot be played: it could not be read (it may have been moved or deleted)."],
  [4, true, "This file cannot be played here: the player has no decoder for its format (WAV). It can still be searched."],
  [3, true, "This file cannot be played here: the player has no decoder for its format (WAV). It can still be searched."],
])("load error %s, the file still there: %s, reads %s", async (code, present, text) => {
  fake.answer("file_exists", ({ fileId }) => (fileId === 1 ? present : true));
  show();
  await act(async () => sound().fail(code));
  expect(screen.getByRole("alert")).toHaveTextContent(text);
});

test("when the back end cannot say whether the file is there, the error code alone decides", async () => {
  fake.answer("file_exists", () => {
    throw "database is locked";
  });
  show();
  await act(async () => sound().fail(4));
  expect(screen.getByRole("alert")).toHaveTextContent("no decoder for its format (WAV)");
});

test("play and pause by button and by the page's requests; the end shows Play and 0:00", () => {
  show();
  act(() => sound().loaded(60));
  fireEvent.click(button("▶ Play"));
  expect(button("⏸ Pause")).toHaveAttribute("title", "Pause (Space)");
  send(PLAYER_TOGGLE);
  expect(button("▶ Play")).toHaveAttribute("title", "Play (Space)");
  send(PLAYER_PLAY);
  expect(player().isPlaying).toBe(true);
  act(() => requestPlayerSeek(42));
  expect(sound().currentTime).toBe(42);
  expect(player().isPlaying).toBe(true);

  act(() => sound().end());
  expect(button("▶ Play")).toBeInTheDocument();
  expect(clock()).toBe("0:00");
});

test("the position is read every 250 ms while playing, and not while paused", () => {
  vi.useFakeTimers();
  try {
    show();
    act(() => sound().loaded(60));
    send(PLAYER_PLAY);
    sound().currentTime = 7.3;
    act(() => vi.advanceTimersByTime(249));
    expect(player().currentTime).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(player().currentTime).toBe(7.3);
    expect(clock()).toBe("0:07");

    send(PLAYER_TOGGLE);
    sound().currentTime = 9;
    act(() => vi.advanceTimersByTime(1000));
    expect(player().currentTime).toBe(7.3);
  } finally {
    vi.useRealTimers();
  }
});

test.each([
  ["−10s", 4, 0],
  ["−10s", 30, 20],
  ["+10s", 55, 60],
  ["+10s", 30, 40],
])("%s at %s s lands at %s s, without starting playback", (name, from, to) => {
  show();
  act(() => sound().loaded(60));
  act(() => requestPlayerSeek(from));
  fireEvent.click(button(name));
  expect(sound().currentTime).toBe(to);
  expect(player()).toMatchObject({ currentTime: to, isPlaying: false });
});

test("a speed takes effect at once while playing, and the next file starts at it", () => {
  const { rerender } = show();
  act(() => sound().loaded(60));
  send(PLAYER_PLAY);
  fireEvent.click(button("2×"));
  expect(sound().playbackRate).toBe(2);
  expect(button("2×")).toHaveClass("font-bold");
  expect(button("1×")).not.toHaveClass("font-bold");
  rerender(<Player file={fileRecord(2)} />);
  expect(sound().playbackRate).toBe(2);
});

test("the slider moves the position", () => {
  show();
  act(() => sound().loaded(60));
  fireEvent.keyDown(screen.getByRole("slider"), { key: "ArrowRight" });
  expect(sound().currentTime).toBe(0.5);
  expect(player().currentTime).toBe(0.5);
});

test.each([
  ["+10s", 10],
  ["−10s", 0],
])("after the end the sound is back at 0:00 with the clock: %s lands at %s s", (name, to) => {
  show();
  act(() => sound().loaded(60));
  send(PLAYER_PLAY);
  act(() => sound().end());
  expect(sound().currentTime).toBe(0);
  fireEvent.click(button(name));
  expect(sound().currentTime).toBe(to);
  expect(clock()).toBe(to === 10 ? "0:10" : "0:00");
});

test("a player left without a sound ignores the toggle, play and skips instead of failing", () => {
  vi.mocked(createAudio).mockImplementationOnce(() => {
    throw new Error("no address for the file");
  });
  const failures: unknown[] = [];
  const onError = (event: ErrorEvent) => failures.push(event.error);
  window.addEventListener("error", onError);
  try {
    show();
    expect(screen.getByRole("alert")).toBeInTheDocument();
    send(PLAYER_TOGGLE);
    send(PLAYER_PLAY);
    act(() => requestPlayerSeek(20));
    for (const name of ["▶ Play", "+10s", "−10s"]) fireEvent.click(button(name));
  } finally {
    window.removeEventListener("error", onError);
  }
  expect(failures).toEqual([]);
  expect(sounds).toEqual([]);
  expect(player()).toMatchObject({ isPlaying: false, currentTime: 0 });
});
