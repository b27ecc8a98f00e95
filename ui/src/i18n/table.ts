import type { en } from "./locales/en";

type StringsOf<Table> = { [Group in keyof Table]: { [Key in keyof Table[Group]]: string } };

// Every key the interface uses: English and Hebrew hold them all.
export type FullTable = StringsOf<typeof en>;

// Texts that only English and Hebrew carry; the other languages show the English text for them.
export type EnHeOnlyKey =
  | "buttons.clear_results"
  | "debug_logs.title"
  | "debug_logs.consent"
  | "debug_logs.send"
  | "debug_logs.sending"
  | "debug_logs.success"
  | "debug_logs.error"
  | "debug_logs.close"
  | "messages.transcription_ready"
  | "onboarding.privacy_note_sub"
  | "settings.max_concurrent_indexing"
  | "settings.max_concurrent_indexing_tooltip"
  | "settings.block_network_tooltip"
  | "settings.confirm_are_you_sure"
  | "settings.confirm_yes_clear"
  | "settings.confirm_yes_reset"
  | "settings.storage_database"
  | "settings.storage_models"
  | "settings.model_ready"
  | "settings.model_not_downloaded"
  | "settings.on"
  | "settings.off";

type SharedGroup<Group extends keyof FullTable> = {
  [Key in keyof FullTable[Group] as `${Group & string}.${Key & string}` extends EnHeOnlyKey ? never : Key]: string;
};

// The table of every other language: a group left with no keys is left out whole.
export type SharedTable = {
  [Group in keyof FullTable as keyof SharedGroup<Group> extends never ? never : Group]: SharedGroup<Group>;
};
