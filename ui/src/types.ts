// The back end's records as the interface reads them (snake_case, as the back end writes them).

export type IndexingStatus = "pending" | "processing" | "ready" | "error" | "cancelled";

export type TranscriptionStatus = "none" | "pending" | "processing" | "ready" | "error" | "cancelled";

export type FileRecord = {
  id: number;
  file_path: string;
  file_name: string;
  duration_sec: number;
  file_size_bytes: number;
  format: string;
  indexing_status: IndexingStatus;
  indexing_progress: number;
  transcription_status: TranscriptionStatus;
  transcription_language: string | null;
  // Ours alone: fed by "transcription-progress". The back end never sends it, so a record
  // fetched again has none.
  transcription_progress?: number;
};

export type ModelsStatus = { yamnet: boolean; minilm: boolean; tokenizer: boolean; whisper: boolean };

// model_workers_status: each model worker ready, or the failure it waits on.
export type WorkerStatus = { ready: boolean; error: string | null };
export type ModelWorkersStatus = { indexing: WorkerStatus; embeddings: WorkerStatus };

// "model-download-progress", as the back end emits it for every model file.
export type ModelDownloadProgress = {
  model: string;
  progress: number;
  downloaded_bytes: number;
  total_bytes: number;
};

export type StorageInfo = { db_path: string; db_size_bytes: number; models_dir: string; models_size_bytes: number };

export type SearchResult = {
  file_id: number;
  file_name: string;
  start_sec: number;
  end_sec: number;
  category: string;
  confidence: number;
  result_type: "exact" | "approximate";
  command_id: string;
  command_name: string;
};

export type FileProgressPayload = { file_id: number; progress: number };

export type FileErrorPayload = { file_id: number; error: string };

export type TranscriptionResultPayload = { file_id: number; segment_count: number; language: string };

export type TranscriptSegment = { segment_index: number; start_sec: number; end_sec: number; text: string };

// A search keeps its best hits, up to the back end's limit; total_found counts every hit found.
// A file of which fewer hits are kept than found, and how many were found.
export type FileCut = { file_id: number; found: number };

export type FreeTextSearchResponse = {
  results: SearchResult[];
  matched_classes: string[];
  total_found: number;
  files_cut: FileCut[];
  // What was searched, when the query was too long to search whole.
  shortened_query: string | null;
};

export type CommandSearchResponse = { results: SearchResult[]; total_found: number; files_cut: FileCut[] };
