import type { HTMLAttributes, Ref } from "react";
import { cn } from "../lib/cn";

type Props = HTMLAttributes<HTMLDivElement> & { ref?: Ref<HTMLDivElement> };

// A thin bar in the border colour: the file rows, not the scroll bar, should catch the eye.
export function ScrollArea({ className, children, ref, ...rest }: Props) {
  return (
    <div
      ref={ref}
      {...rest}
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
