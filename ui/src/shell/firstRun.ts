import { invoke } from "../bridge";

export type FirstRunView = "undecided" | "wizard" | "main";

export const FIRST_RUN_TIMEOUT_MS = 3000;

// A slow database must not keep the user behind the loading cover: after the time-out the
// wizard shows, and an answer that comes later still decides (a late "true" gives the main
// view). Returns the cancel for a page that goes away before the answer.
export function decideFirstRun(show: (view: Exclude<FirstRunView, "undecided">) => void): () => void {
  let active = true;
  const timer = setTimeout(() => show("wizard"), FIRST_RUN_TIMEOUT_MS);
  const decide = (view: "wizard" | "main") => {
    clearTimeout(timer);
    if (active) show(view);
  };
  invoke<string | null>("get_setting", { key: "first_run_completed" }).then(
    (value) => decide(value === "true" ? "main" : "wizard"),
    () => decide("wizard"),
  );
  return () => {
    active = false;
    clearTimeout(timer);
  };
}
