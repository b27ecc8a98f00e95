"""Many files dropped on the window at once, with every answer of the page's bridge timed in the
page meanwhile. Shared by the end-to-end test and the drop benchmark."""

import math
import sqlite3
import struct
import time
import wave

# Wraps the page's bridge: every call is timed from the page's postMessage to the page's own
# handling of the answer, and a probe (a settings read, as the settings dialog makes) is sent
# every 50 ms while the drop is under way.
INSTRUMENT = """
  const handler = window.webkit.messageHandlers.sorvane;
  // The bridge's own post, kept from the first drop timed on this page.
  const post = (window.__dropPost ??= handler.postMessage.bind(handler));
  const record = window.__drop = {answers: {}, probes: [], running: true};
  handler.postMessage = (message) => {
    const start = performance.now();
    return post(message).finally(() => {
      const took = performance.now() - start;
      (record.answers[message.cmd] ??= []).push(took);
    });
  };
  const probe = () => {
    if (!record.running) return;
    const start = performance.now();
    post({cmd: 'get_setting', args: {key: 'theme'}}).finally(() => {
      record.probes.push(performance.now() - start);
      setTimeout(probe, 50);
    });
  };
  probe();
"""


def wait_until_ready(app, count, timeout=120):
    """The library's records once it holds `count` files, every one indexed."""
    deadline = time.monotonic() + timeout
    while True:
        files = app.invoke("get_files")["ok"]
        if len(files) == count and all(f["indexing_status"] == "ready" for f in files):
            return files
        assert time.monotonic() < deadline, files
        time.sleep(0.1)


def write_distinct_wavs(folder, count, seconds=1.0, rate=16000, first_mark=0):
    """`count` short recordings of one tone, each with a first sample of its own (from
    first_mark on), so that no two share a hash."""
    folder.mkdir(parents=True, exist_ok=True)
    tone = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                    for i in range(1, int(seconds * rate)))
    paths = []
    for n in range(first_mark, first_mark + count):
        path = folder / f"take {n:04d}.wav"
        with wave.open(str(path), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(struct.pack("<h", n) + tone)
        paths.append(path)
    return paths


def stored_files(database):
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        return db.execute("SELECT COUNT(*) FROM files").fetchone()[0]


def drop_and_time(app, paths, timeout=300):
    """Drops the paths as the shell does and waits until the page has an answer to every
    queue_file. Returns the page's record: answers per command (ms), the probes (ms) and
    `queued_sec`, from the drop to the last queue_file answer."""
    app.script(INSTRUMENT)
    start = time.monotonic()
    app.script("window.__sorvane_event('drag-drop', {paths: arguments[0], position: {x: 600, y: 400}})",
               [str(path) for path in paths])
    deadline = start + timeout
    while len(app.script("return window.__drop.answers.queue_file ?? []")) < len(paths):
        assert time.monotonic() < deadline, "the drop was not queued in time"
        time.sleep(0.1)
    queued_sec = time.monotonic() - start
    record = app.script("window.__drop.running = false; return window.__drop")
    record["queued_sec"] = queued_sec
    return record
