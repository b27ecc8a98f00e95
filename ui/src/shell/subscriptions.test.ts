import { beforeEach, expect, test, vi } from "vitest";
import { fake } from "../test/fakeBridge";
import { listen } from "../bridge";
import { listenAll } from "./subscriptions";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => fake.reset());

test("a subscription that completes after the cancel is cancelled when it arrives", async () => {
  const handler = vi.fn();
  const stop = listenAll<{ "indexing-done": number }>({ "indexing-done": handler });
  stop();
  await settle();
  fake.emit("indexing-done", 4);
  expect(handler).not.toHaveBeenCalled();
  expect(fake.listened()).toEqual([]);
});

test("a refused subscription is written to the console and the others still hold", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.mocked(listen).mockImplementationOnce(async () => {
    throw "command plugin:event|listen not allowed";
  });
  const first = vi.fn();
  const second = vi.fn();
  const stop = listenAll<{ "indexing-started": number; "indexing-done": number }>({
    "indexing-started": first,
    "indexing-done": second,
  });
  await settle();
  fake.emit("indexing-done", 4);
  expect(second).toHaveBeenCalledWith(4);
  expect(error).toHaveBeenCalledWith(expect.stringContaining("indexing-started"), "command plugin:event|listen not allowed");
  stop();
  expect(fake.listened()).toEqual([]);
  error.mockRestore();
});
