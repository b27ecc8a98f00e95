import { useEffect, type Dispatch } from "react";
import { decideFirstRun } from "./firstRun";
import { loadLibrary } from "./library";
import { loadModelWorkersState } from "./modelWorkers";
import { subscribeToBackEnd } from "./backendEvents";
import { installSpaceShortcut } from "./spaceShortcut";
import type { ShellAction } from "./shellState";
import { applyStoredTheme, followSystemScheme } from "./theme";

// Everything App starts when it is first shown, side by side and without waiting for one
// another; each part is undone when App goes away.
export function useStartup(dispatch: Dispatch<ShellAction>) {
  useEffect(() => decideFirstRun((view) => dispatch({ type: "firstRunDecided", view })), [dispatch]);
  useEffect(() => {
    void applyStoredTheme();
    return followSystemScheme();
  }, []);
  useEffect(() => {
    void loadLibrary();
  }, []);
  useEffect(() => {
    const unsubscribe = subscribeToBackEnd();
    // Asked for once the events are heard, so that nothing falls between the two.
    void loadModelWorkersState();
    return unsubscribe;
  }, []);
  useEffect(() => installSpaceShortcut(), []);
}
