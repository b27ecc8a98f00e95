"""Files that block, carry odd names or come by the hundred, in the running program."""

import os
import time
import urllib.parse
from pathlib import Path

import pytest

from drop import drop_and_time, stored_files, wait_until_ready, write_distinct_wavs
from page import start_in, wait_until_shown
from stuck_share import stuck_share
from test_transcription import app_with_sound_event_model, model_host, wait_for_file, write_silence
from webdriver import App


# A FIFO's open waits for a writer that never comes: once it held a worker thread for good, and
# eight of them stopped every search. Refused now at adding, and at indexing when one is put in
# place of a queued file; and the window still closes the program.
def test_a_fifo_is_refused_at_adding_and_at_indexing_and_the_program_still_ends(tmp_path):
    with model_host(b"") as host:
        app = app_with_sound_event_model(tmp_path, host)
        take = write_silence(tmp_path / "take.wav", 2.0)
        with app:
            for n in range(10):
                fifo = tmp_path / f"pipe {n}.wav"
                os.mkfifo(fifo)
                assert app.invoke("queue_file", {"path": str(fifo)}) == {"error": f"Not a regular file: pipe {n}.wav"}
            assert app.invoke("execute_command_search", {"eventQueries": [], "fileIds": []}) == {"ok": {"results": [], "total_found": 0, "files_cut": []}}

            file_id = app.invoke("queue_file", {"path": str(take)})["ok"]["id"]
            wait_for_file(app, file_id, "indexing_status", "ready")
            take.unlink()
            os.mkfifo(take)
            assert app.invoke("start_indexing", {"fileId": file_id}) == {"ok": None}
            failed = wait_for_file(app, file_id, "indexing_status", "error")
            assert failed["file_path"] == str(take)

            # Closed once the driver has had this call's answer: at once, the closing can cut it off.
            app.script("setTimeout(() => window.close(), 500)")
            assert app.wait_for_program_end()


def wait_for_held_reads(share, count, timeout=30):
    deadline = time.monotonic() + timeout
    while share.reads_held < count:
        assert time.monotonic() < deadline, f"{share.reads_held} reads held, {count} awaited"
        time.sleep(0.05)


# Files on a network share that stopped answering pass every check on their names and kinds,
# and their reads never return. One dropped first holds up none of the good files of its drop;
# with nine stuck at once, the library list, a search and a further add still answer. Ending
# the share fails the stuck reads, the page says so, and the program closes.
def test_files_whose_reads_never_return_hold_up_neither_their_drop_nor_other_commands(tmp_path):
    goods = [write_silence(tmp_path / f"take {n}.wav", 2.0 + n / 2) for n in range(3)]
    with model_host(b"") as host:
        app = app_with_sound_event_model(tmp_path / "home", host)
        # Long enough that no stuck file is given up while the test looks.
        app.env["SORVANE_READ_STALL_SECONDS"] = "600"
        with app:
            start_in(app, "en")
            with stuck_share(tmp_path / "share", [f"stuck {n}.wav" for n in range(9)]) as share:
                app.script("window.__sorvane_event('drag-drop', {paths: arguments[0], position: {x: 600, y: 400}})",
                           [share.paths[0], str(goods[0]), str(goods[1])])
                wait_until_ready(app, 2)
                # Eight more, sent without waiting for their answers.
                app.script("for (const path of arguments[0]) "
                           "window.webkit.messageHandlers.sorvane.postMessage({cmd: 'queue_file', args: {path}});",
                           share.paths[1:])
                wait_for_held_reads(share, 9)
                assert app.invoke("execute_command_search", {"eventQueries": [], "fileIds": []}) == \
                    {"ok": {"results": [], "total_found": 0, "files_cut": []}}
                assert app.invoke("queue_file", {"path": str(goods[2])})["ok"]["file_name"] == "take 2.wav"
                assert len(wait_until_ready(app, 3)) == 3
            # The drop's notice, the file's name isolated for direction.
            wait_until_shown(app, "\u2068stuck 0.wav\u2069: Input/output error (os error 5)")
            # Closed once the driver has had this call's answer.
            app.script("setTimeout(() => window.close(), 500)")
            assert app.wait_for_program_end()


# A read that gives no data for the stall limit fails its file with the cause.
def test_a_file_that_gives_no_data_is_given_up_with_its_cause(tmp_path):
    with model_host(b"") as host:
        app = app_with_sound_event_model(tmp_path / "home", host)
        app.env["SORVANE_READ_STALL_SECONDS"] = "2"
        with app, stuck_share(tmp_path / "share", ["quiet.wav"]) as share:
            assert app.invoke("queue_file", {"path": share.paths[0]}) == {"error": (
                "The file gave no data for 2 seconds: the drive or network share it is on may have stopped answering")}
            assert share.reads_held == 1
            assert app.invoke("get_files") == {"ok": []}


# Hebrew names in Windows-1255, as an old disc holds them: the page refers to such a file by its
# file URI, and the file is added, indexed and played like any other.
def test_a_name_that_is_not_utf8_is_added_indexed_and_played(tmp_path):
    folder = tmp_path / "old disc"
    folder.mkdir()
    name = "\u05e9\u05d9\u05e8".encode("cp1255") + b".wav"
    path = os.path.join(os.fsencode(folder), name)
    write_silence(Path(os.fsdecode(path)), 2.0)
    uri = "file://" + urllib.parse.quote(path, safe="/")

    with model_host(b"") as host:
        app = app_with_sound_event_model(tmp_path, host)
        with app:
            start_in(app, "en")
            app.script("window.__sorvane_event('drag-drop', {paths: [arguments[0]], position: {x: 600, y: 400}})", uri)
            [record] = wait_until_ready(app, 1)
            assert record["file_path"] == uri
            assert record["file_name"] == "unknown"

            duration = app.async_script("""
                const [path, done] = arguments;
                const audio = new Audio();
                audio.onloadedmetadata = () => done(audio.duration);
                audio.onerror = () => done('error ' + audio.error.code);
                audio.src = window.__SORVANE_MEDIA_BASE__ + encodeURIComponent(path);""", uri)
            assert isinstance(duration, (int, float)), f"the player could not load the file: {duration}"
            assert abs(duration - 2.0) < 0.01, duration


# 600 files dropped at once: each one queued, each listed once, and the page fetches the
# whole list once per burst of "file-queued", not once per file (that cost the square of the
# count and held up every other answer). The list draws only the rows in view, and the page
# follows the indexing to its end. Without the sound-event model (no network at the first
# start) nothing is indexed, and the drop is still added in full: once the indexing queue's
# few hundred places filled up and the rest of the drop never came. The answers are timed in
# the page; the drop benchmark reports them.
@pytest.mark.parametrize("model", ["present", "not fetched"])
def test_six_hundred_files_dropped_at_once_are_all_added_and_listed_without_a_list_per_file(tmp_path, model):
    paths = write_distinct_wavs(tmp_path / "drop", 600)
    with model_host(b"") as host:
        app = app_with_sound_event_model(tmp_path / "home", host) if model == "present" else App(tmp_path / "home")
        with app:
            start_in(app, "en")
            record = drop_and_time(app, paths, timeout=120)
            assert stored_files(app.data_dir / "sorvane.db") == 600
            assert len(record["answers"]["queue_file"]) == 600
            # One list per file before; now one per burst, so far fewer however loaded the machine.
            assert len(record["answers"].get("get_files", [])) < 300, len(record["answers"]["get_files"])
            assert record["probes"], "the settings reads kept being answered"
            listed = app.invoke("get_files")["ok"]
            assert sorted(f["file_name"] for f in listed) == sorted(p.name for p in paths)
            wait_until_shown(app, "FILES (600)")
            assert app.script("return document.querySelectorAll('aside [role=row]').length") < 100
            if model == "present":
                wait_until_ready(app, 600)
                # The status line named the file under indexing; it goes once the page has
                # followed every file to its end.
                app.wait_for("const line = document.querySelector('[role=status]'); "
                             "return line === null || !line.textContent.includes('מנתח')")
