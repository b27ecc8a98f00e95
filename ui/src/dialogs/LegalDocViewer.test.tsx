import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { fake } from "../test/fakeBridge";
import { LegalDocViewer, legalDocumentPath } from "./LegalDocViewer";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const DOCUMENT = [
  "# Privacy Policy",
  "",
  "_Last updated: 1 December 2026_",
  "",
  "## 1. What stays on your computer",
  "",
  "- **Audio** never leaves it",
  "- See [our site](https://sorvane.app/privacy) or [this](javascript:alert(1))",
  "",
  '<img src=x onerror="alert(1)"><script>alert(2)</script>',
].join("\n");

let answer: () => Promise<Response>;

beforeEach(() => {
  fake.reset();
  answer = async () => new Response(DOCUMENT, { status: 200 });
  vi.stubGlobal("fetch", vi.fn(() => answer()));
});

afterEach(() => vi.unstubAllGlobals());

const open = async (language = "en", onClose = () => {}) => {
  render(<LegalDocViewer onClose={onClose} path="/legal/privacy_en.md" title="Privacy policy" language={language} />);
  await act(async () => {});
};

test.each([
  ["privacy", "he-IL", "/legal/privacy_he.md"],
  ["terms", "he", "/legal/terms_he.md"],
  ["terms", "ar", "/legal/terms_en.md"],
  ["privacy", "en", "/legal/privacy_en.md"],
] as const)("the %s document for %s is %s", (document, language, path) => {
  expect(legalDocumentPath(document, language)).toBe(path);
});

test("renders headings, emphasis, lists and https links, and no markup from the text", async () => {
  await open();
  expect(screen.getByRole("heading", { level: 1, name: "Privacy Policy" })).toBeInTheDocument();
  expect(screen.getByRole("heading", { level: 2, name: "1. What stays on your computer" })).toBeInTheDocument();
  expect(screen.getByText("Audio").tagName).toBe("STRONG");
  expect(screen.getByRole("link", { name: "our site" })).toHaveAttribute("href", "https://sorvane.app/privacy");
  expect(screen.queryByRole("link", { name: "this" })).not.toBeInTheDocument();
  expect(document.querySelector("img, script")).toBeNull();
  expect(screen.getByText(/<script>alert\(2\)<\/script>/)).toBeInTheDocument();
});

test("a link opens in the system's browser, not in the window", async () => {
  fake.answer("plugin:opener|open_url", () => null);
  await open();
  const link = screen.getByRole("link", { name: "our site" });
  const click = new MouseEvent("click", { bubbles: true, cancelable: true });
  link.dispatchEvent(click);
  expect(click.defaultPrevented).toBe(true);
  expect(fake.calls("plugin:opener|open_url")).toEqual([{ url: "https://sorvane.app/privacy" }]);
});

test.each([
  ["he", "rtl"],
  ["he-IL", "rtl"],
  ["ar", "rtl"],
  ["en", "ltr"],
  ["pt-BR", "ltr"],
])("for %s the body reads %s", async (language, dir) => {
  await open(language);
  expect(screen.getByRole("heading", { level: 1 }).closest("[dir]")).toHaveAttribute("dir", dir);
});

test("shows טוען… while loading and the error text when the request fails", async () => {
  let fail!: () => void;
  answer = () => new Promise((_, reject) => (fail = () => reject(new TypeError("Load failed"))));
  vi.spyOn(console, "error").mockImplementation(() => {});
  await open();
  expect(screen.getByText("טוען…")).toBeInTheDocument();
  await act(async () => fail());
  expect(screen.getByText("שגיאה בטעינת המסמך")).toBeInTheDocument();
});

test("a missing document is an error, not a page", async () => {
  answer = async () => new Response("<!doctype html>", { status: 404 });
  vi.spyOn(console, "error").mockImplementation(() => {});
  await open();
  expect(screen.getByText("שגיאה בטעינת המסמך")).toBeInTheDocument();
});

test("Escape anywhere, ✕ and a click outside close the viewer", async () => {
  const onClose = vi.fn();
  await open("en", onClose);
  fireEvent.keyDown(document.body, { key: "Escape" });
  fireEvent.click(screen.getByRole("button", { name: "✕" }));
  fireEvent.click(screen.getByRole("dialog").parentElement!);
  fireEvent.click(screen.getByRole("dialog"));
  expect(onClose).toHaveBeenCalledTimes(3);
});
