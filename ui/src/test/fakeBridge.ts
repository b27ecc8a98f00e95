// Stands in for ../bridge in tests: `vi.mock("../bridge", () => import("../test/fakeBridge"))`.
// Commands are answered by whatever a test sets with `fake.answer`; events reach the handlers
// subscribed through `listen` until they unlisten.
import { vi } from "vitest";
import type { DragDropEvent, Unlisten } from "../bridge";

type Args = Record<string, unknown>;
type Answer = (args: Args) => unknown;
type Handler = (payload: unknown) => void;

const answers = new Map<string, Answer>();
const handlers = new Map<string, Set<Handler>>();

export const invoke = vi.fn(async (cmd: string, args: Args = {}): Promise<unknown> => {
  const answer = answers.get(cmd);
  if (!answer) throw `the fake back end has no answer for ${cmd}`;
  return answer(args);
});

export const listen = vi.fn(async (event: string, handler: Handler): Promise<Unlisten> => {
  let forEvent = handlers.get(event);
  if (!forEvent) handlers.set(event, (forEvent = new Set()));
  const own = (payload: unknown) => handler(payload);
  forEvent.add(own);
  return () => forEvent.delete(own);
});

// The shell operations go through the same fake commands, by the names the shell gives them.
export const appVersion = () => invoke("plugin:app|version");
export const openUrl = (url: string) => invoke("plugin:opener|open_url", { url });

export const fake = {
  // An answer may return a value, a promise, or throw (a refusal).
  answer(cmd: string, answer: Answer) {
    answers.set(cmd, answer);
  },
  emit(event: string, payload: unknown = null) {
    [...(handlers.get(event) ?? [])].forEach((handler) => handler(payload));
  },
  listened(): string[] {
    return [...handlers].filter(([, forEvent]) => forEvent.size > 0).map(([event]) => event);
  },
  calls(cmd: string): Args[] {
    return invoke.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args ?? {});
  },
  reset() {
    answers.clear();
    handlers.clear();
    invoke.mockClear();
    listen.mockClear();
  },
};

// A promise settled by the test, for answers that must arrive at a chosen moment.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The shell's operations, reached the way the real ones are: the dialog as a command, the
// window's drags as the event "window-drag" carrying a DragDropEvent.
export const openFileDialog = vi.fn((options: Args = {}) => invoke("plugin:dialog|open", { ...options }));

export const onDragDrop = vi.fn((handler: (event: DragDropEvent) => void) => listen("window-drag", handler as Handler));

export const playerUrl = (path: string) => `http://127.0.0.1:1/media/${encodeURIComponent(path)}`;
