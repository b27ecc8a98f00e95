import { expect, test } from "vitest";
import { initialShellState, shellReducer, type ShellAction, type ShellState } from "./shellState";

const run = (...actions: ShellAction[]): ShellState => actions.reduce(shellReducer, initialShellState);

test("the first-run view: decided, completed, and back to the wizard after a factory reset", () => {
  expect(run({ type: "firstRunDecided", view: "wizard" }).firstRunView).toBe("wizard");
  expect(run({ type: "firstRunDecided", view: "wizard" }, { type: "wizardCompleted" }).firstRunView).toBe("main");
  expect(run({ type: "firstRunDecided", view: "wizard" }, { type: "firstRunDecided", view: "main" }).firstRunView).toBe("main");

  const reset = run({ type: "firstRunDecided", view: "main" }, { type: "settingsOpened" }, { type: "factoryResetDone" });
  expect(reset).toMatchObject({ firstRunView: "wizard", settingsOpen: false });
});

test("the settings and debug-log dialogs open and close on their own", () => {
  expect(run({ type: "settingsOpened" })).toMatchObject({ settingsOpen: true, debugLogsOpen: false });
  expect(run({ type: "debugLogsOpened" })).toMatchObject({ settingsOpen: false, debugLogsOpen: true });
  expect(run({ type: "settingsOpened" }, { type: "settingsClosed" }).settingsOpen).toBe(false);
  expect(run({ type: "debugLogsOpened" }, { type: "debugLogsClosed" }).debugLogsOpen).toBe(false);
});

test("the command browser keeps the forced files while open and drops them when it closes", () => {
  expect(run({ type: "commandBrowserOpened" })).toMatchObject({ commandBrowserOpen: true, forcedFileIds: null });
  const forced = run({ type: "commandBrowserOpened", forcedFileIds: [4, 2] });
  expect(forced).toMatchObject({ commandBrowserOpen: true, forcedFileIds: [4, 2] });
  expect(shellReducer(forced, { type: "commandBrowserClosed" })).toMatchObject({
    commandBrowserOpen: false,
    forcedFileIds: null,
  });
});

test("the search text is what was typed last", () => {
  expect(run({ type: "searchTextChanged", text: "dog" }, { type: "searchTextChanged", text: "dog bark" }).searchText).toBe("dog bark");
});
