import type { ModelDownloadProgress, ModelsStatus, ModelWorkersStatus } from "../types";

export type { ModelDownloadProgress, ModelWorkersStatus };

// What the models step knows about each model file: the back end's status answers and its
// download events, folded into one state from which the progress shown is computed afresh.

export const WIZARD_MODELS = ["yamnet", "minilm", "tokenizer"] as const;
export type WizardModel = (typeof WIZARD_MODELS)[number];

// present: the file is in place (status answer or final download event); ready: the worker
// that uses it has loaded it. Only a loaded model counts as done: a file in place may still be
// an answer that was not the model, which the worker sets aside when it fails to load.
export type ModelProgress = { present: boolean; ready: boolean; progress: number; downloaded: number; total: number };

// Keyed by any model name: events of the transcription model are kept too, but shown nowhere.
export type ModelsProgress = Record<string, ModelProgress>;

// The worker that loads each model of the wizard.
const WORKER_OF: Record<WizardModel, keyof ModelWorkersStatus> = {
  yamnet: "indexing",
  minilm: "embeddings",
  tokenizer: "embeddings",
};

const NOTHING_YET: ModelProgress = { present: false, ready: false, progress: 0, downloaded: 0, total: 0 };

export function initialModelsProgress(): ModelsProgress {
  return Object.fromEntries(WIZARD_MODELS.map((model) => [model, NOTHING_YET]));
}

// The back end emits progress 1 only once the file is in place (a download is written aside
// and renamed when complete), so that event alone may mark it present.
export function withDownloadEvent(state: ModelsProgress, event: ModelDownloadProgress): ModelsProgress {
  const before = state[event.model] ?? NOTHING_YET;
  return {
    ...state,
    [event.model]: {
      ...before,
      present: before.present || event.progress >= 1,
      progress: event.progress,
      downloaded: event.downloaded_bytes,
      total: event.total_bytes,
    },
  };
}

// A status answer replaces every presence flag at once.
export function withStatus(state: ModelsProgress, status: ModelsStatus): ModelsProgress {
  const next = { ...state };
  for (const model of WIZARD_MODELS) next[model] = { ...(state[model] ?? NOTHING_YET), present: status[model] === true };
  return next;
}

// A worker's readiness, from its event or from model_workers_status, marks its models.
export function withWorkerReady(state: ModelsProgress, worker: keyof ModelWorkersStatus, ready: boolean): ModelsProgress {
  const next = { ...state };
  for (const model of WIZARD_MODELS)
    if (WORKER_OF[model] === worker) next[model] = { ...(state[model] ?? NOTHING_YET), ready };
  return next;
}

// A file in place whose worker has not loaded it yet is all but done; all of a download's
// bytes received is not yet a file in place. Only a loaded model reaches 1.
export function readiness(model: ModelProgress): number {
  if (model.ready) return 1;
  if (model.present) return 0.99;
  return Math.min(Math.max(model.progress, 0), 0.99);
}

export type ModelsSummary = {
  overall: number;
  percent: number;
  allReady: boolean;
  downloadedBytes: number;
  totalBytes: number;
};

export function summarize(state: ModelsProgress): ModelsSummary {
  const models = WIZARD_MODELS.map((name) => state[name] ?? NOTHING_YET);
  const overall = models.reduce((sum, model) => sum + readiness(model), 0) / models.length;
  return {
    overall,
    percent: Math.round(overall * 100),
    allReady: models.every((model) => model.ready),
    downloadedBytes: models.reduce((sum, model) => sum + model.downloaded, 0),
    totalBytes: models.reduce((sum, model) => sum + model.total, 0),
  };
}

const MIB = 1_048_576;

// "120 / 245 MB" while any size is known, else the percent.
export function amountText(summary: ModelsSummary): string {
  if (summary.totalBytes > 0)
    return `${(summary.downloadedBytes / MIB).toFixed(0)} / ${(summary.totalBytes / MIB).toFixed(0)} MB`;
  return `${summary.percent}%`;
}
