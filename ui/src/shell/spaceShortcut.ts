import { requestPlayerToggle } from "./playerRequests";

function takesTyping(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// A dialog or the wizard covers the player: Space there is the focused control's own (it
// presses a button, folds a category), never the player's.
function playerCovered(): boolean {
  return document.querySelector('[aria-modal="true"]') !== null;
}

// Space plays and pauses from anywhere in the main window except where it is being typed or a
// control has taken the key already; the physical key is asked for, so that the shortcut stays
// on the space bar in every keyboard layout.
export function installSpaceShortcut(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.code !== "Space" || event.defaultPrevented || takesTyping(event.target) || playerCovered()) return;
    event.preventDefault();
    requestPlayerToggle();
  };
  window.addEventListener("keydown", onKeyDown);
  return () => window.removeEventListener("keydown", onKeyDown);
}
