"""The command browser in the running program: ticked commands searched over stored events, an
event the model scored exactly at the floor included, in English and in Hebrew."""

import json
import os
import sqlite3
import struct
from pathlib import Path

from page import click, page_text, press, start_in, wait_until_shown
from test_search import SOURCE, store_searchable_file
from webdriver import App

OUTPUT = Path(os.environ["SORVANE_E2E_OUTPUT"])
LIBRARY = json.loads((SOURCE / "config" / "command_library.json").read_text(encoding="utf-8"))
TEXTS = {"en": {"browse": "Browse Commands", "search": "Search", "results": "2 results"},
         "he": {"browse": "ספריית פקודות", "search": "חיפוש", "results": "2 תוצאות"}}


def as_stored(score):
    """A model score as the back end stores it: 32 bits, widened."""
    return struct.unpack("<f", struct.pack("<f", score))[0]


def name(kind, item_id, language):
    """The name the library gives in that language: every category and event command has an
    English and a Hebrew one, so a browser showing the English name in Hebrew fails the test."""
    item = next(entry for entry in LIBRARY[kind] if entry["id"] == item_id)
    return item["names"][language]


def tick(app, category, command, language):
    click(app, f"//*[@role='button' and @aria-expanded='false' and contains(., '{name('categories', category, language)}')]")
    click(app, f"//label[contains(., '{name('event_commands', command, language)}')]/input")


def set_floor(app, percent):
    app.script("""
        const slider = document.querySelector('[role=dialog] input[type=range]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, String(arguments[0]));
        slider.dispatchEvent(new Event('input', {bubbles: true}));""", percent)


def test_ticked_commands_find_the_stored_events_at_and_above_the_floor(tmp_path):
    with App(tmp_path) as app:
        file_id = store_searchable_file(app.data_dir / "sorvane.db")
        with sqlite3.connect(app.data_dir / "sorvane.db") as db:
            db.execute("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
                       "VALUES (?, 40.0, 40.96, 'Screaming', 397, ?)", (file_id, as_stored(0.7)))

        for language in ("en", "he"):
            texts = TEXTS[language]
            start_in(app, language)
            # The stored file is not on disk: the player says so above the search row, which
            # moves the row down; a click before then could land on what was there.
            app.wait_for("return document.querySelector('[role=alert]') !== null")
            press(app, texts["browse"])
            wait_until_shown(app, name("categories", "babies_children", language))
            tick(app, "babies_children", "B1", language)
            tick(app, "adults_voices", "B11", language)
            # Both floors are 70 %: the scream the model scored 0.7 is in, the cry at 0.2 out.
            set_floor(app, 70)
            assert "70%" in page_text(app)
            app.screenshot(OUTPUT / f"commands-{language}.png")

            press(app, texts["search"])
            app.wait_for("return document.querySelector('[role=dialog]') === null")
            wait_until_shown(app, texts["results"])
            shown = page_text(app)
            assert name("event_commands", "B1", language) in shown
            assert name("event_commands", "B11", language) in shown
            assert "0:20" in shown and "0:40" in shown and "0:30" not in shown
            app.screenshot(OUTPUT / f"command-results-{language}.png")
