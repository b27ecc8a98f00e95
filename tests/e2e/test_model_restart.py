"""A file waiting on a sound-event model that failed to load, after the program was started
again: the status line still says why and offers Retry, which fetches the model and indexes
the file. A search model that failed says so there too, once nothing else has to be said."""

import os
import shutil
import threading
import time
from pathlib import Path

from loopback import files_host
from page import press, start_in, wait_until_shown
from webdriver import App

TEST_DATA = Path(os.environ["SORVANE_TEST_DATA"])


def indexing_error(app):
    return app.invoke("model_workers_status")["ok"]["indexing"]["error"]


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"never: {what}"
        time.sleep(0.1)


def test_after_a_restart_a_file_waiting_on_a_failed_model_shows_why_and_retry_mends_it(tmp_path):
    app = App(tmp_path)
    models = app.data_dir / "models"
    models.mkdir(parents=True)
    # Another ONNX model under the sound-event model's name: it loads, but it is not that model.
    shutil.copyfile(TEST_DATA / "minilm" / "sentence.onnx", models / "yamnet.onnx")
    shutil.copyfile(TEST_DATA / "yamnet" / "yamnet_class_map.csv", models / "yamnet_class_map.csv")
    sound_event_model = (TEST_DATA / "yamnet" / "rule.onnx").read_bytes()
    hosted = threading.Event()
    search_model_hosted = threading.Event()
    search_model = {"/onnx/model.onnx": TEST_DATA / "minilm" / "sentence.onnx",
                    "/tokenizer.json": TEST_DATA / "tokenizer" / "tokenizer.json"}

    def mirror(path):
        if hosted.is_set() and path.endswith("/audioset-yamnet-1.onnx"):
            return sound_event_model
        found = next((file for end, file in search_model.items() if path.endswith(end)), None)
        return found.read_bytes() if found and search_model_hosted.is_set() else None

    with files_host(mirror) as host:
        app.env["SORVANE_MODEL_BASE_URL"] = host
        with app:
            start_in(app, "he")
            wait_until(lambda: indexing_error(app) is not None, "the worker's failure")
            assert indexing_error(app).startswith("yamnet.onnx is not the sound-event model: it takes 3 inputs")
            queued = app.invoke("queue_file", {"path": str(TEST_DATA / "recordings" / "reading.wav")})
            assert "ok" in queued, queued

        with app:
            start_in(app, "he")
            # The wrong model was set aside in the first run; the mirror does not have the
            # right one yet.
            wait_until_shown(app, "לא ניתן לטעון את מודל ה-AI (1 קבצים בתור): HTTP 404 Not Found downloading")
            hosted.set()
            press(app, "נסה שוב")
            wait_until(lambda: app.invoke("get_files")["ok"][0]["indexing_status"] == "ready", "the file indexed")

            # The search model was never fetched either: free text finds transcripts only, and
            # the user is told why.
            wait_until_shown(app, "חיפוש צלילים בטקסט חופשי אינו זמין — לא ניתן לטעון את מודל החיפוש: HTTP 404")
            search_model_hosted.set()
            press(app, "נסה שוב")
            wait_until(lambda: app.invoke("model_workers_status")["ok"]["embeddings"]["ready"], "the search model",
                       timeout=120)
            wait_until(lambda: not app.script("return document.querySelector('[role=status]') !== null"),
                       "the status line cleared")
    assert (models / "yamnet.onnx").read_bytes() == sound_event_model
    assert (models / "yamnet.onnx.bad").read_bytes() == (TEST_DATA / "minilm" / "sentence.onnx").read_bytes()
