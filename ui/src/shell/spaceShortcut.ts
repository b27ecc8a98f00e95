import { requestPlayerToggle } from "./playerRequests";

function takesTyping(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// Space plays and pauses from anywhere except where it is being typed; the physical key is
// asked for, so that the shortcut stays on the space bar in every keyboard layout.
export function installSpaceShortcut(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.code !== "Space" || takesTyping(event.target)) return;
    event.preventDefault();
    requestPlayerToggle();
  };
  window.addEventListener("keydown", onKeyDown);
  return () => window.removeEventListener("keydown", onKeyDown);
}
