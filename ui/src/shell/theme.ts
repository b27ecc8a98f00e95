import { invoke } from "../bridge";

const DARK_SCHEME = "(prefers-color-scheme: dark)";

// "dark" and "light" are the user's word; anything else, "system" included, is the system's.
function followsSystem(theme: string | null): boolean {
  return theme !== "dark" && theme !== "light";
}

export function applyTheme(theme: string) {
  const dark = followsSystem(theme) ? window.matchMedia(DARK_SCHEME).matches : theme === "dark";
  document.documentElement.classList.toggle("dark", dark);
}

function readTheme(): Promise<string | null> {
  return invoke<string | null>("get_setting", { key: "theme" });
}

export async function applyStoredTheme() {
  try {
    applyTheme((await readTheme()) ?? "system");
  } catch {
    applyTheme("system");
  }
}

// The setting is read again at each switch, because the settings dialog may have changed it
// since the page started.
export function followSystemScheme(): () => void {
  const query = window.matchMedia(DARK_SCHEME);
  const onChange = () => {
    readTheme().then(
      (theme) => {
        if (followsSystem(theme)) applyTheme("system");
      },
      () => {},
    );
  };
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
