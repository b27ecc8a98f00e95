import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { deferred, fake } from "../test/fakeBridge";
import { decideFirstRun, FIRST_RUN_TIMEOUT_MS } from "./firstRun";

vi.mock("../bridge", () => import("../test/fakeBridge"));

let answer: ReturnType<typeof deferred<string | null>>;
let shown: string[];
let cancel: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  answer = deferred<string | null>();
  fake.answer("get_setting", () => answer.promise);
  shown = [];
  cancel = decideFirstRun((view) => shown.push(view));
});

afterEach(() => {
  cancel();
  vi.useRealTimers();
});

test("asks for the first-run setting once", () => {
  expect(fake.calls("get_setting")).toEqual([{ key: "first_run_completed" }]);
});

describe("an answer before the time-out decides alone", () => {
  test.each([
    ["true", "main"],
    [null, "wizard"],
    ["false", "wizard"],
    ["TRUE", "wizard"],
  ])("%s gives the %s view", async (value, view) => {
    await vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS - 1);
    answer.resolve(value);
    await vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS);
    expect(shown).toEqual([view]);
  });

  test("a failure gives the wizard", async () => {
    answer.reject("DB pool error: timed out");
    await vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS * 2);
    expect(shown).toEqual(["wizard"]);
  });
});

describe("without an answer in time", () => {
  test("the wizard shows when the timer fires", async () => {
    await vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS - 1);
    expect(shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown).toEqual(["wizard"]);
  });

  test("a late true still gives way to the main view", async () => {
    await vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS + 5000);
    answer.resolve("true");
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(["wizard", "main"]);
  });
});

test("after the cancel neither the timer nor the answer shows anything", async () => {
  cancel();
  answer.resolve("true");
  await vi.advanceTimersByTimeAsync(FIRST_RUN_TIMEOUT_MS * 2);
  expect(shown).toEqual([]);
});
