import type { ReactNode } from "react";
import { cn } from "../lib/cn";

// A thin bar in the border colour: the file rows, not the scroll bar, should catch the eye.
export function ScrollArea({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <div
      className={cn(
        "overflow-y-auto [&::-webkit-scrollbar]:w-2.5 [&::-webkit-scrollbar-thumb]:rounded-full",
        "[&::-webkit-scrollbar-thumb]:bg-border [&::-webkit-scrollbar-track]:bg-transparent",
        className,
      )}
    >
      {children}
    </div>
  );
}
