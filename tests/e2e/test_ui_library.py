"""The interface in the real window: a recording added the way a drop adds it, indexed,
transcribed with the stand-in Whisper model, found by a word of its transcript and played from
the hit, in English and in Hebrew; and every accepted format played by the window itself."""

import math
import os
import struct
import subprocess
import urllib.parse
import wave
from pathlib import Path

import pytest

from page import button, click, find, page_text, start_in
from test_transcription import model_host, transcribing_app, wait_for_file

TEST_DATA = Path(os.environ["SORVANE_TEST_DATA"])
OUTPUT = Path(os.environ["SORVANE_E2E_OUTPUT"])

# The interface's own texts in the two languages the path is walked in.
TEXTS = {
    "en": {"transcribe": "Transcribe", "search": "Search", "results": "1 results"},
    "he": {"transcribe": "תמלל", "search": "חיפוש", "results": "1 תוצאות"},
}


def write_tone_then_silence(path, tone_sec, silence_sec, rate=16000):
    """A loud tone, then digital silence: the stand-in sound-event model hears speech only in
    the silence, so the transcript starts where the tone ends."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        tone = (struct.pack("<h", int(20000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(int(tone_sec * rate)))
        out.writeframes(b"".join(tone) + bytes(2 * int(silence_sec * rate)))
    return path


def clock_text(seconds):
    whole = int(max(0.0, seconds))
    return f"{whole // 60}:{whole % 60:02d}"


# The transcript's rows carry their times as hover text; the marked one is the current segment.
MARKED_SEGMENT = "document.querySelector(\"[title*='s – '][aria-current=true]\")"


@pytest.mark.parametrize("language", ["en", "he"])
def test_add_transcribe_search_and_play_from_the_hit(tmp_path, language):
    texts = TEXTS[language]
    audio = write_tone_then_silence(tmp_path / "ערב שבת.wav", 3.0, 9.0)
    with model_host((TEST_DATA / "whisper" / "says_shalom.bin").read_bytes()) as host:
        app = transcribing_app(tmp_path, host)
        with app:
            start_in(app, language)
            assert app.script("return document.documentElement.dir") == ("rtl" if language == "he" else "ltr")
            app.wait_for("return document.body.textContent.includes('📁')")
            app.screenshot(OUTPUT / f"ui-empty-{language}.png")

            # What the shell sends the page when files are dropped on the window.
            app.script("window.__sorvane_event('drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}})",
                       str(audio))
            app.wait_for("return document.body.innerText.includes('ממתין לתמלול…')", timeout=120)
            assert audio.name in page_text(app)
            # The player has loaded the file: its length is shown.
            app.wait_for("return document.body.innerText.includes('0:12')")
            app.screenshot(OUTPUT / f"ui-library-{language}.png")

            click(app, button(texts["transcribe"]))
            app.wait_for("return document.body.innerText.includes('מוכן לחיפוש')", timeout=180)
            file_id = app.invoke("get_files")["ok"][0]["id"]
            segments = app.invoke("get_transcription", {"fileId": file_id})["ok"]
            assert [s["text"] for s in segments] == ["שלום עולם"]
            start = segments[0]["start_sec"]
            assert start >= 2.0, segments

            click(app, button("▶ תמלול"))
            app.wait_for("return document.body.innerText.includes('שלום עולם')")
            app.screenshot(OUTPUT / f"ui-player-{language}.png")

            query = find(app, "//input[@type='text']")
            app.command("POST", f"/element/{query}/value", {"text": "עולם"})
            click(app, button(texts["search"]))
            app.wait_for(f"return document.body.innerText.includes('{texts['results']}')")
            app.screenshot(OUTPUT / f"ui-results-{language}.png")

            # Without Auto Play the hit only moves the playhead: to a second before the hit.
            click(app, button("▶ Auto Play"))
            click(app, f"//button[contains(., '%') and contains(., '{clock_text(start)}')]")
            app.wait_for(f"return document.body.innerText.includes('{clock_text(start - 1)}')")
            assert app.script(f"return {MARKED_SEGMENT} === null")

            # Played on, the playhead reaches the hit and the transcript marks its segment.
            click(app, button("▶ Play"))
            app.wait_for(f"const row = {MARKED_SEGMENT}; return row !== null && row.textContent === 'שלום עולם'")
            assert app.script("return document.body.innerText.includes('⏸ Pause')")
            app.screenshot(OUTPUT / f"ui-playing-{language}.png")


def test_every_accepted_format_plays_in_the_window_and_a_file_that_cannot_says_so(tmp_path):
    audio = TEST_DATA / "audio"
    files = [audio / name for name in
             ("pcm_s16_16k_mono.wav", "flac.flac", "mp3.mp3", "vorbis.ogg", "aac_adts.aac", "aac.m4a", "pcm.aiff",
              "wmav2.wma", "amr_nb.amr")]
    opus = tmp_path / "tone.opus"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-c:a", "libopus", str(opus)], check=True)
    files.append(opus)
    # Accepted when they were added; since, one is unreadable for the player and one is gone.
    broken = write_tone_then_silence(tmp_path / "broken.wav", 1.0, 1.0)
    gone = write_tone_then_silence(tmp_path / "gone.wav", 1.0, 1.5)

    # The other models are asked of a host on this machine, which has nothing for them.
    with model_host(b"") as host:
        app = transcribing_app(tmp_path, host)
        with app:
            ids = {}
            for path in files + [broken, gone]:
                added = app.invoke("queue_file", {"path": str(path)})
                assert "ok" in added, (path, added)
                ids[path] = added["ok"]["id"]
            # What phone recorders and old players write is indexed like the rest.
            for name in ("wmav2.wma", "amr_nb.amr"):
                wait_for_file(app, ids[audio / name], "indexing_status", "ready")
            base = app.script("return window.__SORVANE_MEDIA_BASE__")
            for path in files:
                played = app.async_script("""
                    const [url, done] = arguments;
                    const audio = new Audio();
                    audio.oncanplaythrough = () => audio.play().then(
                        () => audio.ontimeupdate = () => audio.currentTime > 0 && done({duration: audio.duration}),
                        error => done({error: String(error)}));
                    audio.onerror = () => done({error: 'load error ' + audio.error.code});
                    audio.src = url;""", base + urllib.parse.quote(str(path), safe=""))
                assert played.get("duration", 0) > 1.5, (path.name, played)

            broken.write_bytes(b"\0" * 4096)
            gone.unlink()
            start_in(app, "en")
            for path, says in ((broken, "the player has no decoder for its format (WAV)"),
                               (gone, "it could not be read (it may have been moved or deleted)")):
                click(app, f"//span[normalize-space()='{path.name}']")
                app.wait_for("const alert = document.querySelector('[role=alert]'); "
                             f"return alert !== null && alert.textContent.includes({says!r})")
                app.screenshot(OUTPUT / f"ui-unplayable-{path.stem}-en.png")
