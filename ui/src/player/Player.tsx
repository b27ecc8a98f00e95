import { useCallback, useEffect, useRef, useState } from "react";
import { playerUrl } from "../bridge";
import { PLAYER_PLAY, PLAYER_SEEK, PLAYER_TOGGLE, type PlayerSeekDetail } from "../shell/playerRequests";
import { usePlayerStore } from "../stores/playerStore";
import type { FileRecord } from "../types";
import { Button } from "./Button";
import { createAudio, releaseAudio } from "./createAudio";
import { formatClock } from "./formatClock";
import { explainPlaybackFailure, playbackProblem } from "./playbackProblem";
import { Slider } from "./Slider";

export const PLAYBACK_SPEEDS = [0.5, 1, 1.5, 2];
const POSITION_POLL_MS = 250;
const SKIP_SEC = 10;

const player = () => usePlayerStore.getState();

function startPlaying(audio: HTMLAudioElement) {
  // A refusal is followed by the element's own error event when the file is at fault.
  audio.play().catch((error) => console.error("playback did not start", error));
}

// Plays the file as it lies on disk. The texts are English whatever the interface language.
export function Player({ file }: { file: Pick<FileRecord, "id" | "file_path" | "file_name" | "format"> }) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const { isPlaying, currentTime, duration, speed } = usePlayerStore();

  // One sound per file, built again only when the file itself changes (not its statuses).
  const { id, file_path: path, format } = file;
  useEffect(() => {
    const store = player();
    store.setIsPlaying(false);
    store.setCurrentTime(0);
    store.setDuration(0);
    setProblem(null);

    // A target is used once, in its own file only: it is dropped when that file cannot load,
    // and a target left by a file that was left before it loaded is dropped here, so that it
    // never makes another file jump and start.
    let target = store.seekTarget;
    if (target !== null && target.fileId !== id) {
      store.setSeekTarget(null);
      target = null;
    }
    const dropTarget = () => {
      if (target !== null && player().seekTarget === target) player().setSeekTarget(null);
      target = null;
    };

    let sound: HTMLAudioElement;
    try {
      sound = createAudio(playerUrl(path));
    } catch (error) {
      console.error("the player has no address for the file", error);
      dropTarget();
      setProblem(playbackProblem(undefined, format));
      return;
    }
    sound.playbackRate = store.speed;
    audio.current = sound;

    const onCanPlayThrough = () => {
      player().setDuration(sound.duration);
      if (target === null) return;
      const { sec, play } = target;
      dropTarget();
      const at = Math.min(sec, sound.duration);
      sound.currentTime = at;
      player().setCurrentTime(at);
      if (play) startPlaying(sound);
    };
    const onPlay = () => player().setIsPlaying(true);
    const onPause = () => player().setIsPlaying(false);
    // The clock goes back to 0:00 at the end, and the sound with it, so that the next skip
    // starts from what the clock shows.
    const onEnded = () => {
      sound.currentTime = 0;
      player().setIsPlaying(false);
      player().setCurrentTime(0);
    };
    let current = true;
    const onError = () => {
      console.error("the file could not be loaded for playback", path, sound.error?.code, sound.error?.message);
      dropTarget();
      void explainPlaybackFailure(id, sound.error?.code, format).then((text) => current && setProblem(text));
    };
    const listeners = { canplaythrough: onCanPlayThrough, play: onPlay, pause: onPause, ended: onEnded, error: onError };
    Object.entries(listeners).forEach(([name, listener]) => sound.addEventListener(name, listener));

    return () => {
      current = false;
      Object.entries(listeners).forEach(([name, listener]) => sound.removeEventListener(name, listener));
      releaseAudio(sound);
      audio.current = null;
      player().setIsPlaying(false);
    };
  }, [id, path, format]);

  useEffect(() => {
    if (audio.current) audio.current.playbackRate = speed;
  }, [speed]);

  useEffect(() => {
    if (!isPlaying) return;
    const timer = setInterval(() => {
      // A tick that comes after the end must not undo the end's return to 0.
      const position = audio.current?.currentTime;
      if (player().isPlaying && typeof position === "number" && !Number.isNaN(position)) player().setCurrentTime(position);
    }, POSITION_POLL_MS);
    return () => clearInterval(timer);
  }, [isPlaying]);

  const seek = useCallback((sec: number) => {
    if (!audio.current) return;
    audio.current.currentTime = sec;
    player().setCurrentTime(sec);
  }, []);

  const toggle = useCallback(() => {
    const sound = audio.current;
    if (!sound) return;
    if (player().isPlaying) sound.pause();
    else startPlaying(sound);
  }, []);

  const skip = (by: number) => {
    const sound = audio.current;
    if (!sound) return;
    seek(Math.min(player().duration, Math.max(0, sound.currentTime + by)));
  };

  useEffect(() => {
    const onSeek = (event: Event) => seek((event as CustomEvent<PlayerSeekDetail>).detail.sec);
    const onPlay = () => audio.current && startPlaying(audio.current);
    document.addEventListener(PLAYER_TOGGLE, toggle);
    document.addEventListener(PLAYER_PLAY, onPlay);
    document.addEventListener(PLAYER_SEEK, onSeek);
    return () => {
      document.removeEventListener(PLAYER_TOGGLE, toggle);
      document.removeEventListener(PLAYER_PLAY, onPlay);
      document.removeEventListener(PLAYER_SEEK, onSeek);
    };
  }, [seek, toggle]);

  return (
    <div className="border-b p-4">
      {/* Room for the corner buttons, which sit at the page's end whatever the name's direction. */}
      <div className="pe-16">
        <div data-testid="player-name" dir="auto" className="truncate text-sm font-medium" title={file.file_name}>
          {file.file_name}
        </div>
      </div>
      {/* The timeline runs left to right in every language, and the controls follow it. */}
      <div dir="ltr" className="mt-2">
        <Slider
          label="Position"
          min={0}
          max={duration || 1}
          step={0.5}
          values={[currentTime]}
          onChange={(values) => seek(values[0]!)}
        />
        <div className="mt-1 flex justify-between text-xs text-muted-foreground">
          <span>{formatClock(currentTime)}</span>
          <span>{formatClock(duration)}</span>
        </div>
        {problem && (
          <div role="alert" className="mt-2 rounded-md bg-red-50 px-3 py-1.5 text-xs text-red-700 dark:bg-red-950/40 dark:text-red-300">
            {problem}
          </div>
        )}
        <div data-testid="player-controls" className="mt-2 flex gap-2">
          <Button variant="outline" size="sm" title="Back 10s" onClick={() => skip(-SKIP_SEC)}>
            −10s
          </Button>
          <Button size="sm" className="flex-1" title={isPlaying ? "Pause (Space)" : "Play (Space)"} onClick={toggle}>
            {isPlaying ? "⏸ Pause" : "▶ Play"}
          </Button>
          <Button variant="outline" size="sm" title="Forward 10s" onClick={() => skip(SKIP_SEC)}>
            +10s
          </Button>
        </div>
        <div className="mt-2 flex items-center gap-1.5">
          <span className="text-xs text-muted-foreground">Speed:</span>
          {PLAYBACK_SPEEDS.map((rate) => (
            <Button
              key={rate}
              size="sm"
              variant={rate === speed ? "default" : "outline"}
              className={rate === speed ? "font-bold" : undefined}
              onClick={() => player().setSpeed(rate)}
            >
              {rate}×
            </Button>
          ))}
        </div>
      </div>
    </div>
  );
}
