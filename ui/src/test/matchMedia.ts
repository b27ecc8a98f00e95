// jsdom has no matchMedia: this one answers the dark-scheme query, and lets a test switch the
// system's scheme and announce it like the web view does.
export function fakeColorScheme(initiallyDark: boolean) {
  let dark = initiallyDark;
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: "change", listener: () => void) => listeners.add(listener),
    removeEventListener: (_: "change", listener: () => void) => listeners.delete(listener),
  };
  window.matchMedia = ((media: string) => {
    if (media !== query.media) throw new Error(`unexpected media query ${media}`);
    return query;
  }) as unknown as typeof window.matchMedia;
  return {
    switchTo(nextDark: boolean) {
      dark = nextDark;
      listeners.forEach((listener) => listener());
    },
    listenerCount: () => listeners.size,
  };
}
