"""A real recording through the running program and the trained model: queued as the page
queues it, indexed by the worker, stored with its speech."""

import os
import shutil
import sqlite3
import time
from pathlib import Path

from webdriver import App

TEST_DATA = Path(os.environ["SORVANE_TEST_DATA"])


def wait_until_indexed(app, timeout=180):
    deadline = time.monotonic() + timeout
    while True:
        files = app.invoke("get_files")["ok"]
        if files and files[0]["indexing_status"] not in ("pending", "processing"):
            return files[0]
        if time.monotonic() > deadline:
            raise TimeoutError(f"still indexing: {files}")
        time.sleep(0.1)


def test_a_queued_recording_is_indexed_with_the_trained_model(tmp_path):
    app = App(tmp_path)
    # The models the worker would otherwise download.
    models = app.data_dir / "models"
    models.mkdir(parents=True)
    for name in ("yamnet.onnx", "yamnet_class_map.csv"):
        shutil.copyfile(TEST_DATA / "yamnet" / name, models / name)
    # 5 s of silence, 7.1 s of a man reading, 5 s of silence.
    recording = TEST_DATA / "recordings" / "reading.wav"

    with app:
        queued = app.invoke("queue_file", {"path": str(recording)})
        assert "ok" in queued, queued
        indexed = wait_until_indexed(app)
        assert (indexed["file_name"], indexed["indexing_status"]) == ("reading.wav", "ready")

    with sqlite3.connect(app.data_dir / "sorvane.db") as db:
        categories = {row[0] for row in db.execute("SELECT category FROM audio_events")}
        segments = db.execute("SELECT start_sec, end_sec FROM speech_segments").fetchall()
    assert {"Speech", "Silence"} <= categories
    # One segment over the reading; each end may lie up to one 0.96 s patch outside it.
    assert len(segments) == 1, segments
    start, end = segments[0]
    assert 5.0 - 0.96 <= start <= 5.0 and 12.1 <= end <= 12.1 + 0.96, segments
