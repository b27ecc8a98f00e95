"""A file queued, indexed and transcribed in the running program, through the page's bridge."""

import os
import shutil
import sqlite3
import time
import wave
from pathlib import Path

from loopback import files_host
from webdriver import App

TEST_DATA = Path(os.environ["SORVANE_TEST_DATA"])
# The rule stand-in scores digital silence as class 494 at 1.0; named "Speech", silence is speech.
SPEECH_CLASS = 494


def model_host(body):
    """A loopback model host that answers every request with the body."""
    return files_host(lambda path: body)


def install_sound_event_model(models):
    models.mkdir(parents=True, exist_ok=True)
    shutil.copy(TEST_DATA / "yamnet" / "rule.onnx", models / "yamnet.onnx")
    names = ["Speech" if i == SPEECH_CLASS else f"Class {i}" for i in range(521)]
    (models / "yamnet_class_map.csv").write_text(
        "index,mid,display_name\n" + "".join(f"{i},/m/{i},{name}\n" for i, name in enumerate(names)))


def install_search_model(models):
    """The sentence model's stand-in and its tokenizer, as a user past the first run has them."""
    models.mkdir(parents=True, exist_ok=True)
    shutil.copy(TEST_DATA / "minilm" / "sentence.onnx", models / "minilm.onnx")
    shutil.copy(TEST_DATA / "tokenizer" / "tokenizer.json", models / "minilm_tokenizer.json")


def app_with_sound_event_model(home, host):
    """The program with the sound-event stand-in in place, fetching the rest from host."""
    app = App(home)
    install_sound_event_model(app.data_dir / "models")
    app.env["SORVANE_MODEL_BASE_URL"] = host
    return app


def transcribing_app(home, model_host_url):
    """The program with the sound-event stand-in in place and the Whisper model served by the host."""
    app = app_with_sound_event_model(home, model_host_url)
    app.env["SORVANE_WHISPER_THREADS"] = "1"
    return app


def write_silence(path, seconds):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(16000)
        out.writeframes(bytes(2 * int(seconds * 16000)))
    return path


def wait_for_file(app, file_id, key, value, timeout=120):
    deadline = time.monotonic() + timeout
    while True:
        record = next(f for f in app.invoke("get_files")["ok"] if f["id"] == file_id)
        if record[key] == value:
            return record
        assert time.monotonic() < deadline, record
        time.sleep(0.2)


def test_a_queued_file_is_indexed_transcribed_and_found(tmp_path):
    audio = write_silence(tmp_path / "שיחה.wav", 12.0)
    with model_host((TEST_DATA / "whisper" / "says_shalom.bin").read_bytes()) as host:
        app = transcribing_app(tmp_path, host)
        with app:
            record = app.invoke("queue_file", {"path": str(audio)})["ok"]
            wait_for_file(app, record["id"], "indexing_status", "ready")

            assert app.invoke("transcribe_file", {"fileId": record["id"], "language": "he"}) == {"ok": None}
            done = wait_for_file(app, record["id"], "transcription_status", "ready")
            assert done["transcription_language"] == "he"

            segments = app.invoke("get_transcription", {"fileId": record["id"]})["ok"]
            assert [s["text"] for s in segments] == ["שלום עולם"]
            assert segments[0]["segment_index"] == 0
            assert "Transcription completed: 1 segments, lang=he" in app.log_text()

    with sqlite3.connect(app.data_dir / "sorvane.db") as db:
        found = db.execute("SELECT file_id, text FROM transcriptions_fts WHERE transcriptions_fts MATCH 'עולם'").fetchall()
    assert found == [(record["id"], "שלום עולם")]


def test_a_transcription_cut_off_by_the_end_of_the_program_is_done_at_the_next_start(tmp_path):
    audio = write_silence(tmp_path / "cut off.wav", 3.0)
    with model_host((TEST_DATA / "whisper" / "says_shalom.bin").read_bytes()) as host:
        first = App(tmp_path)
        with first:
            pass
        # As an earlier run leaves it: indexed, its transcription running, no language stored.
        with sqlite3.connect(first.data_dir / "sorvane.db") as db:
            db.execute("INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status, "
                       "transcription_status, transcription_language) "
                       "VALUES (?, ?, 'cut-off', 3.0, 'wav', 'ready', 'processing', NULL)", (str(audio), audio.name))

        app = transcribing_app(tmp_path, host)
        with app:
            file_id = app.invoke("get_files")["ok"][0]["id"]
            wait_for_file(app, file_id, "transcription_status", "ready")
            assert [s["text"] for s in app.invoke("get_transcription", {"fileId": file_id})["ok"]] == ["שלום עולם"]
            assert f"Transcription job received for file_id={file_id}" in app.log_text()
