import { useEffect, useMemo, useState } from "react";
import { groupByLicense, keptByFilter, nativeEntries, sortByName, webEntries, type PackageEntry } from "./licenseList";
import { Overlay, OverlayHeader } from "./Overlay";

async function fetchJson(path: string): Promise<unknown> {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return response.json();
}

async function readList(path: string, read: (list: unknown) => PackageEntry[]): Promise<PackageEntry[]> {
  try {
    return read(await fetchJson(path));
  } catch (error) {
    console.error(`the package list ${path} could not be read`, error);
    return [];
  }
}

type Props = { onClose: () => void; collator?: Intl.Collator };

// One for the page's life: the lists are read again whenever the collator changes, so a new
// one made on every drawing would fetch them without end.
const PAGE_COLLATOR = new Intl.Collator();

export function LicensesViewer({ onClose, collator = PAGE_COLLATOR }: Props) {
  const [entries, setEntries] = useState<PackageEntry[] | null>(null);
  const [filter, setFilter] = useState("");

  useEffect(() => {
    let active = true;
    void Promise.all([
      readList("/legal/licenses_native.json", nativeEntries),
      readList("/legal/licenses_web.json", webEntries),
    ]).then(([native, web]) => active && setEntries(sortByName([...native, ...web], collator)));
    return () => {
      active = false;
    };
  }, [collator]);

  const groups = useMemo(() => groupByLicense(keptByFilter(entries ?? [], filter)), [entries, filter]);

  return (
    <Overlay label="Open Source Licenses" widthClass="w-[720px]" onClose={onClose}>
      <OverlayHeader title="Open Source Licenses" onClose={onClose}>
        {entries && (
          <p className="text-sm text-muted-foreground">
            <bdi>{entries.length} packages</bdi>
          </p>
        )}
      </OverlayHeader>
      <div className="border-b px-4 py-2">
        <input
          autoFocus
          type="search"
          value={filter}
          dir="rtl"
          placeholder="חפש package או סוג רישיון..."
          onChange={(event) => setFilter(event.target.value)}
          className="w-full rounded-md border bg-background px-2 py-1 text-sm"
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
        {!entries ? (
          <p dir="rtl" className="text-sm text-muted-foreground">טוען…</p>
        ) : groups.length === 0 ? (
          <p dir="rtl" className="text-sm text-muted-foreground">לא נמצאו תוצאות</p>
        ) : (
          groups.map((group) => (
            <section key={group.license} className="mb-3">
              <span className="inline-block rounded bg-muted px-2 py-0.5 text-xs font-medium">
                {group.license} ({group.entries.length})
              </span>
              <div className="mt-1 flex flex-wrap gap-1">
                {group.entries.map((entry) => (
                  <span
                    key={`${entry.kind}:${entry.name}@${entry.version}`}
                    title={`${entry.name} v${entry.version} (${entry.kind})`}
                    className="rounded border px-1.5 text-xs"
                  >
                    {entry.name}
                  </span>
                ))}
              </div>
            </section>
          ))
        )}
      </div>
    </Overlay>
  );
}
