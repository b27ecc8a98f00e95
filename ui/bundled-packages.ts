import type { Plugin } from "vite";

// Tailwind compiles its base styles into the style sheet itself, outside Rollup's module graph,
// so the module list below cannot see it.
const STYLESHEET_PACKAGES = ["node_modules/tailwindcss"];

const MARKER = "/node_modules/";

// The folder of the npm package a bundled module comes from ("node_modules/react",
// "node_modules/@scope/name", nested installs included), or null for our own sources.
export function packageFolder(moduleId: string, root: string): string | null {
  const path = moduleId.replace(/^\0/, "").replace(/\?.*$/, "");
  const at = path.lastIndexOf(MARKER);
  if (at < 0 || !path.startsWith(root + "/")) return null;
  const segments = path.slice(at + MARKER.length).split("/");
  const nameLength = segments[0]?.startsWith("@") ? 2 : 1;
  if (segments.length <= nameLength) return null;
  const end = at + MARKER.length + segments.slice(0, nameLength).join("/").length;
  return path.slice(root.length + 1, end);
}

// Writes .vite/bundled-packages.json into the build output: the package folders whose code
// is in the bundle, so that the licence list names exactly what ships.
export function bundledPackages(): Plugin {
  let root = "";
  return {
    name: "sorvane-bundled-packages",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const folders = new Set<string>(STYLESHEET_PACKAGES);
      for (const output of Object.values(bundle)) {
        if (output.type !== "chunk") continue;
        for (const id of output.moduleIds) {
          const folder = packageFolder(id, root);
          if (folder) folders.add(folder);
        }
      }
      this.emitFile({
        type: "asset",
        fileName: ".vite/bundled-packages.json",
        source: JSON.stringify([...folders].sort(), null, 2) + "\n",
      });
    },
  };
}
