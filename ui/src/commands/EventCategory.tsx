import { shownName, type Category, type EventCommand } from "./commandLibrary";

type Props = {
  category: Category;
  commands: EventCommand[];
  language: string;
  expanded: boolean;
  selected: ReadonlySet<string>;
  onToggleExpanded: () => void;
  onToggleCommand: (id: string) => void;
  onSelectAll: (ids: string[]) => void;
};

export function EventCategory({ category, commands, language, expanded, selected, onToggleExpanded, onToggleCommand, onSelectAll }: Props) {
  const tickedCount = commands.filter((command) => selected.has(command.id)).length;
  // "All" only adds ticks, and is not the header's own press: it leaves the expansion alone.
  const selectAll = (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    onSelectAll(commands.map((command) => command.id));
  };
  return (
    <div className="border-b last:border-b-0">
      <div
        role="button"
        tabIndex={0}
        aria-expanded={expanded}
        onClick={onToggleExpanded}
        onKeyDown={(event) => (event.key === "Enter" || event.key === " ") && event.target === event.currentTarget && onToggleExpanded()}
        className="flex w-full cursor-pointer items-center gap-2 py-2 text-sm hover:bg-muted/50"
      >
        <span>{category.icon}</span>
        <span className="flex-1 text-start font-medium">{shownName(category, language)}</span>
        {tickedCount > 0 && <span className="rounded-full bg-primary px-2 text-xs text-primary-foreground">{tickedCount}</span>}
        <span
          role="button"
          tabIndex={0}
          title="Select all in category"
          onClick={selectAll}
          onKeyDown={(event) => {
            if (event.key !== "Enter" && event.key !== " ") return;
            event.preventDefault();
            selectAll(event);
          }}
          className="rounded border px-1.5 text-xs"
        >
          All
        </span>
        <span aria-hidden>{expanded ? "▲" : "▼"}</span>
      </div>
      {expanded && (
        <ul className="pb-2 ps-6">
          {commands.map((command) => (
            <li key={command.id}>
              <label className="flex items-center gap-2 py-0.5 text-sm">
                <input type="checkbox" checked={selected.has(command.id)} onChange={() => onToggleCommand(command.id)} />
                <span>{command.icon}</span>
                <span>{shownName(command, language)}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
