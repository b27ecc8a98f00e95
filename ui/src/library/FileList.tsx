import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../bridge";
import { cn } from "../lib/cn";
import { useVisibleRows } from "../lib/useVisibleRows";
import { rowTops } from "../lib/visibleRows";
import { useFilesStore } from "../stores/filesStore";
import { addPaths, chooseAudioFiles } from "./addPaths";
import { describeFailures, removeFiles, transcribeFiles, type Failure } from "./bulkActions";
import { FileStatusBadge } from "./FileStatusBadge";
import { forgetFile } from "./forgetFile";
import { formatDuration } from "./formatDuration";
import { ScrollArea } from "./ScrollArea";
import { TranscribeRefusedNotice } from "./TranscribeRefusedNotice";
import { rowElementId, useListKeys } from "./useListKeys";
import type { FileRecord } from "../types";

type Props = { onOpenSearch: (fileIds: number[]) => void };

// Only the rows in view are drawn: a heavy library lists thousands of files, and laying out
// every row again while a drop of hundreds is being indexed held up the whole window. Every
// row has the same fixed height.
const FILE_ROW_HEIGHT = 56;
const EXTRA_ROWS = 8;

type BulkButtonProps = { title: string; onClick: () => void; children: string; className?: string; disabled?: boolean };

function BulkButton({ title, onClick, children, className, disabled = false }: BulkButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      disabled={disabled}
      aria-busy={disabled}
      className={cn("rounded border px-1.5 py-0.5 hover:bg-accent disabled:opacity-50", className)}
    >
      {children}
    </button>
  );
}

type RowProps = {
  file: FileRecord;
  isCurrent: boolean;
  isSelected: boolean;
  // The row the list's keys act on, marked while the list has the focus.
  isMarked: boolean;
  onOpen: (id: number) => void;
  onToggle: (id: number) => void;
  removeTitle: string;
};

const remove = (id: number) => invoke("remove_file", { id }).then(() => forgetFile(id), () => {});

// One file of the list. Memoised: while files are indexed their records change one at a time,
// and the rows in view need not all be drawn again for each change.
// Its controls are left out of the Tab order: the list is one Tab stop, where a drop of hundreds
// would otherwise put hundreds of stops before the player.
const FileRow = memo(function FileRow({ file, isCurrent, isSelected, isMarked, onOpen, onToggle, removeTitle }: RowProps) {
  return (
    <div
      role="row"
      id={rowElementId(file.id)}
      aria-current={isCurrent}
      aria-selected={isSelected}
      onClick={() => onOpen(file.id)}
      className={cn(
        "group flex h-full cursor-pointer flex-col justify-center gap-0.5 border-b px-3 hover:bg-accent/60",
        isCurrent && "bg-accent",
        isMarked && "ring-2 ring-ring ring-inset",
      )}
    >
      <div role="gridcell" className="flex items-center gap-2">
        <input
          type="checkbox"
          tabIndex={-1}
          aria-label={file.file_name}
          checked={isSelected}
          onClick={(event) => event.stopPropagation()}
          onChange={() => onToggle(file.id)}
        />
        <span dir="auto" className="min-w-0 flex-1 truncate text-start text-sm" title={file.file_name}>
          {file.file_name}
        </span>
        <button
          type="button"
          tabIndex={-1}
          title={removeTitle}
          aria-label={removeTitle}
          onClick={(event) => {
            event.stopPropagation();
            void remove(file.id);
          }}
          className="invisible text-xs text-muted-foreground group-hover:visible hover:text-destructive"
        >
          ✕
        </button>
      </div>
      {/* The muted grey is too faint on the current row's highlight. */}
      <div
        className={cn(
          "flex items-center justify-between gap-2 ps-5 text-xs",
          isCurrent ? "text-foreground/80" : "text-muted-foreground",
        )}
      >
        <bdi>{formatDuration(file.duration_sec)}</bdi>
        <FileStatusBadge file={file} />
      </div>
    </div>
  );
});

// The sidebar of the library. Its texts other than the translated ones are Hebrew whatever
// the interface language.
export function FileList({ onOpenSearch }: Props) {
  const { t } = useTranslation();
  const files = useFilesStore((state) => state.files);
  const currentFileId = useFilesStore((state) => state.currentFileId);
  const [ticked, setSelected] = useState<number[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [transcribeRefused, setTranscribeRefused] = useState<Failure[] | null>(null);

  // A file that leaves the library (its row's remove, a reset, a list fetched again) leaves the
  // selection too: no bulk action may count or reach a file the user can no longer see.
  const listed = useMemo(() => new Set(files.map((file) => file.id)), [files]);
  const selected = useMemo(() => ticked.filter((id) => listed.has(id)), [ticked, listed]);
  const isSelected = useMemo(() => new Set(selected), [selected]);
  // Rebuilt only when a file comes or goes, not when one changes its status.
  const tops = useMemo(() => rowTops(new Array<number>(files.length).fill(FILE_ROW_HEIGHT)), [files.length]);
  const { scroller, onScroll, start, end } = useVisibleRows(tops, EXTRA_ROWS);

  const allSelected = files.length > 0 && selected.length === files.length;
  const someSelected = !allSelected && selected.length > 0;
  const selectAll = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (selectAll.current) selectAll.current.indeterminate = someSelected;
  }, [someSelected]);

  // Stable, so that a row is drawn again only when its own file or marks change.
  const toggle = useCallback(
    (id: number) => setSelected((ids) => (ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id])),
    [],
  );
  const fileIds = useMemo(() => files.map((file) => file.id), [files]);
  const keys = useListKeys({
    ids: fileIds,
    currentId: currentFileId,
    tops,
    rowHeight: FILE_ROW_HEIGHT,
    scroller,
    onOpen: (id) => useFilesStore.getState().setCurrentFile(id),
    onToggle: toggle,
  });
  const { setActiveId } = keys;
  const open = useCallback(
    (id: number) => {
      setActiveId(id);
      useFilesStore.getState().setCurrentFile(id);
    },
    [setActiveId],
  );

  // A removal of thousands takes a while: until its last answer it cannot be started again, so a
  // second press does not ask for the same files twice.
  const [deleting, setDeleting] = useState(false);
  const deleteSelected = async () => {
    setDeleting(true);
    try {
      const failures = await removeFiles(selected);
      // What could not be removed stays selected, ready for another try.
      setSelected(failures.map(({ id }) => id));
      setNotice(failures.length > 0 ? `לא ניתן למחוק: ${describeFailures(failures)}` : null);
    } finally {
      setDeleting(false);
    }
  };

  const transcribeSelected = async () => {
    const { anyTaken, failures } = await transcribeFiles(selected);
    setTranscribeRefused(anyTaken ? null : failures);
    setSelected([]);
  };

  const searchSelected = () => {
    onOpenSearch(selected);
    setSelected([]);
  };

  const addMore = async () => {
    try {
      const paths = await chooseAudioFiles();
      if (paths) await addPaths(paths, false);
    } catch (error) {
      console.error("the file dialog failed", error);
    }
  };

  return (
    <aside className="flex w-56 shrink-0 flex-col border-e">
      <div className="px-3 pt-3 pb-1 text-xs font-semibold tracking-wide text-muted-foreground uppercase">
        {t("labels.files")} ({files.length})
      </div>
      <label className="flex items-center gap-2 px-3 py-1 text-xs" title="סמן / בטל הכל">
        <input
          ref={selectAll}
          type="checkbox"
          checked={allSelected}
          onChange={() => setSelected(allSelected ? [] : files.map((file) => file.id))}
        />
        <span dir="rtl">סמן הכל</span>
      </label>
      {selected.length > 0 && (
        <div className="flex items-center gap-1 border-y bg-muted/30 px-3 py-1 text-xs">
          <span dir="rtl" className="me-1">{selected.length} נבחרו</span>
          <BulkButton title="מחק נבחרים" onClick={() => void deleteSelected()} disabled={deleting}>
            🗑
          </BulkButton>
          <BulkButton title="תמלל נבחרים" onClick={() => void transcribeSelected()}>📝</BulkButton>
          <BulkButton title="חפש בנבחרים" onClick={searchSelected}>🔍</BulkButton>
          <BulkButton title="בטל בחירה" onClick={() => setSelected([])} className="ms-auto">✕</BulkButton>
        </div>
      )}
      {transcribeRefused && (
        <TranscribeRefusedNotice failures={transcribeRefused} onClose={() => setTranscribeRefused(null)} />
      )}
      {notice && (
        <button type="button" role="alert" dir="rtl" onClick={() => setNotice(null)} className="px-3 py-1 text-start text-xs text-red-700 dark:text-red-400">
          {notice}
        </button>
      )}
      <ScrollArea
        ref={scroller}
        onScroll={onScroll}
        role="grid"
        aria-label={t("labels.files")}
        aria-multiselectable
        {...keys.listProps}
        className="min-h-0 flex-1 outline-none"
      >
        <div className="relative" style={{ height: tops[files.length] }}>
          {files.slice(start, end).map((file, i) => (
            <div key={file.id} className="absolute inset-x-0" style={{ top: tops[start + i], height: FILE_ROW_HEIGHT }}>
              <FileRow
                file={file}
                isCurrent={file.id === currentFileId}
                isSelected={isSelected.has(file.id)}
                isMarked={start + i === keys.markedIndex}
                onOpen={open}
                onToggle={toggle}
                removeTitle={t("buttons.remove")}
              />
            </div>
          ))}
        </div>
      </ScrollArea>
      <div className="border-t p-2">
        <button
          type="button"
          onClick={() => void addMore()}
          className="w-full rounded-md border px-2 py-1.5 text-sm hover:bg-accent"
        >
          + {t("buttons.browse")}
        </button>
      </div>
    </aside>
  );
}
