import { useTranslation } from "react-i18next";
import type { StorageInfo } from "../types";
import { isolate } from "../lib/isolate";
import { formatBytes } from "./formatBytes";

export function StorageTab({ storage }: { storage: StorageInfo | null }) {
  const { t } = useTranslation();
  if (!storage) return <p className="text-sm text-muted-foreground">Loading…</p>;
  const place = (label: string, path: string, bytes: number) => (
    <div className="py-2 text-sm">
      <div className="flex justify-between gap-4">
        <span>{label}</span>
        <bdi>{formatBytes(bytes)}</bdi>
      </div>
      <div dir="ltr" className="font-mono text-xs break-all text-muted-foreground">{path}</div>
    </div>
  );
  return (
    <>
      {place(t("settings.storage_database"), storage.db_path, storage.db_size_bytes)}
      {place(t("settings.storage_models"), storage.models_dir, storage.models_size_bytes)}
      <p className="pt-2 text-sm font-medium">
        {t("settings.disk_used", { size: isolate(formatBytes(storage.db_size_bytes + storage.models_size_bytes)) })}
      </p>
    </>
  );
}
