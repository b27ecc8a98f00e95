"""A search that matches more than a search keeps, typed in the running program: the header says
how many hits are shown of how many were found, the list draws only what is in view, and
scrolled to its end it shows the last hit kept, in both interface languages."""

import sqlite3

from loopback import files_host
from page import button, click, find, start_in, wait_until_shown
from webdriver import App

FILES = 3
SEGMENTS_PER_FILE = 4_000
KEPT = 5_000  # the most hits one search returns
# The first file keeps 1,667 of its hits, and its heading says so.
TEXTS = {"en": {"search": "Search", "count": f"{KEPT} shown of {FILES * SEGMENTS_PER_FILE} found",
                "heading": f"day 1.wav · 1667 shown of {SEGMENTS_PER_FILE} found"},
         "he": {"search": "חיפוש", "count": f"מוצגות {KEPT} מתוך {FILES * SEGMENTS_PER_FILE} שנמצאו",
                "heading": f"day 1.wav · מוצגות 1667 מתוך {SEGMENTS_PER_FILE} שנמצאו"}}
ROWS = "[...document.querySelectorAll('button')].filter(b => b.textContent.includes('%'))"
HEADINGS = "return [...document.querySelectorAll('h3')].map(h => h.textContent)"


def store_long_transcripts(db_file):
    """Files whose every segment, one each 5 seconds, holds the word searched."""
    with sqlite3.connect(db_file) as db:
        for n in range(1, FILES + 1):
            file_id = db.execute(
                "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status, "
                "transcription_status) VALUES (?, ?, ?, 36000.0, 'wav', 'ready', 'ready')",
                (f"/audio/day {n}.wav", f"day {n}.wav", f"e2e-scale-{n}")).lastrowid
            db.executemany(
                "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (?, ?, ?, ?, ?)",
                [(file_id, i, i * 5.0, i * 5.0 + 4.0, f"שלום לכולם, קטע {i}") for i in range(SEGMENTS_PER_FILE)])


def clock(seconds):
    seconds = int(seconds)
    return f"{seconds // 3600}:{seconds // 60 % 60:02}:{seconds % 60:02}"


def test_a_search_over_a_large_library_shows_its_best_hits_and_how_many_were_found(tmp_path):
    # The model hosts, on this machine: the test needs no model, and the program fetches none
    # from elsewhere.
    with files_host(lambda path: None) as mirror:
        app = App(tmp_path)
        app.env["SORVANE_MODEL_BASE_URL"] = mirror
        with app:
            store_long_transcripts(app.data_dir / "sorvane.db")
            # The earliest hits are kept: starts up to 1665 × 5 s in every file, and 1666 × 5 s in
            # the first two (3 × 1666 + 2 = 5,000). The list ends on the third file's last.
            last_kept = clock(1665 * 5)
            for language in ("en", "he"):
                start_in(app, language)
                # The first file is current; its recording is not on disk, which the player says.
                app.wait_for("return document.querySelector('[role=alert]') !== null")
                query = find(app, "//input[@type='text']")
                app.command("POST", f"/element/{query}/value", {"text": "שלום"})
                click(app, button(TEXTS[language]["search"]))
                wait_until_shown(app, TEXTS[language]["count"], timeout=60)

                # Thousands of hits, a few dozen rows drawn.
                drawn = app.script(f"return {ROWS}.length")
                assert 10 < drawn < 150, drawn
                assert app.script(HEADINGS) == [TEXTS[language]["heading"]]

                app.script(f"const list = {ROWS}[0].closest('.overflow-y-auto'); list.scrollTop = list.scrollHeight;")
                app.wait_for(f"return {ROWS}.some(row => row.textContent.startsWith('{last_kept}'))")
                assert app.script(f"return {ROWS}.at(-1).textContent").startswith(last_kept)
                assert app.script(f"return {ROWS}.length") < 150
