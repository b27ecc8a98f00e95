import { languageInForce } from "../i18n";

// The parts of the command library document that the browser reads.
export type Names = Record<string, string>;
export type Category = { id: string; icon: string; order: number; names: Names };
export type TextCommand = { id: string; icon: string; names: Names; placeholder?: Names };
export type EventCommand = {
  id: string;
  category: string;
  icon: string;
  names: Names;
  yamnet_classes: string[];
  confidence_threshold: number;
};
export type CommandLibrary = { categories: Category[]; text_commands: TextCommand[]; event_commands: EventCommand[] };

// Command names come in the interface language where the library has it, else in English.
export function browserLanguage(interfaceLanguage: string): string {
  return languageInForce(interfaceLanguage);
}

export function shownName(item: { id: string; names: Names }, language: string): string {
  return item.names[language] ?? item.names.en ?? item.id;
}

export function inputHint(command: TextCommand, language: string): string {
  return command.placeholder?.[language] ?? command.placeholder?.en ?? "הקלד טקסט לחיפוש...";
}

export function categoriesInOrder(library: CommandLibrary): Category[] {
  return [...library.categories].sort((a, b) => a.order - b.order);
}
