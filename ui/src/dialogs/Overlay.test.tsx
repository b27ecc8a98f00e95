import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { expect, test } from "vitest";
import { Overlay, OverlayHeader } from "./Overlay";

// A page with an opener behind the dialog, and a second dialog that the first can open.
function Page() {
  const [open, setOpen] = useState<string[]>([]);
  const close = (name: string) => setOpen((names) => names.filter((other) => other !== name));
  return (
    <>
      <button onClick={() => setOpen(["settings"])}>⚙</button>
      <button>behind</button>
      {open.includes("settings") && (
        <Overlay label="Settings" widthClass="w-80" onClose={() => close("settings")}>
          <OverlayHeader title="Settings" onClose={() => close("settings")} />
          <button onClick={() => setOpen(["settings", "viewer"])}>Licenses</button>
          <button>last</button>
        </Overlay>
      )}
      {open.includes("viewer") && (
        <Overlay label="Viewer" widthClass="w-80" onClose={() => close("viewer")}>
          <p>text</p>
        </Overlay>
      )}
    </>
  );
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
const escape = () => fireEvent.keyDown(document.activeElement!, { key: "Escape" });
const dialog = (name: string) => screen.queryByRole("dialog", { name });

test("a dialog takes the focus, keeps Tab inside, closes on Escape and gives the focus back", () => {
  render(<Page />);
  const opener = screen.getByText("⚙");
  opener.focus();
  fireEvent.click(opener);
  expect(document.activeElement).toBe(dialog("Settings"));

  // From the panel itself and from the last control Tab goes round to the first; Shift+Tab
  // from the first goes to the last. The control behind is never reached.
  tab();
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "✕" }));
  tab(true);
  expect(document.activeElement).toBe(screen.getByText("last"));
  tab();
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "✕" }));
  screen.getByText("behind").focus();
  tab();
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "✕" }));

  escape();
  expect(dialog("Settings")).toBeNull();
  expect(document.activeElement).toBe(opener);
});

test("Escape closes only the topmost of stacked dialogs, and the focus goes back to what opened it", () => {
  render(<Page />);
  fireEvent.click(screen.getByText("⚙"));
  const licenses = screen.getByText("Licenses");
  licenses.focus();
  fireEvent.click(licenses);
  expect(document.activeElement).toBe(dialog("Viewer"));
  // The viewer has no control: Tab stays on its panel.
  tab();
  expect(document.activeElement).toBe(dialog("Viewer"));

  escape();
  expect(dialog("Viewer")).toBeNull();
  expect(dialog("Settings")).not.toBeNull();
  expect(document.activeElement).toBe(licenses);
  escape();
  expect(dialog("Settings")).toBeNull();
});
