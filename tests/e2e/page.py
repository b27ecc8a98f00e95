"""What the interface tests do on the page the way a user does: press what a button says,
choose in a select, wait until a text shows."""

import json
import time

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def xpath_text(text):
    return f"'{text}'" if "'" not in text else f'"{text}"'


def find(app, xpath):
    return app.command("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT]


def click(app, xpath):
    """Clicks the element once the page shows it (the page draws what the back end answers later)."""
    app.wait_for(f"return document.evaluate({json.dumps(xpath)}, document, null, "
                 "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null")
    app.command("POST", f"/element/{find(app, xpath)}/click", {})


def button(text):
    return f"//button[normalize-space()={xpath_text(text)}]"


def page_text(app):
    return app.script("return document.body.innerText")


def press(app, text, role="button"):
    """Clicks, through WebDriver, the button (or tab) that reads `text` or carries it as its
    label; in the topmost dialog when one is open."""
    literal = xpath_text(text)
    kind = "(self::button or @role='button')" if role == "button" else f"@role='{role}'"
    dialogs = app.script("return document.querySelectorAll('[role=dialog]').length")
    scope = f"(//*[@role='dialog'])[{dialogs}]" if dialogs else ""
    click(app, f"{scope}//*[{kind} and (normalize-space()={literal} or @aria-label={literal})]")


def choose(app, label, value):
    """Picks `value`, through WebDriver, in the select labelled `label` (by aria-label or by the
    label around it)."""
    literal = xpath_text(label)
    click(app, f"//select[@aria-label={literal} or ancestor::label[starts-with(normalize-space(), {literal})]]"
               f"/option[@value={xpath_text(value)}]")


def shows(app, text):
    return text in page_text(app)


def wait_until_shown(app, text, timeout=20):
    deadline = time.monotonic() + timeout
    while not shows(app, text):
        assert time.monotonic() < deadline, f"never shown: {text} in: {page_text(app)}"
        time.sleep(0.05)


def escape(app):
    app.script("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")


# WebDriver's codes of the keys the keyboard tests press.
KEYS = {"Tab": "\ue004", "Shift": "\ue008", "Enter": "\ue007", "Escape": "\ue00c", "Space": "\ue00d",
        "ArrowDown": "\ue015", "ArrowUp": "\ue013"}


def key(app, name, shift=False):
    """Presses a key the way the keyboard does, on whatever has the focus."""
    down = [{"type": "keyDown", "value": KEYS["Shift"]}] if shift else []
    up = [{"type": "keyUp", "value": KEYS["Shift"]}] if shift else []
    actions = down + [{"type": "keyDown", "value": KEYS[name]}, {"type": "keyUp", "value": KEYS[name]}] + up
    app.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    app.command("DELETE", "/actions")


def start_in(app, language):
    """Past the first run, in the given interface language (kept where the page looks first)."""
    assert app.invoke("set_setting", {"key": "first_run_completed", "value": "true"}) == {"ok": None}
    app.script("localStorage.setItem('sorvane.language', arguments[0])", language)
    app.command("POST", "/refresh", {})
    app.wait_for("return document.getElementById('root').childElementCount > 0 && "
                 "!document.body.innerText.includes('Loading…')")
