import type { FirstRunView } from "./firstRun";

// App's own state: what covers the main layout, which modal views are open, and the text of
// the search box.
export type ShellState = {
  firstRunView: FirstRunView;
  settingsOpen: boolean;
  debugLogsOpen: boolean;
  commandBrowserOpen: boolean;
  forcedFileIds: number[] | null;
  searchText: string;
};

export type ShellAction =
  | { type: "firstRunDecided"; view: Exclude<FirstRunView, "undecided"> }
  | { type: "wizardCompleted" }
  | { type: "settingsOpened" }
  | { type: "settingsClosed" }
  | { type: "factoryResetDone" }
  | { type: "debugLogsOpened" }
  | { type: "debugLogsClosed" }
  | { type: "commandBrowserOpened"; forcedFileIds?: number[] }
  | { type: "commandBrowserClosed" }
  | { type: "searchTextChanged"; text: string };

export const initialShellState: ShellState = {
  firstRunView: "undecided",
  settingsOpen: false,
  debugLogsOpen: false,
  commandBrowserOpen: false,
  forcedFileIds: null,
  searchText: "",
};

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case "firstRunDecided":
      return { ...state, firstRunView: action.view };
    case "wizardCompleted":
      return { ...state, firstRunView: "main" };
    case "settingsOpened":
      return { ...state, settingsOpen: true };
    case "settingsClosed":
      return { ...state, settingsOpen: false };
    // Everything is gone after a factory reset: the user starts again at the wizard.
    case "factoryResetDone":
      return { ...state, settingsOpen: false, firstRunView: "wizard" };
    case "debugLogsOpened":
      return { ...state, debugLogsOpen: true };
    case "debugLogsClosed":
      return { ...state, debugLogsOpen: false };
    case "commandBrowserOpened":
      return { ...state, commandBrowserOpen: true, forcedFileIds: action.forcedFileIds ?? null };
    case "commandBrowserClosed":
      return { ...state, commandBrowserOpen: false, forcedFileIds: null };
    case "searchTextChanged":
      return { ...state, searchText: action.text };
  }
}
