import { describe, expect, test, vi } from "vitest";
import {
  groupByLicense,
  keptByFilter,
  nativeEntries,
  normalizeLicenseExpression,
  sortByName,
  splitPackageKey,
  webEntries,
  type PackageEntry,
} from "./licenseList";

test.each([
  [undefined, "Unknown"],
  ["", "Unknown"],
  ["Unknown", "Unknown"],
  ["MIT OR Apache-2.0", "MIT / Apache-2.0"],
  ["(MIT OR CC0-1.0)", "MIT / CC0-1.0"],
  ["MIT/Apache-2.0", "MIT/Apache-2.0"],
  ["LGPL-2.0-or-later AND BSD-2-Clause", "LGPL-2.0-or-later AND BSD-2-Clause"],
])("normalizeLicenseExpression(%j) is %j", (text, normalised) => {
  expect(normalizeLicenseExpression(text)).toBe(normalised);
});

test.each([
  ["react@19.3.1", "react", "19.3.1"],
  ["@tailwindcss/vite@4.3.5", "@tailwindcss/vite", "4.3.5"],
  ["@scoped", "@scoped", ""],
  ["plain", "plain", ""],
])("splitPackageKey(%j)", (key, name, version) => {
  expect(splitPackageKey(key)).toEqual({ name, version });
});

describe("reading the lists", () => {
  test("native entries keep their repository; web entries read licenses and repository only", () => {
    expect(nativeEntries([{ name: "SQLite", version: "3.40.1", license: "blessing", repository: "https://sqlite.org/src" }])).toEqual([
      { name: "SQLite", version: "3.40.1", license: "blessing", url: "https://sqlite.org/src", kind: "native" },
    ]);
    expect(
      webEntries({
        "zustand@5.1.0": { licenses: "MIT", repository: "https://github.com/pmndrs/zustand", publisher: "x", path: "node_modules/zustand" },
        "sorvane@0.1.2": { private: true },
      }),
    ).toEqual([
      { name: "zustand", version: "5.1.0", license: "MIT", url: "https://github.com/pmndrs/zustand", kind: "web" },
      { name: "sorvane", version: "0.1.2", license: "Unknown", url: "", kind: "web" },
    ]);
  });

  test("licences given as a list are joined with a slash", () => {
    expect(webEntries({ "old@1.0.0": { licenses: ["MIT", "(Apache-2.0 OR BSD-3-Clause)"] } })[0]?.license).toBe(
      "MIT / Apache-2.0 / BSD-3-Clause",
    );
  });

  test("one bad entry is left out and the others stay", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const native = nativeEntries([{ name: "A", version: 3, license: "MIT" }, "junk", { name: "B", version: "1", license: "MIT" }]);
    expect(native.map((entry) => entry.name)).toEqual(["B"]);
    const web = webEntries({ "a@1": { licenses: { type: "MIT" } }, "b@2": null, "c@3": { licenses: "ISC" } });
    expect(web.map((entry) => entry.name)).toEqual(["c"]);
  });

  test("a list of the wrong shape fails whole", () => {
    expect(() => nativeEntries({})).toThrow();
    expect(() => webEntries([])).toThrow();
  });
});

const entry = (name: string, license: string): PackageEntry => ({ name, version: "1.0.0", license, url: "", kind: "web" });

test("sorting follows the collator: case and accents are not code points", () => {
  const sorted = sortByName([entry("zlib", "Zlib"), entry("Émile", "MIT"), entry("brotli", "MIT"), entry("Ant", "MIT")], new Intl.Collator("en"));
  expect(sorted.map((e) => e.name)).toEqual(["Ant", "brotli", "Émile", "zlib"]);
});

test("the filter matches name or licence in any case; groups go largest first, ties in first-seen order", () => {
  const entries = [
    entry("a", "ISC"),
    entry("b", "MIT"),
    entry("c", "MIT / Apache-2.0"),
    entry("d", "ISC"),
    entry("e", "MIT"),
    entry("mitt", "BSD-3-Clause"),
    entry("f", ""),
  ];
  expect(groupByLicense(entries).map((g) => [g.license, g.entries.length])).toEqual([
    ["ISC", 2],
    ["MIT", 2],
    ["MIT / Apache-2.0", 1],
    ["BSD-3-Clause", 1],
    ["Unknown", 1],
  ]);
  expect(keptByFilter(entries, "mIt").map((e) => e.name)).toEqual(["b", "c", "e", "mitt"]);
});
