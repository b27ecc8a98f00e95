import { invoke } from "../bridge";

// What the user reads when the web view cannot play a file. The file's sound events and
// transcript do not depend on it: the back end decodes every accepted format itself.
export function playbackProblem(errorCode: number | undefined, format: string): string {
  const DECODE = 3;
  const SRC_NOT_SUPPORTED = 4;
  if (errorCode === DECODE || errorCode === SRC_NOT_SUPPORTED) {
    return `This file cannot be played here: the player has no decoder for its format (${format.toUpperCase()}). It can still be searched.`;
  }
  return "This file cannot be played: it could not be read (it may have been moved or deleted).";
}

// The web view reports a file that the media server no longer finds (a 404) with the same code
// as a format it cannot decode; only the back end can tell whether the file is still there.
// When it cannot answer, the code is read as it stands.
export async function explainPlaybackFailure(fileId: number, errorCode: number | undefined, format: string): Promise<string> {
  try {
    if (!(await invoke<boolean>("file_exists", { fileId }))) return playbackProblem(undefined, format);
  } catch (error) {
    console.error("file_exists failed", error);
  }
  return playbackProblem(errorCode, format);
}
