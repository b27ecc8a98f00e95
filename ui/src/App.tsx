import { useEffect, useReducer } from "react";
import { CornerButtons } from "./components/CornerButtons";
import { CommandBrowser } from "./commands/CommandBrowser";
import { LoadingCover } from "./components/LoadingCover";
import { DebugLogsDialog } from "./dialogs/DebugLogsDialog";
import { DropZone } from "./library/DropZone";
import { FileList } from "./library/FileList";
import { StatusBar } from "./library/StatusBar";
import { Player } from "./player/Player";
import { TranscriptPanel } from "./player/TranscriptPanel";
import { ResultsList } from "./search/ResultsList";
import { SearchBar } from "./search/SearchBar";
import { TranscriptionBanner } from "./search/TranscriptionBanner";
import { SettingsDialog } from "./settings/SettingsDialog";
import { clearSearchOnFileChange } from "./shell/clearSearchOnFileChange";
import { seekToResult } from "./shell/playerRequests";
import { reloadAfterReset } from "./shell/library";
import { initialShellState, shellReducer } from "./shell/shellState";
import { useStartup } from "./shell/useStartup";
import { useFilesStore } from "./stores/filesStore";
import { useSearchStore } from "./stores/searchStore";
import type { FileRecord } from "./types";
import { OnboardingWizard } from "./wizard/OnboardingWizard";

// The hits and the transcript share what the rows above leave: while there are hits the
// transcript takes at most a third of it (6 rem at least), so the hits keep most of the room at
// every window size; without hits it takes the room. Hits coming and going draw only these two
// again, not the whole window (the library's list among it) in the same turn as the new hits.
function HitsAndTranscript({ file }: { file: FileRecord }) {
  const hitsShown = useSearchStore((state) => state.hasSearched && !state.isLoading && state.results.length > 0);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <ResultsList seekToResult={seekToResult} />
      <TranscriptPanel fileId={file.id} transcriptionStatus={file.transcription_status} sharesRoom={hitsShown} />
    </div>
  );
}

export function App() {
  const [shell, dispatch] = useReducer(shellReducer, initialShellState);
  const hasFiles = useFilesStore((state) => state.files.length > 0);
  const currentFile = useFilesStore((state) => state.files.find((file) => file.id === state.currentFileId));

  useStartup(dispatch);

  useEffect(() => clearSearchOnFileChange(() => dispatch({ type: "searchTextChanged", text: "" })), []);

  // While a dialog, the wizard or the loading cover is up, what lies under it can be neither
  // focused nor clicked: a Tab or Enter must not reach a control the user cannot see.
  const covered =
    shell.firstRunView !== "main" || shell.settingsOpen || shell.debugLogsOpen || shell.commandBrowserOpen;

  // The main layout stays mounted under the cover, so the library and the event handling run
  // while the first-run decision is pending.
  return (
    <div className="flex h-screen overflow-hidden bg-background text-foreground">
      <div data-testid="window-content" className="contents" inert={covered}>
        <CornerButtons
          onOpenDebugLogs={() => dispatch({ type: "debugLogsOpened" })}
          onOpenSettings={() => dispatch({ type: "settingsOpened" })}
        />
        {hasFiles && (
          <FileList onOpenSearch={(fileIds) => dispatch({ type: "commandBrowserOpened", forcedFileIds: fileIds })} />
        )}
        <main className="flex min-w-0 flex-1 flex-col">
          <DropZone className="flex min-h-0 min-w-0 flex-1 flex-col">
            {currentFile && (
              <>
                <Player file={currentFile} />
                <StatusBar />
                <SearchBar
                  file={currentFile}
                  query={shell.searchText}
                  onQueryChange={(text) => dispatch({ type: "searchTextChanged", text })}
                  onBrowseCommands={() => dispatch({ type: "commandBrowserOpened" })}
                />
                <TranscriptionBanner status={currentFile.transcription_status} />
                <HitsAndTranscript file={currentFile} />
              </>
            )}
          </DropZone>
        </main>
      </div>
      {shell.commandBrowserOpen && (
        <CommandBrowser
          forcedFileIds={shell.forcedFileIds}
          onClose={() => dispatch({ type: "commandBrowserClosed" })}
        />
      )}
      {shell.settingsOpen && (
        <SettingsDialog
          onClose={() => dispatch({ type: "settingsClosed" })}
          onFactoryReset={() => {
            dispatch({ type: "factoryResetDone" });
            void reloadAfterReset();
          }}
        />
      )}
      {shell.debugLogsOpen && <DebugLogsDialog onClose={() => dispatch({ type: "debugLogsClosed" })} />}
      {shell.firstRunView === "wizard" && <OnboardingWizard onComplete={() => dispatch({ type: "wizardCompleted" })} />}
      {shell.firstRunView === "undecided" && <LoadingCover />}
    </div>
  );
}
