import { listen, type Unlisten } from "../bridge";

export type EventHandlers<Payloads> = { [Event in keyof Payloads & string]: (payload: Payloads[Event]) => void };

// Subscribes every handler at once. The subscriptions are made asynchronously, so one that
// completes after the cancel is cancelled as soon as it arrives.
export function listenAll<Payloads>(handlers: EventHandlers<Payloads>): () => void {
  let active = true;
  const unlistens: Unlisten[] = [];
  for (const [event, handler] of Object.entries(handlers) as [string, (payload: unknown) => void][]) {
    listen(event, handler).then(
      (unlisten) => (active ? unlistens.push(unlisten) : unlisten()),
      (error) => console.error(`listening to "${event}" failed`, error),
    );
  }
  return () => {
    active = false;
    unlistens.splice(0).forEach((unlisten) => unlisten());
  };
}
