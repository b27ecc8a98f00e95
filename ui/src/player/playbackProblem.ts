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
