import { afterEach, beforeEach, expect, test } from "vitest";
import { PLAYER_TOGGLE } from "./playerRequests";
import { installSpaceShortcut } from "./spaceShortcut";

let toggles: number;
const countToggle = () => toggles++;
let uninstall: () => void;

beforeEach(() => {
  toggles = 0;
  document.addEventListener(PLAYER_TOGGLE, countToggle);
  uninstall = installSpaceShortcut();
});

afterEach(() => {
  uninstall();
  document.removeEventListener(PLAYER_TOGGLE, countToggle);
  document.body.replaceChildren();
});

function press(target: Element, code: string, key = " ") {
  const event = new KeyboardEvent("keydown", { code, key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

function element(html: string): Element {
  document.body.insertAdjacentHTML("beforeend", html);
  return document.body.lastElementChild!;
}

test.each([
  ["the page", "<div></div>"],
  ["a focused button", "<button>⚙</button>"],
  ["a focused select", "<select><option>he</option></select>"],
])("Space on %s toggles playback instead of its own action", (_, html) => {
  const event = press(element(html), "Space");
  expect(toggles).toBe(1);
  expect(event.defaultPrevented).toBe(true);
});

test.each([
  ["the search box", '<input type="search">'],
  ["a text area", "<textarea></textarea>"],
])("Space typed into %s is left alone", (_, html) => {
  const event = press(element(html), "Space");
  expect(toggles).toBe(0);
  expect(event.defaultPrevented).toBe(false);
});

test.each([
  ["a control in a dialog", '<div role="dialog" aria-modal="true"><div role="button" tabindex="0">🐾</div></div>', "[role=button]"],
  ["the page while a dialog is open", '<div><div aria-modal="true"></div></div>', "div"],
])("Space on %s stays the control's own", (_, html, target) => {
  const root = element(html);
  const event = press(root.matches(target) ? root : root.querySelector(target)!, "Space");
  expect(toggles).toBe(0);
  expect(event.defaultPrevented).toBe(false);
});

test("Space that a control has already taken is left to it", () => {
  const list = element('<div tabindex="0"></div>');
  list.addEventListener("keydown", (event) => event.preventDefault());
  press(list, "Space");
  expect(toggles).toBe(0);
});

test("the key is told by its place on the keyboard, not by the character it types", () => {
  press(document.body, "KeyK", " ");
  press(document.body, "Enter", "Enter");
  expect(toggles).toBe(0);
  press(document.body, "Space", "Unidentified");
  expect(toggles).toBe(1);
});

test("nothing is toggled once uninstalled", () => {
  uninstall();
  press(document.body, "Space");
  expect(toggles).toBe(0);
});
