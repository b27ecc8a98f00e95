import { twMerge } from "tailwind-merge";

export type ClassValue = string | null | undefined | false | ClassValue[] | Record<string, unknown>;

function collect(value: ClassValue, into: string[]) {
  if (!value) return;
  if (typeof value === "string") into.push(value);
  else if (Array.isArray(value)) value.forEach((part) => collect(part, into));
  else for (const [name, on] of Object.entries(value)) if (on) into.push(name);
}

// Joins class names, and lets a later utility win over an earlier one of the same kind, so
// that a component's caller can override its defaults ("px-2", "px-4" gives "px-4").
export function cn(...parts: ClassValue[]): string {
  const names: string[] = [];
  parts.forEach((part) => collect(part, names));
  return twMerge(names);
}
