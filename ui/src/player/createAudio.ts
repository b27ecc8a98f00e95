// The sound of one file: the web view's own audio element, streaming from the address given
// (it is never read whole into the page).
export function createAudio(url: string): HTMLAudioElement {
  const audio = new Audio();
  audio.preload = "auto";
  audio.src = url;
  return audio;
}

// Stops the stream too: a paused element would go on buffering the file.
export function releaseAudio(audio: HTMLAudioElement) {
  audio.pause();
  audio.removeAttribute("src");
  audio.load();
}
