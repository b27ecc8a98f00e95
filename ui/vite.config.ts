import { readFileSync } from "node:fs";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { bundledPackages } from "./bundled-packages";

// The back end embeds the output as it is: one page, one script module, one style sheet,
// served from the root of the application's own origin.
const { version } = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

export default defineConfig({
  base: "/",
  // The program's own version, for where the shell cannot be asked.
  define: { __APP_VERSION__: JSON.stringify(version) },
  plugins: [tailwindcss(), bundledPackages()],
  esbuild: { jsx: "automatic" },
  // The tests read the command library document the back end serves, from where it is kept.
  server: { port: 1420, strictPort: true, fs: { allow: [".", "../config"] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        // The one style sheet is named after the page, like the script.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test-setup.ts"],
    // Limits that only turn a hang into a failure: on a loaded machine a test that renders
    // can take well over the default five seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
