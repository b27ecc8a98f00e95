// The one way the interface reaches the back end. Commands travel through the web view's
// reply-capable message handler "sorvane"; the back end pushes events by calling
// window.__sorvane_event, but only for the event names this module has asked it to send.

type Message = { cmd: string; args: Record<string, unknown> };

// A long answer, held by the back end under this name until fetched once.
type HeldAnswer = { answer: string };

// A result arrives as its JSON text, which the page parses here: handing the back end's JSON
// over as a string keeps the window's thread free of parsing, however large the answer. A long
// text is not handed over at all: the reply names it, and the page fetches it from the loopback
// server that streams the audio, which WebKit reads off the window's thread.

declare global {
  interface Window {
    webkit?: { messageHandlers?: { sorvane?: { postMessage(message: Message): Promise<string | HeldAnswer> } } };
    __sorvane_event?: (name: string, payload: unknown) => void;
    __SORVANE_MEDIA_BASE__?: string;
  }
}

export type Unlisten = () => void;

export type Position = { x: number; y: number };

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: Position }
  | { type: "over"; position: Position }
  | { type: "drop"; paths: string[]; position: Position }
  | { type: "leave" };

export type DialogFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = { multiple?: boolean; filters?: DialogFilter[] };

// The back end answers a refusal with a plain text; the web view may hand it over wrapped in
// an Error, and callers should not have to care which.
function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) return String(reason.message);
  return String(reason);
}

async function fetchHeldAnswer(cmd: string, held: HeldAnswer): Promise<string> {
  const response = await fetch(`${mediaBase()}answers/${encodeURIComponent(held.answer)}`, { cache: "no-store" });
  if (!response.ok) throw `the answer of ${cmd} could not be fetched (HTTP ${response.status})`;
  return response.text();
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.sorvane;
  if (!handler) throw "the back end is not reachable from this page";
  let text: string;
  try {
    const answer = await handler.postMessage({ cmd, args });
    text = typeof answer === "string" ? answer : await fetchHeldAnswer(cmd, answer);
  } catch (reason) {
    throw errorText(reason);
  }
  try {
    return JSON.parse(text) as T;
  } catch {
    throw `the result of ${cmd} is not JSON`;
  }
}

type Handler = (payload: unknown) => void;

// Handlers are kept per event name under a local key, registered before the back end is
// asked, so that an event sent right after the back end registered the listener is not lost.
const handlers = new Map<string, Map<number, Handler>>();
let nextLocalKey = 1;

function deliver(name: string, payload: unknown) {
  const forEvent = handlers.get(name);
  if (!forEvent) return;
  // A copy: a handler may unlisten itself or others while we go through them.
  for (const handler of [...forEvent.values()]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler of "${name}" failed`, error);
    }
  }
}

window.__sorvane_event = deliver;

function forget(event: string, key: number) {
  const forEvent = handlers.get(event);
  forEvent?.delete(key);
  if (forEvent?.size === 0) handlers.delete(event);
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const key = nextLocalKey++;
  let forEvent = handlers.get(event);
  if (!forEvent) handlers.set(event, (forEvent = new Map()));
  forEvent.set(key, handler as Handler);

  let id: number;
  try {
    id = await invoke<number>("plugin:event|listen", { event });
  } catch (error) {
    forget(event, key);
    throw error;
  }

  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    forget(event, key);
    invoke("plugin:event|unlisten", { event, id }).catch((error) =>
      console.error(`unlisten of "${event}" failed`, error),
    );
  };
}

// While the page listens for the window's drags, it must not take a drop itself: the web
// view would otherwise navigate to the dropped file.
function keepDropsFromThePage(domEvent: DragEvent) {
  domEvent.preventDefault();
}

export async function onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  type WithPaths = { paths: string[]; position: Position };
  const subscriptions = await Promise.allSettled([
    listen<WithPaths>("drag-enter", (p) => handler({ type: "enter", paths: p.paths, position: p.position })),
    listen<{ position: Position }>("drag-over", (p) => handler({ type: "over", position: p.position })),
    listen<WithPaths>("drag-drop", (p) => handler({ type: "drop", paths: p.paths, position: p.position })),
    listen<null>("drag-leave", () => handler({ type: "leave" })),
  ]);
  const unlistens = subscriptions.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
  const failure = subscriptions.find((s) => s.status === "rejected");
  if (failure) {
    unlistens.forEach((unlisten) => unlisten());
    throw failure.reason;
  }

  window.addEventListener("dragover", keepDropsFromThePage);
  window.addEventListener("drop", keepDropsFromThePage);
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    window.removeEventListener("dragover", keepDropsFromThePage);
    window.removeEventListener("drop", keepDropsFromThePage);
    unlistens.forEach((unlisten) => unlisten());
  };
}

// The address at which the back end's loopback media server streams the audio file at path.
export function playerUrl(path: string): string {
  return mediaBase() + encodeURIComponent(path);
}

function mediaBase(): string {
  const base = window.__SORVANE_MEDIA_BASE__;
  if (!base) throw new Error("the media server's address is missing from the page");
  return base;
}

export async function openUrl(url: string): Promise<void> {
  let protocol: string;
  try {
    protocol = new URL(url).protocol;
  } catch {
    throw `not a valid URL: ${url}`;
  }
  if (protocol !== "https:") throw `only https links can be opened: ${url}`;
  await invoke<null>("plugin:opener|open_url", { url });
}

export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function openFileDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openFileDialog(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function openFileDialog(options?: OpenDialogOptions): Promise<string | string[] | null>;
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}
