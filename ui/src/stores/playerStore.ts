import { create } from "zustand";

// Where to go in a file, and whether to start playing, once that file has loaded.
export type SeekTarget = { fileId: number; sec: number; play: boolean };

export type PlayerStore = {
  isPlaying: boolean;
  currentTime: number;
  duration: number;
  speed: number;
  seekTarget: SeekTarget | null;
  setIsPlaying: (isPlaying: boolean) => void;
  setCurrentTime: (seconds: number) => void;
  setDuration: (seconds: number) => void;
  setSpeed: (speed: number) => void;
  setSeekTarget: (target: SeekTarget | null) => void;
};

export const usePlayerStore = create<PlayerStore>()((set) => ({
  isPlaying: false,
  currentTime: 0,
  duration: 0,
  speed: 1,
  seekTarget: null,
  setIsPlaying: (isPlaying) => set({ isPlaying }),
  setCurrentTime: (currentTime) => set({ currentTime }),
  setDuration: (duration) => set({ duration }),
  setSpeed: (speed) => set({ speed }),
  setSeekTarget: (seekTarget) => set({ seekTarget }),
}));
