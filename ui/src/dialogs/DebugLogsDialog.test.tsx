import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import "../i18n";
import { deferred, fake } from "../test/fakeBridge";
import { DebugLogsDialog } from "./DebugLogsDialog";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const button = (name: string) => screen.getByRole("button", { name });

beforeEach(() => fake.reset());

test("a send goes idle, sending, success", async () => {
  const sent = deferred<null>();
  fake.answer("send_debug_logs", () => sent.promise);
  const onClose = vi.fn();
  render(<DebugLogsDialog onClose={onClose} />);
  expect(screen.getByText(/I confirm sending activity logs/)).toBeInTheDocument();
  fireEvent.click(button("Send"));
  expect(button("Sending...")).toBeDisabled();
  expect(button("Cancel")).toBeDisabled();
  await act(async () => sent.resolve(null));
  expect(screen.getByText("Logs sent successfully")).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "Send" })).not.toBeInTheDocument();
  fireEvent.click(button("Close"));
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(fake.calls("send_debug_logs")).toHaveLength(1);
});

test.each([
  ["Email API returned 401: unauthorized", "Failed to send — try again (Email API returned 401: unauthorized)"],
  ["", "Failed to send — try again"],
])("a failure %j is shown, and Send tries again", async (error, line) => {
  fake.answer("send_debug_logs", () => {
    throw error;
  });
  render(<DebugLogsDialog onClose={() => {}} />);
  fireEvent.click(button("Send"));
  await act(async () => {});
  expect(screen.getByRole("alert").textContent).toBe(line);
  fake.answer("send_debug_logs", () => null);
  fireEvent.click(button("Send"));
  await act(async () => {});
  expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  expect(screen.getByText("Logs sent successfully")).toBeInTheDocument();
});
