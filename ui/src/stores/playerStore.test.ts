import { beforeEach, expect, test } from "vitest";
import { resetStores } from "../test/stores";
import { usePlayerStore } from "./playerStore";

const state = () => usePlayerStore.getState();

beforeEach(resetStores);

test("starts paused at 0 s of nothing, at normal speed, with no target", () => {
  expect(state()).toMatchObject({ isPlaying: false, currentTime: 0, duration: 0, speed: 1, seekTarget: null });
});

test("each setter sets its own field and no other", () => {
  state().setIsPlaying(true);
  state().setCurrentTime(12.5);
  state().setDuration(3600);
  state().setSpeed(1.5);
  state().setSeekTarget({ fileId: 3, sec: 41, play: true });
  expect(state()).toMatchObject({
    isPlaying: true,
    currentTime: 12.5,
    duration: 3600,
    speed: 1.5,
    seekTarget: { fileId: 3, sec: 41, play: true },
  });
  state().setSeekTarget(null);
  expect(state()).toMatchObject({ seekTarget: null, currentTime: 12.5, speed: 1.5 });
});
