import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { fake } from "../test/fakeBridge";
import { fakeColorScheme } from "../test/matchMedia";
import { applyStoredTheme, applyTheme, followSystemScheme } from "./theme";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const isDark = () => document.documentElement.classList.contains("dark");
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => fake.reset());
afterEach(() => document.documentElement.classList.remove("dark"));

describe("applyTheme", () => {
  test.each([
    ["dark", false, true],
    ["dark", true, true],
    ["light", true, false],
    ["light", false, false],
    ["system", true, true],
    ["system", false, false],
    ["", true, true],
    ["sepia", true, true],
    ["sepia", false, false],
  ])("%s with a dark system %s gives dark %s", (theme, systemDark, expected) => {
    fakeColorScheme(systemDark);
    document.documentElement.classList.toggle("dark", !expected);
    applyTheme(theme);
    expect(isDark()).toBe(expected);
  });
});

describe("applyStoredTheme", () => {
  test.each([
    ["dark", false, true],
    [null, true, true],
    [null, false, false],
  ])("applies the stored %s (dark system: %s)", async (stored, systemDark, expected) => {
    fakeColorScheme(systemDark);
    fake.answer("get_setting", ({ key }) => (key === "theme" ? stored : "unexpected key"));
    await applyStoredTheme();
    expect(isDark()).toBe(expected);
  });

  test("a failed read follows the system", async () => {
    fakeColorScheme(true);
    fake.answer("get_setting", () => {
      throw "DB pool error: timed out";
    });
    await applyStoredTheme();
    expect(isDark()).toBe(true);
  });
});

describe("followSystemScheme", () => {
  test.each([null, "", "system", "sepia"])("with the theme %s the page follows each switch at once", async (stored) => {
    const system = fakeColorScheme(false);
    fake.answer("get_setting", () => stored);
    const stop = followSystemScheme();

    system.switchTo(true);
    await settle();
    expect(isDark()).toBe(true);
    system.switchTo(false);
    await settle();
    expect(isDark()).toBe(false);
    expect(fake.calls("get_setting")).toEqual([{ key: "theme" }, { key: "theme" }]);

    stop();
    expect(system.listenerCount()).toBe(0);
  });

  test.each([
    ["dark", true],
    ["light", false],
  ])("with the theme %s a switch changes nothing", async (stored, dark) => {
    const system = fakeColorScheme(!dark);
    document.documentElement.classList.toggle("dark", dark);
    fake.answer("get_setting", () => stored);
    const stop = followSystemScheme();
    system.switchTo(dark);
    await settle();
    system.switchTo(!dark);
    await settle();
    expect(isDark()).toBe(dark);
    stop();
  });

  test("a failed read at a switch is ignored", async () => {
    const system = fakeColorScheme(false);
    fake.answer("get_setting", () => {
      throw "DB pool error: timed out";
    });
    const stop = followSystemScheme();
    system.switchTo(true);
    await settle();
    expect(isDark()).toBe(false);
    stop();
  });
});
