import { useEffect, useReducer } from "react";
import { CornerButtons } from "./components/CornerButtons";
import { CommandBrowser } from "./commands/CommandBrowser";
import { LoadingCover } from "./components/LoadingCover";
import { DebugLogsDialog } from "./dialogs/DebugLogsDialog";
import { initialShellState, shellReducer } from "./shell/shellState";
import { useStartup } from "./shell/useStartup";
import { useFilesStore } from "./stores/filesStore";
import { useSearchStore } from "./stores/searchStore";
import { SettingsDialog } from "./settings/SettingsDialog";
import { OnboardingWizard } from "./wizard/OnboardingWizard";

export function App() {
  const [shell, dispatch] = useReducer(shellReducer, initialShellState);
  const currentFileId = useFilesStore((state) => state.currentFileId);

  useStartup(dispatch);

  // Results and query belong to the file they were found in.
  useEffect(() => {
    useSearchStore.getState().clear();
    dispatch({ type: "searchTextChanged", text: "" });
  }, [currentFileId]);

  // The main layout stays mounted under the cover, so the library and the event handling run
  // while the first-run decision is pending.
  return (
    <div className="flex h-screen overflow-hidden bg-background text-foreground">
      <CornerButtons
        onOpenDebugLogs={() => dispatch({ type: "debugLogsOpened" })}
        onOpenSettings={() => dispatch({ type: "settingsOpened" })}
      />
      <main className="flex min-w-0 flex-1 flex-col" />
      {shell.commandBrowserOpen && (
        <CommandBrowser
          forcedFileIds={shell.forcedFileIds}
          onClose={() => dispatch({ type: "commandBrowserClosed" })}
        />
      )}
      {shell.settingsOpen && (
        <SettingsDialog
          onClose={() => dispatch({ type: "settingsClosed" })}
          onFactoryReset={() => dispatch({ type: "factoryResetDone" })}
        />
      )}
      {shell.debugLogsOpen && <DebugLogsDialog onClose={() => dispatch({ type: "debugLogsClosed" })} />}
      {shell.firstRunView === "wizard" && <OnboardingWizard onComplete={() => dispatch({ type: "wizardCompleted" })} />}
      {shell.firstRunView === "undecided" && <LoadingCover />}
    </div>
  );
}
