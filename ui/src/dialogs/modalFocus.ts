// The open dialogs, the topmost last: only the topmost answers Escape and keeps the focus, so a
// viewer opened from the settings closes alone and the settings keep theirs.
const openDialogs: HTMLElement[] = [];

const TABBABLE = "a[href], button, input, select, textarea, [tabindex]";

function tabbable(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) => element.tabIndex >= 0 && !(element as HTMLButtonElement).disabled,
  );
}

// Tab and Shift+Tab go round the controls of the panel and never leave it.
function keepFocusInside(event: KeyboardEvent, panel: HTMLElement) {
  const items = tabbable(panel);
  const focused = document.activeElement;
  const inside = focused instanceof Node && panel.contains(focused) && focused !== panel;
  const first = items[0];
  const last = items[items.length - 1];
  let next: HTMLElement | undefined;
  if (!first || !last) next = panel;
  else if (event.shiftKey && (!inside || focused === first)) next = last;
  else if (!event.shiftKey && (!inside || focused === last)) next = first;
  if (!next) return;
  event.preventDefault();
  next.focus();
}

// Makes `panel` a modal dialog until the returned function is called: it takes the focus
// (unless a control inside took it already), keeps it inside, closes on Escape, and at the end
// gives the focus back to `opener`, the element that had it before the dialog opened.
export function holdModalFocus(panel: HTMLElement, opener: Element | null, onEscape: () => void): () => void {
  openDialogs.push(panel);
  if (!panel.contains(document.activeElement)) panel.focus();
  const onKeyDown = (event: KeyboardEvent) => {
    if (openDialogs[openDialogs.length - 1] !== panel || event.defaultPrevented) return;
    if (event.key === "Escape") {
      event.preventDefault();
      onEscape();
    } else if (event.key === "Tab") keepFocusInside(event, panel);
  };
  window.addEventListener("keydown", onKeyDown);
  return () => {
    window.removeEventListener("keydown", onKeyDown);
    openDialogs.splice(openDialogs.indexOf(panel), 1);
    if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
  };
}
