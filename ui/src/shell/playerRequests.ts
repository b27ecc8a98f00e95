import { useFilesStore } from "../stores/filesStore";
import { usePlayerStore } from "../stores/playerStore";

// Requests to the player travel as events on the document, so that whoever asks needs no
// handle on the audio element.
export const PLAYER_TOGGLE = "player:toggle";
export const PLAYER_PLAY = "player:play";
export const PLAYER_SEEK = "player:seek";

export type PlayerSeekDetail = { sec: number };

export function requestPlayerToggle() {
  document.dispatchEvent(new Event(PLAYER_TOGGLE));
}

export function requestPlayerSeek(sec: number) {
  document.dispatchEvent(new CustomEvent<PlayerSeekDetail>(PLAYER_SEEK, { detail: { sec } }));
}

// Starts a second before the hit, so that its first word is heard whole. Another file cannot
// seek before it has loaded: the target waits in the store for its player. A hit of a file
// that has left the library is not followed: there is nothing to show or play.
export function seekToResult(fileId: number, startSec: number, play: boolean) {
  const sec = Math.max(0, startSec - 1);
  const files = useFilesStore.getState();
  if (!files.files.some((file) => file.id === fileId)) return;
  if (files.currentFileId !== fileId) {
    usePlayerStore.getState().setSeekTarget({ fileId, sec, play });
    files.setCurrentFile(fileId);
    return;
  }
  requestPlayerSeek(sec);
  if (play) document.dispatchEvent(new Event(PLAYER_PLAY));
}
