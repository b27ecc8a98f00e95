import { expect, test } from "vitest";
import { packageFolder } from "./bundled-packages";

const root = "/work/ui";

test.each([
  ["/work/ui/node_modules/react/cjs/react.production.js", "node_modules/react"],
  ["/work/ui/node_modules/@scope/name/dist/index.js", "node_modules/@scope/name"],
  ["/work/ui/node_modules/a/node_modules/b/index.js", "node_modules/a/node_modules/b"],
  ["\0/work/ui/node_modules/react-dom/client.js?commonjs-module", "node_modules/react-dom"],
  ["/work/ui/src/bridge.ts", null],
  ["\0commonjsHelpers.js", null],
  ["/elsewhere/node_modules/react/index.js", null],
  ["/work/ui/node_modules/@scope", null],
])("%s comes from %s", (id, folder) => {
  expect(packageFolder(id, root)).toBe(folder);
});
