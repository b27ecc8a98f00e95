"""The real program in a window under Xvfb, driven through WebKitWebDriver."""

import math
import os
import sqlite3
import struct
import subprocess
import urllib.error
import urllib.request
import wave
from pathlib import Path

import pytest

from webdriver import BINARY, App, WebDriverError, environment_for

SOURCE = Path(__file__).resolve().parents[2]
OUTPUT = Path(os.environ["SORVANE_E2E_OUTPUT"])
POLICY = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
          "media-src http://127.0.0.1:*; connect-src 'self' http://127.0.0.1:* https://sorvane.app")


def database(app):
    return app.data_dir / "sorvane.db"


def write_wav(path, seconds=0.5, rate=16000):
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                                 for i in range(int(seconds * rate))))
    return path


def register(db_file, audio):
    with sqlite3.connect(db_file) as db:
        db.execute("INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status) "
                   "VALUES (?, ?, 'e2e-hash', 0.5, 'wav', 'ready')", (str(audio), audio.name))


def get(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def test_a_fresh_start_creates_the_database_and_shows_the_interface(tmp_path):
    with App(tmp_path) as app:
        assert app.script("return location.href") == "sorvane://app/"
        assert app.script("return document.title") == "Sorvane"
        rect = app.command("GET", "/window/rect")
        assert (rect["width"], rect["height"]) == (1200, 800)
        app.screenshot(OUTPUT / "window.png")
        assert "setup: db init OK" in app.log_text()
        # Closing the window ends the program. (The driver would end it anyway when its
        # session ends, so the page closes the window here.)
        app.script("setTimeout(() => window.close(), 500)")
        assert app.wait_for_program_end()
    with sqlite3.connect(database(app)) as db:
        assert db.execute("PRAGMA user_version").fetchone()[0] == 7


def test_commands_reach_the_dispatcher_and_the_shell(tmp_path):
    with App(tmp_path) as app:
        assert app.invoke("get_setting", {"key": "e2e_key"}) == {"ok": None}
        assert app.invoke("set_setting", {"key": "e2e_key", "value": "שלום"}) == {"ok": None}
        assert app.invoke("get_setting", {"key": "e2e_key"}) == {"ok": "שלום"}
        assert app.invoke("get_files") == {"ok": []}
        # A task command: answered from a worker thread, by way of the main thread.
        assert "email.conf" in app.invoke("send_debug_logs")["error"]

        refusals = {
            ("remove_file", None): "invalid args `id` for command `remove_file`: "
                                   "command remove_file missing required key id",
            ("nope", None): "Command nope not found",
            ("plugin:process|exit", None): "command plugin:process|exit not allowed",
            ("plugin:updater|check", None): "command plugin:updater|check not allowed",
            ("plugin:event|listen", None): "invalid args `event` for command `listen`: "
                                           "command listen missing required key event",
            ("plugin:opener|open_url", "http://example.com/"): "Not allowed to open url http://example.com/",
            ("plugin:opener|open_url", "file:///etc/passwd"): "Not allowed to open url file:///etc/passwd",
        }
        for (cmd, url), error in refusals.items():
            assert app.invoke(cmd, {"url": url} if url else {}) == {"error": error}, cmd

        assert app.invoke("plugin:app|version") == {"ok": "0.1.2"}
        first = app.invoke("plugin:event|listen", {"event": "indexing-done"})["ok"]
        second = app.invoke("plugin:event|listen", {"event": "indexing-done"})["ok"]
        assert isinstance(first, int) and second > first
        assert app.invoke("plugin:event|unlisten", {"event": "indexing-done", "id": first}) == {"ok": None}

        malformed = app.async_script("""
            const done = arguments[0];
            window.webkit.messageHandlers.sorvane.postMessage('get_files')
              .then(value => done({ok: value}), error => done({error: error.message ?? error}));""")
        assert malformed == {"error": "command refused: a message is {cmd: text, args: object}"}


def test_the_page_and_its_files_come_from_the_application_origin(tmp_path):
    with App(tmp_path) as app:
        for path in ["/", "sorvane://app", "/legal", "/no/such/page"]:
            page = app.fetch(path)
            assert page["status"] == 200, path
            assert page["type"] == "text/html; charset=utf-8", path
            assert page["policy"] == POLICY, path
            assert '<div id="root"></div>' in page["text"], path

        terms = app.fetch("/legal/terms_en.md")
        assert terms["type"] == "text/markdown; charset=utf-8"
        assert terms["policy"] == POLICY
        assert terms["text"] == (SOURCE / "config/legal/terms_en.md").read_text()


def test_the_player_stream_serves_registered_files_only(tmp_path):
    audio = write_wav(tmp_path / "הקלטות שלי" / "first take.wav")
    stranger = write_wav(tmp_path / "elsewhere" / "not added.wav")
    with App(tmp_path) as app:
        pass
    # Registered while the program is down, as an earlier run would have left it.
    register(database(app), audio)

    with App(tmp_path) as app:
        base = app.script("return window.__SORVANE_MEDIA_BASE__")
        assert base.startswith("http://127.0.0.1:") and base.endswith("/")
        url = base + urllib.request.quote(str(audio), safe="")

        status, headers, body = get(url, {"Range": "bytes=100-199"})
        assert status == 206
        assert headers["Content-Range"] == f"bytes 100-199/{audio.stat().st_size}"
        assert body == audio.read_bytes()[100:200]

        assert get(base + urllib.request.quote(str(stranger), safe=""))[0] == 403
        wrong_token = base.rsplit("/", 2)[0] + "/0000/" + urllib.request.quote(str(audio), safe="")
        assert get(wrong_token)[0] == 404

        # The page's own audio element plays it: the policy lets media come from the stream.
        duration = app.async_script("""
            const [url, done] = arguments;
            const audio = new Audio();
            audio.onloadedmetadata = () => done(audio.duration);
            audio.onerror = () => done('error ' + audio.error.code);
            audio.src = url;""", url)
        assert duration == pytest.approx(0.5, abs=0.01)


def test_the_window_never_leaves_the_application(tmp_path):
    with App(tmp_path) as app:
        app.command("POST", "/timeouts", {"pageLoad": 2000})
        for target in ["https://example.com/", "about:blank"]:
            try:
                app.command("POST", "/url", {"url": target})
            except WebDriverError:
                pass  # the load that never starts times out
            assert app.script("return location.href") == "sorvane://app/", target

        app.script("window.location.href = 'https://example.com/'; window.open('https://example.com/');")
        assert app.script("return location.href") == "sorvane://app/"
        assert len(app.command("GET", "/window/handles")) == 1
        assert app.invoke("get_setting", {"key": "e2e_key"}) == {"ok": None}
        assert "navigation away from the application refused uri=https://example.com/" in app.log_text()


def test_the_shell_is_drawn_in_english_and_in_hebrew(tmp_path):
    with App(tmp_path) as app:
        # Past the first run, so that the main layout shows and not the wizard.
        assert app.invoke("set_setting", {"key": "first_run_completed", "value": "true"}) == {"ok": None}
        for language, direction, settings_title in [("en", "ltr", "Settings"), ("he", "rtl", "הגדרות")]:
            # The translation layer remembers the language here; a new start finds it first.
            app.script("localStorage.setItem('sorvane.language', arguments[0])", language)
            app.command("POST", "/refresh", {})
            app.wait_for("return document.getElementById('root').childElementCount > 0 && "
                         "!document.body.textContent.includes('Loading…')")
            shown = app.script("""
                const root = document.documentElement;
                const settings = [...document.querySelectorAll('button')].find(b => b.textContent === '⚙');
                const box = settings.getBoundingClientRect();
                return {dir: root.dir, lang: root.lang, title: settings.title,
                        side: box.right > innerWidth / 2 ? 'right' : 'left'};""")
            # The corner buttons stand at the end of the line: right in English, left in Hebrew.
            assert shown == {"dir": direction, "lang": language, "title": settings_title,
                             "side": "right" if direction == "ltr" else "left"}
            app.screenshot(OUTPUT / f"shell-{language}.png")


def test_automation_needs_its_flag(tmp_path):
    with pytest.raises((TimeoutError, WebDriverError)):
        with App(tmp_path, automation=False, session_timeout=8):
            pass
    assert "automation session started" not in (tmp_path / "driver.log").read_text()


@pytest.mark.parametrize("case", ["no data folder", "no display"])
def test_a_failed_start_says_why_in_one_line_and_exits_non_zero(tmp_path, case):
    env = environment_for(tmp_path)
    if case == "no data folder":
        blocked = tmp_path / "a file, not a folder"
        blocked.write_text("")
        env["XDG_DATA_HOME"] = str(blocked)
        expected = "sorvane: Failed to initialize database: "
    else:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        expected = "sorvane: Cannot open the display"
    run = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode != 0
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(expected), run.stderr
