"""What an earlier run of the program left unfinished is done at the next start."""

import os
import re
import sqlite3
from pathlib import Path

from loopback import files_host
from test_transcription import app_with_sound_event_model, transcribing_app, wait_for_file, write_silence
from webdriver import App

TEST_DATA = Path(os.environ["SORVANE_TEST_DATA"])


def indexed_order(log):
    """The files in the order the log says their indexing ended."""
    return [int(file_id) for file_id in re.findall(r"Speech segmenter: .* for file (\d+)", log)]


def test_files_left_waiting_are_indexed_at_the_next_start_in_the_order_they_were_added(tmp_path):
    recordings = [write_silence(tmp_path / f"{name}.wav", seconds)
                  for name, seconds in (("first", 4.0), ("second", 3.0), ("third", 5.0))]
    with files_host(lambda path: None) as nowhere:
        # A run that cannot index (no sound-event model, none to fetch): the files it is given
        # wait, and are still waiting when its window closes.
        first = App(tmp_path)
        first.env["SORVANE_MODEL_BASE_URL"] = nowhere
        with first:
            ids = [first.invoke("queue_file", {"path": str(path)})["ok"]["id"] for path in recordings]
        with sqlite3.connect(first.data_dir / "sorvane.db") as db:
            # The first as a crash leaves a file it was indexing; one at a time, so that the
            # order of indexing shows.
            db.execute("UPDATE files SET indexing_status='processing', indexing_progress=0.56 WHERE id=?", (ids[0],))
            db.execute("UPDATE settings SET value='1' WHERE key='max_concurrent_indexing'")

        app = app_with_sound_event_model(tmp_path, nowhere)
        with app:
            for file_id in ids:
                wait_for_file(app, file_id, "indexing_status", "ready")
            log = app.log_text()
    assert "Start-up: 3 files waiting to be indexed are queued again" in log
    assert indexed_order(log) == ids


def test_a_transcription_asked_for_while_its_file_was_indexing_is_done_after_the_next_start(tmp_path):
    audio = write_silence(tmp_path / "interrupted.wav", 3.0)
    with files_host(lambda path: None) as nowhere:
        first = App(tmp_path)
        first.env["SORVANE_MODEL_BASE_URL"] = nowhere
        with first:
            file_id = first.invoke("queue_file", {"path": str(audio)})["ok"]["id"]
    # As closing the window leaves it: the file half indexed, its transcription asked for and
    # under way.
    with sqlite3.connect(first.data_dir / "sorvane.db") as db:
        db.execute("UPDATE files SET indexing_status='processing', indexing_progress=0.5, "
                   "transcription_status='processing', transcription_language='he' WHERE id=?", (file_id,))

    with files_host(lambda path: (TEST_DATA / "whisper" / "says_shalom.bin").read_bytes()) as host:
        app = transcribing_app(tmp_path, host)
        with app:
            wait_for_file(app, file_id, "transcription_status", "ready")
            assert [s["text"] for s in app.invoke("get_transcription", {"fileId": file_id})["ok"]] == ["שלום עולם"]
            log = app.log_text()
    # Once indexed, with the speech segments its indexing found.
    assert f"Transcription of file {file_id} sent now that its indexing has ended" in log
    assert log.index("Speech segmenter: ") < log.index(f"Transcription job received for file_id={file_id}")
    assert f"Transcribing full file {file_id}" not in log
