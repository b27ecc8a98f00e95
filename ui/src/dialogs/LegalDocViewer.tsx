import { useEffect, useState, type MouseEvent } from "react";
import { openUrl } from "../bridge";
import { textDirection } from "../i18n";
import { renderMarkdown } from "./markdown";
import { Overlay, OverlayHeader } from "./Overlay";

export type LegalDocument = "privacy" | "terms";

// The Hebrew text for a Hebrew interface, the English one for every other language.
export function legalDocumentPath(document: LegalDocument, language: string): string {
  return `/legal/${document}_${language.startsWith("he") ? "he" : "en"}.md`;
}

type Props = { onClose: () => void; path: string; title: string; language: string };

type Loaded = { state: "loading" } | { state: "loaded"; html: string } | { state: "failed" };

export function LegalDocViewer({ onClose, path, title, language }: Props) {
  const [document, setDocument] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let active = true;
    fetch(path)
      .then((response) => {
        if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
        return response.text();
      })
      .then(
        (text) => active && setDocument({ state: "loaded", html: renderMarkdown(text) }),
        (error) => {
          console.error("the document could not be loaded", error);
          if (active) setDocument({ state: "failed" });
        },
      );
    return () => {
      active = false;
    };
  }, [path]);

  // A link leaves for the system's browser (https only); the window itself never navigates.
  const onClick = (event: MouseEvent) => {
    const link = (event.target as Element).closest("a");
    if (!link) return;
    event.preventDefault();
    openUrl(link.href).catch((error) => console.error("the link was not opened", error));
  };

  // Right to left for a Hebrew or Arabic interface, its regional variants included ("he-IL").
  const dir = textDirection(language);
  return (
    <Overlay label={title} widthClass="w-[680px]" onClose={onClose}>
      <OverlayHeader title={title} onClose={onClose} />
      <div dir={dir} className="min-h-0 flex-1 overflow-y-auto px-5 py-4 text-sm">
        {document.state === "loading" && <p className="text-muted-foreground">טוען…</p>}
        {document.state === "failed" && <p className="text-red-700 dark:text-red-400">שגיאה בטעינת המסמך</p>}
        {document.state === "loaded" && (
          <div className="legal-document" onClick={onClick} dangerouslySetInnerHTML={{ __html: document.html }} />
        )}
      </div>
    </Overlay>
  );
}
