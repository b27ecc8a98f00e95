import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { LicensesViewer } from "./LicensesViewer";

const NATIVE = [
  { name: "SQLite", version: "3.40.1", license: "blessing", repository: "https://sqlite.org/src" },
  { name: "nlohmann-json", version: "3.11.2", license: "MIT", repository: "" },
  { name: "ICU", version: "72.1", license: "Unicode-DFS-2016", repository: "" },
];
const WEB = {
  "sorvane@0.1.2": { licenses: "UNLICENSED", private: true },
  "react@19.3.1": { licenses: "MIT", repository: "https://github.com/facebook/react" },
  "@tailwindcss/vite@4.3.5": { licenses: "MIT" },
  "tailwind-merge@3.7.3": { licenses: "(MIT OR CC0-1.0)" },
  "broken@1.0.0": { licenses: 7 },
};

let lists: Record<string, () => Promise<Response>>;

beforeEach(() => {
  lists = {
    "/legal/licenses_native.json": async () => Response.json(NATIVE),
    "/legal/licenses_web.json": async () => Response.json(WEB),
  };
  vi.stubGlobal("fetch", vi.fn((path: string) => lists[path]!()));
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const collator = new Intl.Collator("en");
const open = async (onClose = () => {}) => {
  render(<LicensesViewer onClose={onClose} collator={collator} />);
  await act(async () => {});
};
const groups = () => [...document.querySelectorAll("section")].map((s) => [...s.querySelectorAll("span")].map((x) => x.textContent));

test("both lists, sorted together and grouped by licence, largest group first", async () => {
  await open();
  expect(screen.getByText("7 packages").tagName).toBe("BDI");
  expect(groups()).toEqual([
    ["MIT (3)", "@tailwindcss/vite", "nlohmann-json", "react"],
    ["Unicode-DFS-2016 (1)", "ICU"],
    ["UNLICENSED (1)", "sorvane"],
    ["blessing (1)", "SQLite"],
    ["MIT / CC0-1.0 (1)", "tailwind-merge"],
  ]);
  expect(screen.getByText("react")).toHaveAttribute("title", "react v19.3.1 (web)");
  expect(screen.getByText("SQLite")).toHaveAttribute("title", "SQLite v3.40.1 (native)");
});

test("the filter is focused and keeps names and licences that contain it", async () => {
  await open();
  const filter = screen.getByPlaceholderText("חפש package או סוג רישיון...");
  expect(filter).toHaveFocus();
  fireEvent.change(filter, { target: { value: "MiT" } });
  expect(groups().map((group) => group[0])).toEqual(["MIT (3)", "MIT / CC0-1.0 (1)"]);
  expect(screen.getByText("7 packages")).toBeInTheDocument();
  fireEvent.change(filter, { target: { value: "nothing like it" } });
  expect(screen.getByText("לא נמצאו תוצאות")).toBeInTheDocument();
});

test("a list that cannot be read leaves the other one shown", async () => {
  lists["/legal/licenses_native.json"] = async () => new Response("<!doctype html>", { status: 200 });
  await open();
  expect(screen.getByText("4 packages")).toBeInTheDocument();
});

test("shows טוען… until both lists are in, and closes by Escape", async () => {
  let release!: () => void;
  lists["/legal/licenses_web.json"] = () => new Promise((resolve) => (release = () => resolve(Response.json({}))));
  const onClose = vi.fn();
  await open(onClose);
  expect(screen.getByText("טוען…")).toBeInTheDocument();
  await act(async () => release());
  expect(screen.getByText("3 packages")).toBeInTheDocument();
  fireEvent.keyDown(window, { key: "Escape" });
  expect(onClose).toHaveBeenCalledTimes(1);
});

test("without a collator of its own the lists are read once, however often the viewer is drawn", async () => {
  render(<LicensesViewer onClose={() => {}} />);
  await act(async () => {});
  const filter = screen.getByPlaceholderText("חפש package או סוג רישיון...");
  for (const text of ["m", "mi", "mit", ""]) fireEvent.change(filter, { target: { value: text } });
  await act(async () => {});
  expect(screen.getByText("7 packages")).toBeInTheDocument();
  expect(vi.mocked(fetch)).toHaveBeenCalledTimes(2);
});
