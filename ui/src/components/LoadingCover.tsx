// Dark whatever the theme: the theme is being read while it shows, and a light flash before a
// dark page would be worse than a dark one before a light page.
export function LoadingCover() {
  return (
    <div className="fixed inset-0 z-[70] flex items-center justify-center bg-zinc-950">
      <span className="text-sm text-zinc-400">Loading…</span>
    </div>
  );
}
