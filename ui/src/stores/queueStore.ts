import { create } from "zustand";

// Files waiting for or under indexing, as this page saw them being added.
export type QueueStore = {
  queue: number[];
  progress: Record<number, number>;
  errors: Record<number, string>;
  workerReady: boolean;
  // Why the indexing worker could not load its model; it waits for a retry meanwhile.
  workerError: string | null;
  // Why the sentence model and the class vectors could not be loaded: free text then finds
  // transcripts only, and the user must hear why. Also waits for a retry.
  embeddingsError: string | null;
  addToQueue: (id: number) => void;
  updateProgress: (id: number, percent: number) => void;
  removeFromQueue: (id: number) => void;
  setError: (id: number, text: string) => void;
  clearError: (id: number) => void;
  forget: (id: number) => void;
  clear: () => void;
  setWorkerReady: (ready: boolean) => void;
  setWorkerError: (error: string | null) => void;
  setEmbeddingsError: (error: string | null) => void;
};

function without<V>(map: Record<number, V>, id: number): Record<number, V> {
  const rest = { ...map };
  delete rest[id];
  return rest;
}

export const useQueueStore = create<QueueStore>()((set) => ({
  queue: [],
  progress: {},
  errors: {},
  workerReady: false,
  workerError: null,
  embeddingsError: null,

  // A file added again starts its indexing over, so its progress starts over too.
  addToQueue: (id) =>
    set((state) => ({
      queue: state.queue.includes(id) ? state.queue : [...state.queue, id],
      progress: { ...state.progress, [id]: 0 },
    })),

  updateProgress: (id, percent) => set((state) => ({ progress: { ...state.progress, [id]: percent } })),

  // Progress and error stay: the status bar still names a failed file after it left the queue.
  removeFromQueue: (id) =>
    set((state) => (state.queue.includes(id) ? { queue: state.queue.filter((queued) => queued !== id) } : state)),

  setError: (id, text) => set((state) => ({ errors: { ...state.errors, [id]: text } })),

  clearError: (id) => set((state) => (id in state.errors ? { errors: without(state.errors, id) } : state)),

  // A file removed from the library leaves no trace here: a status line about it would name
  // a file the user no longer has.
  forget: (id) =>
    set((state) => ({
      queue: state.queue.filter((queued) => queued !== id),
      progress: without(state.progress, id),
      errors: without(state.errors, id),
    })),

  // The worker keeps its model across a factory reset, so it stays ready.
  clear: () => set({ queue: [], progress: {}, errors: {} }),

  setWorkerReady: (workerReady) => set(workerReady ? { workerReady, workerError: null } : { workerReady }),

  setWorkerError: (workerError) => set({ workerError }),

  setEmbeddingsError: (embeddingsError) => set({ embeddingsError }),
}));
