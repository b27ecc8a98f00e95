import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { useFilesStore } from "../stores/filesStore";
import { usePlayerStore } from "../stores/playerStore";
import { fileRecord, resetStores } from "../test/stores";
import { PLAYER_PLAY, PLAYER_SEEK, PLAYER_TOGGLE, requestPlayerToggle, seekToResult } from "./playerRequests";

let requests: string[];
const record = (event: Event) =>
  requests.push(event instanceof CustomEvent ? `${event.type} ${JSON.stringify(event.detail)}` : event.type);

beforeEach(() => {
  resetStores();
  requests = [];
  [PLAYER_TOGGLE, PLAYER_PLAY, PLAYER_SEEK].forEach((name) => document.addEventListener(name, record));
  useFilesStore.getState().setFiles([fileRecord(2), fileRecord(1)]);
  useFilesStore.getState().setCurrentFile(1);
});

afterEach(() => [PLAYER_TOGGLE, PLAYER_PLAY, PLAYER_SEEK].forEach((name) => document.removeEventListener(name, record)));

test("requestPlayerToggle sends the toggle", () => {
  requestPlayerToggle();
  expect(requests).toEqual([PLAYER_TOGGLE]);
});

describe("seekToResult", () => {
  test.each([
    [true, ['player:seek {"sec":11.5}', "player:play"]],
    [false, ['player:seek {"sec":11.5}']],
  ])("in the current file seeks a second early, and plays only when asked (%s)", (play, expected) => {
    seekToResult(1, 12.5, play);
    expect(requests).toEqual(expected);
    expect(usePlayerStore.getState().seekTarget).toBeNull();
  });

  test("never seeks before the start", () => {
    seekToResult(1, 0.4, false);
    expect(requests).toEqual(['player:seek {"sec":0}']);
  });

  test("in another file leaves the target for its player and makes that file current", () => {
    seekToResult(2, 30, true);
    expect(requests).toEqual([]);
    expect(usePlayerStore.getState().seekTarget).toEqual({ fileId: 2, sec: 29, play: true });
    expect(useFilesStore.getState().currentFileId).toBe(2);
  });

  test("of a file that has left the library does nothing", () => {
    useFilesStore.getState().removeFile(2);
    seekToResult(2, 30, true);
    expect(requests).toEqual([]);
    expect(usePlayerStore.getState().seekTarget).toBeNull();
    expect(useFilesStore.getState().currentFileId).toBe(1);
  });
});
