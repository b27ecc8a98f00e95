import { Overlay } from "../dialogs/Overlay";
import { fileName } from "./fileName";
import { useFilesStore } from "../stores/filesStore";
import type { Failure } from "./bulkActions";

export const TRANSCRIBE_REFUSED = "הקבצים עדיין לא סיימו ניתוח — המתן עד שיופיע 'ממתין לתמלול' ונסה שוב";

// Shown when no file of a bulk transcription was taken: the user must wait and act again, so
// it stops the work until it is dismissed. Each file's refusal is listed beneath, in the back
// end's words. Its texts are Hebrew whatever the interface language.
export function TranscribeRefusedNotice({ failures, onClose }: { failures: Failure[]; onClose: () => void }) {
  const files = useFilesStore((state) => state.files);
  return (
    <Overlay label={TRANSCRIBE_REFUSED} widthClass="w-[420px]" onClose={onClose}>
      <div role="alert" dir="rtl" className="flex flex-col gap-3 px-4 py-4 text-sm">
        <p className="font-medium">{TRANSCRIBE_REFUSED}</p>
        <ul className="flex max-h-40 flex-col gap-1 overflow-y-auto text-xs break-words text-muted-foreground">
          {failures.map(({ id, error }) => (
            <li key={id}>
              {fileName(files, id)}: <bdi>{error}</bdi>
            </li>
          ))}
        </ul>
        <button type="button" autoFocus onClick={onClose} className="self-end rounded-md border px-3 py-1.5">
          אישור
        </button>
      </div>
    </Overlay>
  );
}
