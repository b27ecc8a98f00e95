"""A first start with an empty data folder: the wizard, in English and in Hebrew, while the
back end fetches the models from a local mirror."""

import http.server
import os
import shutil
import threading
from contextlib import contextmanager
from pathlib import Path

from loopback import serving
from page import choose, press, shows, wait_until_shown
from webdriver import App

TEST_DATA = Path(os.environ["SORVANE_TEST_DATA"])
OUTPUT = Path(os.environ["SORVANE_E2E_OUTPUT"])

# The files of the model hosts, by the end of their address.
MIRRORED = {
    "/audioset-yamnet-1.onnx": TEST_DATA / "yamnet" / "yamnet.onnx",
    "/yamnet_class_map.csv": TEST_DATA / "yamnet" / "yamnet_class_map.csv",
    "/onnx/model.onnx": TEST_DATA / "minilm" / "sentence.onnx",
    "/tokenizer.json": TEST_DATA / "tokenizer" / "tokenizer.json",
}
HELD = "/onnx/model.onnx"


class Gates:
    """What the mirror does with the sentence model: missing until `hosted` is set; then it
    waits for `start` (the page may not listen yet when the back end asks for it), and stops
    half way until `release` is set."""

    def __init__(self, hosted=True, start=True, release=True):
        self.hosted, self.start, self.release = threading.Event(), threading.Event(), threading.Event()
        for gate, is_open in ((self.hosted, hosted), (self.start, start), (self.release, release)):
            if is_open:
                gate.set()


@contextmanager
def model_mirror(gates):
    """Serves the model files, the sentence model through its gates."""
    hosted, start, release = gates.hosted, gates.start, gates.release

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            source = next((path for end, path in MIRRORED.items() if self.path.endswith(end)), None)
            if source is None or (self.path.endswith(HELD) and not hosted.is_set()):
                self.send_error(404)
                return
            body = source.read_bytes()
            held = self.path.endswith(HELD)
            if held:
                start.wait(120)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            half = len(body) // 2 if held else len(body)
            self.wfile.write(body[:half])
            self.wfile.flush()
            if held:
                release.wait(120)
            self.wfile.write(body[half:])

        def log_message(self, *args):
            pass

    with serving(Handler) as address:
        try:
            yield address
        finally:
            # A request still held would keep the server from closing.
            hosted.set()
            start.set()
            release.set()


@contextmanager
def first_start(tmp_path, gates):
    """The program's first start, with its models fetched from the mirror."""
    with model_mirror(gates) as host:
        app = App(tmp_path)
        app.env["SORVANE_MODEL_BASE_URL"] = host
        with app:
            yield app


def progress(app):
    return app.script("return Number(document.querySelector('[role=progressbar]').getAttribute('aria-valuenow'))")


def continue_enabled(app):
    return app.script("return [...document.querySelectorAll('button')].find(b => "
                      "b.textContent === arguments[0] || b.textContent === arguments[1])?.disabled === false",
                      "Continue", "המשך")


def test_a_first_start_waits_in_the_wizard_until_the_models_have_arrived(tmp_path):
    gates = Gates(start=False, release=False)
    with first_start(tmp_path, gates) as app:
        wait_until_shown(app, "Welcome to Sorvane! 🎧")
        assert shows(app, "1 / 4")
        app.screenshot(OUTPUT / "wizard-language-en.png")
        press(app, "Continue")
        wait_until_shown(app, "Your audio stays yours 🔒")
        app.screenshot(OUTPUT / "wizard-privacy-en.png")
        press(app, "Continue")

        # The sound-event model is in; the sentence model comes once the page listens, and
        # stops half way.
        wait_until_shown(app, "Will be installed to:")
        gates.start.set()
        app.wait_for("return document.body.innerText.includes(' MB') && "
                     "Number(document.querySelector('[role=progressbar]').getAttribute('aria-valuenow')) >= 40",
                     timeout=60)
        held = progress(app)
        assert 40 <= held < 100
        assert not continue_enabled(app) and shows(app, "Searching...")
        assert shows(app, f"Downloading AI components... {held}%")
        assert shows(app, str(app.data_dir / "models"))
        app.screenshot(OUTPUT / "wizard-models-en.png")

        gates.release.set()
        wait_until_shown(app, "AI components ready ✓", timeout=120)
        assert progress(app) == 100 and continue_enabled(app)
        app.screenshot(OUTPUT / "wizard-models-ready-en.png")
        press(app, "Continue")
        wait_until_shown(app, "You're all set! ✓")
        app.screenshot(OUTPUT / "wizard-complete-en.png")
        press(app, "Get Started")
        app.wait_for("return !document.body.innerText.includes('Get Started')")
        assert app.invoke("get_setting", {"key": "first_run_completed"}) == {"ok": "true"}


def test_a_failed_download_is_shown_with_a_retry_that_fetches_it_again(tmp_path):
    gates = Gates(hosted=False)
    with first_start(tmp_path, gates) as app:
        press(app, "Continue")
        press(app, "Continue")
        app.wait_for("return document.querySelector('[role=alert]')?.textContent.includes('404') === true",
                     timeout=60)
        assert not continue_enabled(app)
        app.screenshot(OUTPUT / "wizard-error-en.png")

        gates.hosted.set()
        press(app, "נסה שוב")
        wait_until_shown(app, "AI components ready ✓", timeout=120)
        assert app.script("return document.querySelector('[role=alert]')") is None
        assert continue_enabled(app)


def test_the_wizard_in_hebrew_reads_right_to_left(tmp_path):
    app = App(tmp_path)
    models = app.data_dir / "models"
    models.mkdir(parents=True)
    for end, source in MIRRORED.items():
        name = {"/audioset-yamnet-1.onnx": "yamnet.onnx", "/onnx/model.onnx": "minilm.onnx",
                "/tokenizer.json": "minilm_tokenizer.json"}.get(end, source.name)
        shutil.copyfile(source, models / name)
    with app:
        wait_until_shown(app, "Choose your language")
        choose(app, "Choose your language", "he")
        wait_until_shown(app, "ברוכים הבאים ל-Sorvane! 🎧")
        assert app.script("return [document.documentElement.dir, document.documentElement.lang]") == ["rtl", "he"]
        app.screenshot(OUTPUT / "wizard-language-he.png")
        for name in ("privacy", "models", "complete"):
            app.wait_for("return [...document.querySelectorAll('button')].some(b => !b.disabled && "
                         "b.textContent === 'המשך')", timeout=30)
            press(app, "המשך")
            app.screenshot(OUTPUT / f"wizard-{name}-he.png")
        assert shows(app, "4 / 4")
        press(app, "התחל")
        app.wait_for("return !document.body.innerText.includes('התחל')")
