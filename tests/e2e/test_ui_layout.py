"""The main screens at the window's default and smallest sizes, in English and in Hebrew: the
parts a user works with (the file name, a notice, the player's controls, the hits and the
transcript) keep apart and keep a usable height, read from the boxes the window draws."""

import math
import os
import struct
import wave
from pathlib import Path

from page import button, choose, click, find, key, press, start_in
from screen_checks import low_contrast, reads_before, text_box
from test_transcription import install_search_model, model_host, transcribing_app

TEST_DATA = Path(os.environ["SORVANE_TEST_DATA"])
OUTPUT = Path(os.environ["SORVANE_E2E_OUTPUT"])

SIZES = [(1200, 800), (900, 600)]
TEXTS = {
    "en": {"transcribe": "Transcribe", "search": "Search", "results": "1 results", "settings": "Settings",
           "dark": "Dark", "light": "Light", "continue": "Continue"},
    "he": {"transcribe": "תמלל", "search": "חיפוש", "results": "1 תוצאות", "settings": "הגדרות",
           "dark": "כהה", "light": "בהיר", "continue": "המשך"},
}
# A hit row and a transcript row are about 28 and 24 px high: below three hits or two transcript
# rows a list is no longer one a user can work with.
MIN_HITS_HEIGHT = 3 * 28
MIN_TRANSCRIPT_HEIGHT = 2 * 24
# At the default size the hits get the room of nine rows.
MIN_HITS_HEIGHT_AT_DEFAULT = 9 * 28

# The boxes of the main column's parts, by what the user sees: the player's file name and
# controls, the drop notice, the hits' header and list (the header holds Auto Play, the list
# follows it), and the transcript panel with its scrolling rows.
MAIN_BOXES = """
const box = element => {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height};
};
const main = document.querySelector('main');
const autoPlay = [...main.querySelectorAll('button')].find(b => b.textContent.includes('Auto Play'));
const header = autoPlay && autoPlay.parentElement;
const transcript = main.querySelector('[data-testid=transcript]');
return {
  name: box(main.querySelector('[data-testid=player-name]')),
  notice: box(main.querySelector('[role=alert]')),
  controls: box(main.querySelector('[data-testid=player-controls]')),
  results_header: box(header),
  results: box(header && header.nextElementSibling),
  transcript: box(transcript),
  transcript_rows: box(transcript && transcript.querySelector('.overflow-y-auto')),
  viewport: {width: window.innerWidth, height: window.innerHeight},
};"""


def overlap(a, b):
    return min(a["bottom"], b["bottom"]) - max(a["top"], b["top"]) > 0.5 and \
        min(a["right"], b["right"]) - max(a["left"], b["left"]) > 0.5


def inside(box, viewport):
    return box["top"] >= -0.5 and box["left"] >= -0.5 and \
        box["bottom"] <= viewport["height"] + 0.5 and box["right"] <= viewport["width"] + 0.5


def resize(app, width, height):
    app.command("POST", "/window/rect", {"width": width, "height": height})
    app.wait_for(f"return window.innerWidth === {width} && window.innerHeight === {height}")


def check_main_screen(app, where, min_hits_height):
    boxes = app.script(MAIN_BOXES)
    viewport = boxes.pop("viewport")
    missing = [name for name, box in boxes.items() if box is None]
    assert not missing, (where, missing)
    for name, box in boxes.items():
        assert inside(box, viewport), (where, name, box, viewport)
    apart = ["name", "notice", "controls", "results_header", "results", "transcript"]
    for i, a in enumerate(apart):
        for b in apart[i + 1:]:
            assert not overlap(boxes[a], boxes[b]), (where, a, boxes[a], b, boxes[b])
    assert boxes["results"]["height"] >= min_hits_height, (where, boxes["results"])
    assert boxes["transcript_rows"]["height"] >= MIN_TRANSCRIPT_HEIGHT, (where, boxes["transcript_rows"])
    # The hits are what the user came for: the transcript never takes more of the height.
    assert boxes["results"]["height"] >= boxes["transcript_rows"]["height"], (where, boxes)


def check_dialog(app, where, usable):
    """The topmost dialog fits the window, and its `usable` part is at least 120 px high."""
    boxes = app.script("""
        const dialog = [...document.querySelectorAll('[role=dialog]')].pop();
        const part = dialog.querySelector(arguments[0]).getBoundingClientRect();
        const r = dialog.getBoundingClientRect();
        return {dialog: {top: r.top, bottom: r.bottom, left: r.left, right: r.right},
                part: part.height, viewport: {width: window.innerWidth, height: window.innerHeight}};""", usable)
    assert inside(boxes["dialog"], boxes["viewport"]), (where, boxes)
    assert boxes["part"] >= 120, (where, boxes)


def check_wizard(app, where, texts):
    boxes = app.script("""
        const go = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]);
        const select = document.querySelector('select');
        const r = element => { const b = element.getBoundingClientRect(); return {top: b.top, bottom: b.bottom, left: b.left, right: b.right}; };
        return {go: r(go), select: r(select), viewport: {width: window.innerWidth, height: window.innerHeight}};
    """, texts["continue"])
    for name in ("go", "select"):
        assert inside(boxes[name], boxes["viewport"]), (where, name, boxes)
    assert not overlap(boxes["go"], boxes["select"]), (where, boxes)


# 13 rem: the most the transcript's rows take, hits or none.
TRANSCRIPT_ROWS_MOST = 13 * 16
LANGUAGES = ["en", "he", "es", "fr", "de", "ru", "ar", "pt", "it", "zh"]
# An error long enough to be cut on one line at either size, its cause at its start.
LONG_ERROR = "HTTP 404 Not Found downloading http://127.0.0.1:9/" + "models/" * 30 + "yamnet.onnx"


def check_transcript_takes_the_room(app, where):
    """Without hits above, the transcript's rows take their full 13 rem, or all the room there is."""
    boxes = app.script(MAIN_BOXES)
    rows, transcript = boxes["transcript_rows"], boxes["transcript"]
    main_bottom = app.script("return document.querySelector('main').getBoundingClientRect().bottom")
    assert rows["height"] >= TRANSCRIPT_ROWS_MOST - 1 or main_bottom - transcript["bottom"] <= 12, (where, boxes)


def check_directions(app, where, language):
    """The drop notice reads in its message's direction, not its file name's; a long status
    error keeps its cause in view."""
    rest = app.script("return document.querySelector('main [role=alert]').textContent.split('\u2069: ')[1].slice(0, 6)")
    reads_before(app, "main [role=alert]", "הערות.txt", rest, "ltr")
    cause = text_box(app, "main [role=status]", "HTTP 404")
    assert cause["left"] >= cause["root"]["left"] - 1 and cause["right"] <= cause["root"]["right"] + 1, (where, cause)


def check_search_hint(app, where):
    """The search box shows its whole hint."""
    fit = app.script("""
        const input = document.querySelector('main input[type=text]');
        const s = getComputedStyle(input);
        const c = document.createElement('canvas').getContext('2d');
        c.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
        return {hint: c.measureText(input.placeholder).width,
                room: input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)};""")
    assert fit["hint"] <= fit["room"], (where, fit)


def check_settings_tabs_fit(app, where, language):
    """In every interface language each settings tab shows its whole label; the dialog is left
    in `language`."""
    click(app, "(//*[@role='tab'])[1]")
    for code in LANGUAGES + [language]:
        click(app, f"(//*[@role='dialog']//select)[1]/option[@value='{code}']")
        app.wait_for(f"return document.documentElement.lang === {code!r}")
        spilled = app.script("""
            const nav = document.querySelector('[role=tablist]').getBoundingClientRect();
            return [...document.querySelectorAll('[role=tab]')]
              .filter(t => t.scrollWidth > t.clientWidth + 0.5 || t.getBoundingClientRect().right > nav.right + 0.5)
              .map(t => t.textContent);""")
        assert spilled == [], (where, code, spilled)


def check_command_message(app, where):
    """The command browser's Hebrew message reads right to left in an English window, the
    command's name after it."""
    click(app, button("Browse Commands"))
    click(app, "//*[@role='dialog']//label[contains(normalize-space(), 'Find a phrase')]/input")
    press(app, "Search")
    app.wait_for("return document.querySelector('[role=dialog] [role=alert]') !== null")
    reads_before(app, "[role=alert]", "הקלד", "Find a phrase", "rtl")
    key(app, "Escape")
    app.wait_for("return document.querySelector('[role=dialog]') === null")


def check_contrast(app, where):
    failures = low_contrast(app)
    assert failures == [], (where, failures)


def check_contrast_everywhere(app):
    """Every text on its background, in both themes: the main screen with a notice, a status
    error, hits and the transcript; each settings tab; the command browser with its message."""
    for theme in ("Dark", "Light"):
        press(app, "Settings")
        press(app, theme)
        for tab in ("General", "AI Models", "Search", "Privacy", "Storage", "Advanced", "About"):
            press(app, tab, role="tab")
            check_contrast(app, f"{theme} settings {tab}")
        press(app, "✕")
        app.wait_for("return document.querySelector('[role=dialog]') === null")
        check_contrast(app, f"{theme} main")
        click(app, button("Browse Commands"))
        click(app, "//*[@role='dialog']//label[contains(normalize-space(), 'Find a phrase')]/input")
        press(app, "Search")
        app.wait_for("return document.querySelector('[role=dialog] [role=alert]') !== null")
        check_contrast(app, f"{theme} command browser")
        key(app, "Escape")
        app.wait_for("return document.querySelector('[role=dialog]') === null")


def write_speech_turns(path, turns, rate=16000):
    """Turns of a loud tone and digital silence, 3 s and 2 s: the stand-in sound-event model
    hears speech in each silence, so every turn is a speech segment of its own, transcribed and
    found on its own."""
    tone = b"".join(struct.pack("<h", int(20000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(3 * rate))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes((tone + bytes(2 * 2 * rate)) * turns)
    return path


def show_everything(app, texts, not_audio):
    """The current file with its transcript unfolded, a search's hits and a drop's notice."""
    click(app, button("▶ תמלול"))
    app.wait_for("return document.body.innerText.includes('שלום עולם')")
    for width, height in SIZES:
        resize(app, width, height)
        check_transcript_takes_the_room(app, f"no hits {width}x{height}")
    query = find(app, "//input[@type='text']")
    app.command("POST", f"/element/{query}/value", {"text": "עולם"})
    click(app, button(texts["search"]))
    app.wait_for("return [...document.querySelectorAll('main button')].filter(b => b.textContent.includes('%')).length > 8")
    app.script("window.__sorvane_event('drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}})",
               str(not_audio))
    app.wait_for("return document.querySelector('main [role=alert]') !== null")


def test_the_main_screens_keep_their_parts_apart_and_usable_at_both_sizes(tmp_path):
    audio = write_speech_turns(tmp_path / "ערב שבת.wav", 14)
    not_audio = tmp_path / "הערות.txt"
    not_audio.write_text("not a recording")
    with model_host((TEST_DATA / "whisper" / "says_shalom.bin").read_bytes()) as host:
        app = transcribing_app(tmp_path, host)
        # As on a machine past the first run: no model is missing but the one the transcription fetches.
        install_search_model(app.data_dir / "models")
        with app:
            start_in(app, "en")
            app.script("window.__sorvane_event('drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}})",
                       str(audio))
            app.wait_for("return document.body.innerText.includes('ממתין לתמלול…')", timeout=120)
            click(app, button("Transcribe"))
            app.wait_for("return document.body.innerText.includes('מוכן לחיפוש')", timeout=180)

            for language, texts in TEXTS.items():
                start_in(app, language)
                show_everything(app, texts, not_audio)
                for width, height in SIZES:
                    where = f"{language} {width}x{height}"
                    resize(app, width, height)
                    check_main_screen(app, where, MIN_HITS_HEIGHT_AT_DEFAULT if width == 1200 else MIN_HITS_HEIGHT)
                    if language == "en":
                        check_search_hint(app, where)
                        check_command_message(app, where)
                    app.screenshot(OUTPUT / f"layout-main-{width}x{height}-{language}.png")

                    press(app, texts["settings"])
                    check_dialog(app, where, "[role=tabpanel]")
                    app.screenshot(OUTPUT / f"layout-settings-{width}x{height}-{language}.png")
                    if language == "he":
                        press(app, "מודלי AI", role="tab")
                        size = app.script("return document.querySelector('[role=tabpanel]').textContent"
                                          ".match(/\\d+\\.\\d+ (KB|MB|GB)/)[0]")
                        reads_before(app, "[role=tabpanel]", size.split(" ")[0], size.split(" ")[1], "ltr", size)
                    if width == 900:
                        check_settings_tabs_fit(app, where, language)
                    press(app, "✕")
                    app.wait_for("return document.querySelector('[role=dialog]') === null")

                # A failure of a file that is not listed, kept for the rest of the page's life:
                # the status line names it by its id.
                app.script("window.__sorvane_event('indexing-error', {file_id: 999999, error: arguments[0]})", LONG_ERROR)
                app.wait_for("return document.querySelector('main [role=status]').textContent.includes('HTTP 404')")
                for width, height in SIZES:
                    resize(app, width, height)
                    check_directions(app, f"{language} {width}x{height}", language)
                    app.screenshot(OUTPUT / f"layout-error-{width}x{height}-{language}.png")
                if language == "en":
                    resize(app, *SIZES[0])
                    check_contrast_everywhere(app)

            # Under the dark theme the native drop-downs are drawn dark as well.
            press(app, TEXTS["he"]["settings"])
            press(app, TEXTS["he"]["dark"])
            assert app.script("return getComputedStyle(document.querySelector('[role=dialog] select')).colorScheme") == "dark"
            assert app.script("return getComputedStyle(document.querySelector('main select')).colorScheme") == "dark"
            app.screenshot(OUTPUT / "layout-settings-dark-he.png")
            press(app, TEXTS["he"]["light"])
            assert app.script("return getComputedStyle(document.querySelector('main select')).colorScheme") == "light"
            press(app, "✕")

            assert app.invoke("set_setting", {"key": "first_run_completed", "value": "false"}) == {"ok": None}
            for language, texts in TEXTS.items():
                app.script("localStorage.setItem('sorvane.language', arguments[0])", language)
                app.command("POST", "/refresh", {})
                app.wait_for("return [...document.querySelectorAll('button')]"
                             f".some(b => b.textContent.trim() === {texts['continue']!r})")
                for width, height in SIZES:
                    resize(app, width, height)
                    check_wizard(app, f"wizard {language} {width}x{height}", texts)
                    app.screenshot(OUTPUT / f"layout-wizard-{width}x{height}-{language}.png")
