"""A first start with an empty data folder: the wizard, in English and in Hebrew, while the
back end fetches the models from a local mirror."""

import http.server
import os
import shutil
import threading
import time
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
SIGN_IN_PAGE = b"<!DOCTYPE html><html><body>Sign in to the hotel Wi-Fi</body></html>"


class Gates:
    """What the mirror does with the sentence model: missing until `hosted` is set; then it
    waits for `start` (the page may not listen yet when the back end asks for it), and stops
    half way until `release` is set. While `portal` is set, every file is answered with a
    sign-in page, as a captive portal does."""

    def __init__(self, hosted=True, start=True, release=True, portal=False):
        self.hosted, self.start, self.release = threading.Event(), threading.Event(), threading.Event()
        self.portal = threading.Event()
        for gate, is_open in ((self.hosted, hosted), (self.start, start), (self.release, release),
                              (self.portal, portal)):
            if is_open:
                gate.set()


@contextmanager
def model_mirror(gates):
    """Serves the model files, the sentence model through its gates."""
    hosted, start, release, portal = gates.hosted, gates.start, gates.release, gates.portal

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if portal.is_set():
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(SIGN_IN_PAGE)))
                self.end_headers()
                self.wfile.write(SIGN_IN_PAGE)
                return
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
        press(app, "Retry")
        wait_until_shown(app, "AI components ready ✓", timeout=120)
        assert app.script("return document.querySelector('[role=alert]')") is None
        assert continue_enabled(app)


def alert_text(app):
    return app.script("return document.querySelector('[role=alert]')?.textContent ?? ''")


def test_an_html_page_in_place_of_the_model_ends_in_a_failure_and_a_working_retry(tmp_path):
    gates = Gates(portal=True)
    with model_mirror(gates) as host:
        app = App(tmp_path)
        app.env["SORVANE_MODEL_BASE_URL"] = host
        # A sign-in page that an earlier version saved as the model.
        models = app.data_dir / "models"
        models.mkdir(parents=True)
        (models / "yamnet.onnx").write_bytes(SIGN_IN_PAGE)
        with app:
            press(app, "Continue")
            press(app, "Continue")
            # Behind the portal every answer is refused, and nothing is put in place.
            app.wait_for("return (document.querySelector('[role=alert]')?.textContent ?? '')"
                         ".includes('is text/html, not minilm.onnx')", timeout=60)
            assert "needs an internet connection once" in alert_text(app)
            assert not shows(app, "AI components ready ✓") and not continue_enabled(app)
            assert not (models / "minilm.onnx").exists()

            # Past the portal, the saved page fails to load and is set aside...
            gates.portal.clear()
            press(app, "Retry")
            deadline = time.monotonic() + 120
            while not (app.invoke("model_workers_status")["ok"]["indexing"]["error"] or "").endswith("failed."):
                assert time.monotonic() < deadline, app.invoke("model_workers_status")
                time.sleep(0.1)
            app.wait_for("return (document.querySelector('[role=alert]')?.textContent ?? '')"
                         ".includes('Protobuf parsing failed')", timeout=30)
            assert (models / "yamnet.onnx.bad").read_bytes() == SIGN_IN_PAGE
            assert "cannot be loaded" in app.log_text()
            assert not shows(app, "AI components ready ✓") and not continue_enabled(app)

            # ...and the next retry fetches the real model.
            press(app, "Retry")
            wait_until_shown(app, "AI components ready ✓", timeout=120)
            assert continue_enabled(app)
            assert (models / "yamnet.onnx").read_bytes() == MIRRORED["/audioset-yamnet-1.onnx"].read_bytes()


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
