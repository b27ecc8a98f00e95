import { cn } from "../lib/cn";
import { inputHint, shownName, type TextCommand } from "./commandLibrary";

type Props = {
  command: TextCommand;
  language: string;
  // Text commands search transcripts, so they wait until something has been transcribed.
  enabled: boolean;
  ticked: boolean;
  text: string;
  onToggle: () => void;
  onText: (text: string) => void;
  onEnter: () => void;
};

export function TextCommandRow({ command, language, enabled, ticked, text, onToggle, onText, onEnter }: Props) {
  const name = shownName(command, language);
  return (
    <div className={cn("py-1", !enabled && "pointer-events-none opacity-40")}>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={ticked} disabled={!enabled} onChange={onToggle} />
        <span>{command.icon}</span>
        <span>{name}</span>
        <span className="rounded bg-green-100 px-1.5 text-xs text-green-800">מדויק</span>
      </label>
      {ticked && (
        <input
          autoFocus
          aria-label={name}
          value={text}
          dir="auto"
          placeholder={inputHint(command, language)}
          onChange={(event) => onText(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && onEnter()}
          className="mt-1 w-full rounded-md border bg-background px-2 py-1 text-sm"
        />
      )}
    </div>
  );
}
