"""The settings dialog, its viewers and the debug-log dialog in the running program, in
English and in Hebrew."""

import os
from pathlib import Path

from page import choose, escape, press, shows, start_in, wait_until_shown
from webdriver import App

OUTPUT = Path(os.environ["SORVANE_E2E_OUTPUT"])
TABS = {"general": ("General", "כללי"), "ai_models": ("AI Models", "מודלי AI"), "search": ("Search", "חיפוש"),
        "privacy": ("Privacy", "פרטיות"), "storage": ("Storage", "אחסון"), "advanced": ("Advanced", "מתקדם"),
        "about": ("About", "אודות")}


def root(app):
    return app.script("const r = document.documentElement; return {dir: r.dir, lang: r.lang, dark: r.classList.contains('dark')}")


def viewer_direction(app):
    return app.script("return document.querySelectorAll('[role=dialog]')[1].querySelector('[dir]').dir")


def walk_the_dialog(app, language):
    """Every tab and every viewer of the About tab, with a picture of each."""
    at = 0 if language == "en" else 1
    for tab, names in TABS.items():
        press(app, names[at], role="tab")
        app.screenshot(OUTPUT / f"settings-{tab}-{language}.png")
    press(app, TABS["about"][at], role="tab")
    assert app.script("return document.querySelector('[role=tabpanel] .font-mono').textContent") == "0.1.2"

    press(app, "Open source licenses" if language == "en" else "רישיונות קוד פתוח")
    app.wait_for("return /\\d+ packages/.test(document.body.innerText)")
    assert shows(app, "SQLite") and shows(app, "marked") and shows(app, "MIT")
    app.screenshot(OUTPUT / f"licenses-{language}.png")
    escape(app)
    app.wait_for("return document.querySelectorAll('[role=dialog]').length === 1")

    for document, heading in [("privacy", ("Privacy Policy", "מדיניות פרטיות")),
                              ("terms", ("Terms of Use", "תנאי שימוש"))]:
        label = {"privacy": ("Privacy policy", "מדיניות פרטיות"), "terms": ("Terms of service", "תנאי שימוש")}
        press(app, label[document][at])
        app.wait_for("return [...document.querySelectorAll('[role=dialog] h1')].some(h => h.textContent === arguments[0])"
                     .replace("arguments[0]", repr(heading[at])))
        assert viewer_direction(app) == ("ltr" if language == "en" else "rtl")
        app.screenshot(OUTPUT / f"{document}-{language}.png")
        press(app, "✕")
        app.wait_for("return document.querySelectorAll('[role=dialog]').length === 1")


def test_settings_change_the_theme_and_the_language_and_open_every_view(tmp_path):
    with App(tmp_path) as app:
        start_in(app, "en")
        press(app, "Settings")
        wait_until_shown(app, "Enable notifications")
        walk_the_dialog(app, "en")

        press(app, "General", role="tab")
        press(app, "Dark")
        app.wait_for("return document.documentElement.classList.contains('dark')")
        assert app.invoke("get_setting", {"key": "theme"}) == {"ok": "dark"}
        app.screenshot(OUTPUT / "settings-general-dark-en.png")
        press(app, "Light")
        assert not root(app)["dark"]

        choose(app, "Language", "he")
        wait_until_shown(app, "הגדרות")
        assert root(app) == {"dir": "rtl", "lang": "he", "dark": False}
        assert app.invoke("get_setting", {"key": "ui_language"}) == {"ok": "he"}
        walk_the_dialog(app, "he")

        # The choice outlives the page: a new start finds Hebrew and the light theme.
        app.command("POST", "/refresh", {})
        app.wait_for("return document.getElementById('root').childElementCount > 0 && "
                     "!document.body.innerText.includes('Loading…')")
        assert root(app) == {"dir": "rtl", "lang": "he", "dark": False}


def test_the_debug_log_dialog_asks_before_it_sends(tmp_path):
    with App(tmp_path) as app:
        for language, title, consent in [
                ("en", "Send Logs to Support", "I confirm sending activity logs"),
                ("he", "שליחת לוגים לתמיכה", None)]:
            start_in(app, language)
            press(app, title)
            wait_until_shown(app, title)
            if consent:
                assert shows(app, consent)
            app.screenshot(OUTPUT / f"debug-logs-{language}.png")
            # No e-mail service is set up here: the back end's reason shows in the dialog.
            press(app, "Send" if language == "en" else "שלח")
            app.wait_for("return document.querySelector('[role=alert]') !== null", timeout=30)
            assert "email.conf" in app.script("return document.querySelector('[role=alert]').textContent")
            app.screenshot(OUTPUT / f"debug-logs-error-{language}.png")
