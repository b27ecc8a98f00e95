"""The window by keyboard alone, with real key presses: the library is one Tab stop on the way
to the player, arrows and Enter open a file, every dialog takes the focus, keeps it, closes on
Escape and gives it back, Space in a dialog stays there, and the wizard's cover hides what it
covers from the keyboard too."""

import json

from page import button, click, key, press, start_in
from test_transcription import app_with_sound_event_model, write_silence
from webdriver import UNREACHABLE_MODEL_HOST

# What has the focus, in words: the dialog it is in (if any), its role or tag, and its name.
FOCUSED = """
const e = document.activeElement;
if (!e || e === document.body) return 'body';
const dialog = e.closest('[role=dialog]');
const name = e.getAttribute('aria-label') || e.getAttribute('title') || e.textContent.trim().slice(0, 30);
return (dialog ? '[' + dialog.getAttribute('aria-label') + '] ' : '') +
       (e.getAttribute('role') || e.tagName.toLowerCase()) + ':' + name;
"""


def focused(app):
    return app.script(FOCUSED)


def tab_stops(app, count, shift=False):
    stops = []
    for _ in range(count):
        key(app, "Tab", shift)
        stops.append(focused(app))
    return stops


def focus(app, xpath):
    app.script("document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
               ".singleNodeValue.focus()", xpath)


def playing(app):
    return app.script("return document.querySelector('[title^=\"Pause\"]') !== null")


def test_the_window_by_keyboard(tmp_path):
    names = [f"take {i}.wav" for i in range(1, 4)]
    # Of different lengths: the library takes a content it holds already only once.
    paths = [str(write_silence(tmp_path / name, 1 + i)) for i, name in enumerate(names)]
    app = app_with_sound_event_model(tmp_path, UNREACHABLE_MODEL_HOST)
    with app:
        start_in(app, "en")
        app.script("window.__sorvane_event('drag-drop', {paths: arguments[0], position: {x: 600, y: 400}})", paths)
        app.wait_for("return document.body.textContent.includes('Files (3)')")
        # The drop ends by opening the file that comes last in it: the keys below must not race that.
        app.wait_for("return document.querySelector('[data-testid=player-name]')?.textContent === "
                     + json.dumps(names[-1]))

        # From the top of the page: the corner buttons, select-all, the list as one stop, the
        # add button, then the player; no row's check box on the way.
        app.script("document.activeElement.blur()")
        stops = tab_stops(app, 8)
        assert stops[:5] == ["button:Send Logs to Support", "button:Settings", "input:", "grid:Files",
                             "button:+ Add Files"], stops
        assert any("Play (Space)" in stop for stop in stops[5:]), stops

        # Arrows move in the list and Enter opens the file: a row beside the open one, whichever
        # place in the list the open file has.
        focus(app, "//*[@role='grid']")
        rows = app.script("return [...document.querySelectorAll('[role=row]')].map(row => row.id)")
        current = "return document.querySelector('[role=row][aria-current=true]').id"
        at = rows.index(app.script(current))
        arrow, target = ("ArrowDown", rows[at + 1]) if at + 1 < len(rows) else ("ArrowUp", rows[at - 1])
        key(app, arrow)
        key(app, "Enter")
        app.wait_for(f"return document.querySelector('[role=row][aria-current=true]').id === {target!r}")
        shown = app.script("return document.querySelector('[data-testid=player-name]').textContent")
        assert shown in names[:-1], shown

        # Each dialog takes the focus on Enter, keeps it through Tab and Shift+Tab, closes on
        # Escape and gives the focus back to its opener.
        for opener, dialog in [("//button[@aria-label='Settings']", "Settings"),
                               ("//button[@aria-label='Send Logs to Support']", "Send Logs to Support"),
                               (button("Browse Commands"), "Choose a search command")]:
            focus(app, opener)
            before = focused(app)
            key(app, "Enter")
            app.wait_for("return [...document.querySelectorAll('[role=dialog]')]"
                         f".some(d => d.getAttribute('aria-label') === {json.dumps(dialog)})")
            inside = [focused(app)] + tab_stops(app, 12) + tab_stops(app, 4, shift=True)
            assert all(stop.startswith(f"[{dialog}]") for stop in inside), (dialog, inside)
            key(app, "Escape")
            app.wait_for("return document.querySelector('[role=dialog]') === null")
            assert focused(app) == before, dialog

        # A viewer over the settings: Escape closes the viewer alone, then the settings.
        focus(app, "//button[@aria-label='Settings']")
        key(app, "Enter")
        press(app, "About", role="tab")
        focus(app, "//*[@role='dialog']//button[normalize-space()='Open source licenses']")
        key(app, "Enter")
        app.wait_for("return document.querySelectorAll('[role=dialog]').length === 2")
        key(app, "Escape")
        app.wait_for("return document.querySelectorAll('[role=dialog]').length === 1")
        assert focused(app) == "[Settings] button:Open source licenses"
        key(app, "Escape")
        app.wait_for("return document.querySelector('[role=dialog]') === null")

        # Space on a category header of the command browser folds it and leaves the player alone.
        assert not playing(app)
        click(app, button("Browse Commands"))
        app.wait_for("return document.querySelector('[role=dialog] [aria-expanded]') !== null")
        focus(app, "(//*[@role='dialog']//*[@aria-expanded])[1]")
        key(app, "Space")
        app.wait_for("return document.querySelector('[role=dialog] [aria-expanded]')"
                     ".getAttribute('aria-expanded') === 'true'")
        assert not playing(app)
        key(app, "Escape")
        app.wait_for("return document.querySelector('[role=dialog]') === null")

        # The wizard covers a live page: no Tab lands behind it, and Enter there opens nothing.
        assert app.invoke("set_setting", {"key": "first_run_completed", "value": "false"}) == {"ok": None}
        app.command("POST", "/refresh", {})
        app.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') !== null && "
                     "document.body.innerText.includes('Continue')")
        stops = tab_stops(app, 6)
        assert all(stop.startswith("[Welcome to Sorvane! 🎧]") for stop in stops), stops
        assert app.script("return document.querySelectorAll('[role=dialog]').length") == 1
