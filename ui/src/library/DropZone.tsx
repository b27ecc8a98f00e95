import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { onDragDrop } from "../bridge";
import { cn } from "../lib/cn";
import { directionOutsideIsolates } from "../lib/isolate";
import { useFilesStore } from "../stores/filesStore";
import { addPaths, chooseAudioFiles } from "./addPaths";

type Props = { children?: ReactNode; className?: string };

// The name in it is the user's own text, isolated so that a name in the other direction keeps
// its place ("ערב.wav: …" reads the same in both interfaces); the message around it sets the
// direction.
function Notice({ text, onDismiss, className }: { text: string; onDismiss: () => void; className?: string }) {
  return (
    <button
      type="button"
      role="alert"
      dir={directionOutsideIsolates(text)}
      onClick={onDismiss}
      className={cn("text-xs text-red-700 dark:text-red-400", className)}
    >
      {text}
    </button>
  );
}

// Files come in by the window's drags (the shell reports the paths; the page never sees the
// files themselves) or by the dialog of the empty-library screen.
export function DropZone({ children, className }: Props) {
  const { t } = useTranslation();
  const libraryEmpty = useFilesStore((state) => state.files.length === 0);
  const [dragging, setDragging] = useState(false);
  const [adding, setAdding] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  const add = async (paths: string[]) => {
    setAdding(true);
    setNotice(null);
    const failure = await addPaths(paths, useFilesStore.getState().files.length === 0);
    if (failure !== null) setNotice(failure);
    setAdding(false);
  };

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    onDragDrop((event) => {
      if (event.type === "enter") setDragging(true);
      else if (event.type === "leave") setDragging(false);
      else if (event.type === "drop") {
        setDragging(false);
        void add(event.paths);
      }
    }).then(
      (cancel) => (active ? (unlisten = cancel) : cancel()),
      (error) => console.error("listening to the window's drags failed", error),
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  const browse = async () => {
    try {
      const paths = await chooseAudioFiles();
      if (paths) await add(paths);
    } catch (error) {
      console.error("the file dialog failed", error);
    }
  };

  const dismiss = () => setNotice(null);

  if (libraryEmpty && !dragging) {
    return (
      <div className={cn("relative flex h-full flex-1 flex-col items-center justify-center gap-3 p-8 text-center", className)}>
        <div className="text-6xl">📁</div>
        <div className="text-lg font-medium">{t("buttons.drop_files")}</div>
        <div className="text-sm text-muted-foreground">{t("messages.drop_zone_hint")}</div>
        <button
          type="button"
          disabled={adding}
          onClick={() => void browse()}
          className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground disabled:opacity-50"
        >
          {adding ? t("messages.search_in_progress") : t("buttons.browse")}
        </button>
        <div className="text-xs text-muted-foreground">{t("messages.drop_zone_supported")}</div>
        {notice && <Notice text={notice} onDismiss={dismiss} />}
      </div>
    );
  }

  // The notice takes a line of its own above the column, so it never covers the player.
  return (
    <div className={cn("relative h-full", className)}>
      {notice && (
        <Notice text={notice} onDismiss={dismiss} className="mx-auto shrink-0 px-16 pt-2 pb-1" />
      )}
      {children}
      {dragging && (
        <div className="absolute inset-0 z-40 flex flex-col items-center justify-center gap-2 rounded-lg border-4 border-dashed border-primary bg-background/80">
          <div className="text-5xl">🎵</div>
          <div className="text-lg font-medium">{t("buttons.drop_files")}</div>
        </div>
      )}
    </div>
  );
}
