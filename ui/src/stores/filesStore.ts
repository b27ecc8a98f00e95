import { create } from "zustand";
import type { FileRecord } from "../types";

export type FilesStore = {
  files: FileRecord[];
  currentFileId: number | null;
  // Why each file's last transcription failed, until its next one starts; a refetched list
  // does not carry it.
  transcriptionErrors: Record<number, string>;
  setFiles: (files: FileRecord[]) => void;
  addFile: (record: FileRecord) => void;
  updateFile: (id: number, changes: Partial<FileRecord>) => void;
  removeFile: (id: number) => void;
  setCurrentFile: (id: number | null) => void;
  setTranscriptionError: (id: number, error: string | null) => void;
};

export const useFilesStore = create<FilesStore>()((set) => ({
  files: [],
  currentFileId: null,
  transcriptionErrors: {},

  setFiles: (files) => set({ files }),

  // The list from get_files and the record from queue_file may arrive in either order; both
  // carry the same id, so the library never lists a file twice.
  addFile: (record) =>
    set(({ files }) => {
      const at = files.findIndex((file) => file.id === record.id);
      if (at < 0) return { files: [record, ...files] };
      return { files: files.map((file, i) => (i === at ? record : file)) };
    }),

  updateFile: (id, changes) =>
    set((state) => {
      if (!state.files.some((file) => file.id === id)) return state;
      return { files: state.files.map((file) => (file.id === id ? { ...file, ...changes } : file)) };
    }),

  removeFile: (id) =>
    set((state) => {
      if (!state.files.some((file) => file.id === id)) return state;
      return {
        files: state.files.filter((file) => file.id !== id),
        currentFileId: state.currentFileId === id ? null : state.currentFileId,
      };
    }),

  setCurrentFile: (currentFileId) => set({ currentFileId }),

  setTranscriptionError: (id, error) =>
    set(({ transcriptionErrors }) => {
      if (error !== null) return { transcriptionErrors: { ...transcriptionErrors, [id]: error } };
      if (!(id in transcriptionErrors)) return {};
      const rest = { ...transcriptionErrors };
      delete rest[id];
      return { transcriptionErrors: rest };
    }),
}));
