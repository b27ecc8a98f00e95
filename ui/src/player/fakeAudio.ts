// Stands in for the web view's audio element in tests (jsdom plays nothing): the test says
// when the file has loaded, fails or ends, and reads what the player asked of it.
import { vi } from "vitest";

export class FakeAudio extends EventTarget {
  currentTime = 0;
  duration = Number.NaN;
  playbackRate = 1;
  paused = true;
  error: { code: number; message: string } | null = null;
  released = false;

  constructor(public url: string) {
    super();
  }

  play = vi.fn(async () => {
    this.paused = false;
    this.dispatchEvent(new Event("play"));
  });

  pause = vi.fn(() => {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
  });

  loaded(duration: number) {
    this.duration = duration;
    this.dispatchEvent(new Event("canplaythrough"));
  }

  fail(code: number) {
    this.error = { code, message: "" };
    this.dispatchEvent(new Event("error"));
  }

  end() {
    this.currentTime = this.duration;
    this.pause();
    this.dispatchEvent(new Event("ended"));
  }
}

export const sounds: FakeAudio[] = [];

// For vi.mock("./createAudio", () => import("./fakeAudio")). A test may make it throw, as the
// real one does when the file has no address.
export const createAudio = vi.fn((url: string) => {
  const sound = new FakeAudio(url);
  sounds.push(sound);
  return sound as unknown as HTMLAudioElement;
});

export function releaseAudio(audio: HTMLAudioElement) {
  const sound = audio as unknown as FakeAudio;
  sound.pause();
  sound.released = true;
}
