import { create } from "zustand";
import type { ModelDownloadProgress } from "../types";

// The model downloads under way, by download key, as their progress events tell: the
// transcription model is fetched on the first Transcribe, long after the first-run wizard.
export type ModelDownloadStore = {
  downloads: Record<string, ModelDownloadProgress>;
  noteDownload: (event: ModelDownloadProgress) => void;
  // A download that failed sends no final event: the failure of the work it served ends it.
  endDownload: (model: string) => void;
};

export const useModelDownloadStore = create<ModelDownloadStore>()((set) => ({
  downloads: {},
  // The final event (progress 1) comes once the file is in place: the download is over.
  noteDownload: (event) =>
    set((state) => {
      const downloads = { ...state.downloads };
      if (event.progress >= 1) delete downloads[event.model];
      else downloads[event.model] = event;
      return { downloads };
    }),
  endDownload: (model) =>
    set((state) => {
      if (!(model in state.downloads)) return state;
      const downloads = { ...state.downloads };
      delete downloads[model];
      return { downloads };
    }),
}));

// "45%" of a download whose size is known, else the megabytes received so far.
export function downloadAmount(download: ModelDownloadProgress): string {
  if (download.total_bytes > 0) return `${Math.round(download.progress * 100)}%`;
  return `${Math.round(download.downloaded_bytes / 1_048_576)} MB`;
}
