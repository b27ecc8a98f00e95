// The two package lists the build writes, read into one list for the licence viewer.

export type PackageKind = "native" | "web";
export type PackageEntry = { name: string; version: string; license: string; url: string; kind: PackageKind };

export function normalizeLicenseExpression(text: string | null | undefined): string {
  if (!text || text === "Unknown") return "Unknown";
  return text.replace(/\bOR\b/g, "/").replace(/[()]/g, "").trim();
}

// Older package manifests give several licences as a list; they read as alternatives.
function licenseOf(value: unknown): string {
  if (Array.isArray(value)) {
    const parts = value.filter((part): part is string => typeof part === "string" && part !== "");
    return parts.length ? parts.map(normalizeLicenseExpression).join(" / ") : "Unknown";
  }
  if (value === undefined || value === null || typeof value === "string") return normalizeLicenseExpression(value);
  throw new Error(`a licence that is neither text nor a list: ${JSON.stringify(value)}`);
}

function text(value: unknown, what: string): string {
  if (typeof value !== "string") throw new Error(`${what} is not a text: ${JSON.stringify(value)}`);
  return value;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Each entry is read on its own: a bad one is left out (and named in the console), the rest
// are still shown.
function eachEntry(items: [string, unknown][], read: (key: string, item: unknown) => PackageEntry): PackageEntry[] {
  return items.flatMap(([key, item]) => {
    try {
      return [read(key, item)];
    } catch (error) {
      console.error(`package list entry ${key} left out`, error);
      return [];
    }
  });
}

export function nativeEntries(list: unknown): PackageEntry[] {
  if (!Array.isArray(list)) throw new Error("the native package list is not an array");
  return eachEntry(
    list.map((item, i) => [String(i), item]),
    (_, item) => {
      if (!isObject(item)) throw new Error("not an object");
      return {
        name: text(item.name, "name"),
        version: text(item.version, "version"),
        license: licenseOf(item.license),
        url: typeof item.repository === "string" ? item.repository : "",
        kind: "native",
      };
    },
  );
}

// "name@version", where a scoped name keeps its leading "@".
export function splitPackageKey(key: string): { name: string; version: string } {
  const at = key.lastIndexOf("@");
  if (at <= 0) return { name: key, version: "" };
  return { name: key.slice(0, at), version: key.slice(at + 1) };
}

export function webEntries(list: unknown): PackageEntry[] {
  if (!isObject(list)) throw new Error("the web package list is not an object");
  return eachEntry(Object.entries(list), (key, item) => {
    if (!isObject(item)) throw new Error("not an object");
    return {
      ...splitPackageKey(key),
      license: licenseOf(item.licenses),
      url: typeof item.repository === "string" ? item.repository : "",
      kind: "web",
    };
  });
}

export function sortByName(entries: PackageEntry[], collator: Intl.Collator): PackageEntry[] {
  return [...entries].sort((a, b) => collator.compare(a.name, b.name));
}

export function keptByFilter(entries: PackageEntry[], filter: string): PackageEntry[] {
  const needle = filter.toLowerCase();
  if (!needle) return entries;
  return entries.filter((entry) => entry.name.toLowerCase().includes(needle) || entry.license.toLowerCase().includes(needle));
}

export type LicenseGroup = { license: string; entries: PackageEntry[] };

// Largest group first; groups of one size keep the order in which they first occur.
export function groupByLicense(entries: PackageEntry[]): LicenseGroup[] {
  const groups = new Map<string, PackageEntry[]>();
  for (const entry of entries) {
    const license = entry.license || "Unknown";
    groups.set(license, [...(groups.get(license) ?? []), entry]);
  }
  return [...groups].map(([license, members]) => ({ license, entries: members })).sort((a, b) => b.entries.length - a.entries.length);
}
