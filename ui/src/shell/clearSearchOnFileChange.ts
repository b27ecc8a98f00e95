import { useFilesStore } from "../stores/filesStore";
import { useSearchStore } from "../stores/searchStore";

// Results and query belong to the file they were found in. The results are cleared at the
// moment the current file changes, not after the next drawing, so that results stored right
// after a change of file are kept.
export function clearSearchOnFileChange(clearQuery: () => void): () => void {
  const clear = () => {
    useSearchStore.getState().clear();
    clearQuery();
  };
  clear();
  return useFilesStore.subscribe((state, previous) => {
    if (state.currentFileId !== previous.currentFileId) clear();
  });
}
