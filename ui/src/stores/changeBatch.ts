// Changes of the stores that come in bursts (the back end's events while files are indexed, the
// answers to a drop of hundreds of files) are applied together, in the order they came, at most
// every CHANGE_BATCH_MS. Each change applied on its own drew the page again, and a window drawn
// without a GPU takes tens of milliseconds a drawing: a big drop kept the page drawing, and
// every answer of the back end waited behind it.
export const CHANGE_BATCH_MS = 50;

let waiting: (() => void)[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

function applyWaiting() {
  timer = null;
  const changes = waiting;
  waiting = [];
  for (const change of changes) {
    try {
      change();
    } catch (error) {
      console.error("a change of the page's state failed", error);
    }
  }
}

export function applySoon(change: () => void) {
  waiting.push(change);
  timer ??= setTimeout(applyWaiting, CHANGE_BATCH_MS);
}

// For a page that goes away: what it has not applied yet no longer has a page to show it.
export function dropWaitingChanges() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  waiting = [];
}
