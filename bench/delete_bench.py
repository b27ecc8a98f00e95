#!/usr/bin/env python3
"""Select all and delete on a heavy user's library through the real window, timed in the page:
from the press of the delete button to the first frame in which a file has left the list, and
to the frame in which the list is empty, with the longest gap between two frames meanwhile.

The library is the one search_bench writes (2,000 files, 100,000 transcript segments,
1,000,000 sound events, each file's events spread over the whole table). With --as-indexed
each file's events are first written again one file after another, as indexing writes them.
The program runs under WebKitWebDriver with the models of the test build. Usage, under a display:

  xvfb-run -a -s "-screen 0 1280x1024x24" bench/delete_bench.py [--as-indexed] [--work DIR]

Not a test: nothing here passes or fails.
"""

import argparse
import shutil
import sqlite3
import sys
import tempfile
from pathlib import Path

from window_search_bench import SOURCE, app_on_library, load_average, memory_kib, seeded_library, wait_for_class_vectors

MEASURE_DELETE = """
const done = arguments[0];
// The list's heading counts its files; an empty library shows the drop area in its place.
const count = () => Number(/\\((\\d+)\\)/.exec(document.querySelector('aside')?.textContent ?? '(0)')?.[1] ?? 0);
const before = count();
document.querySelector('label[title] input[type=checkbox]').click();
requestAnimationFrame(() => requestAnimationFrame(() => {
  const remove = document.querySelector('button[aria-label="מחק נבחרים"]');
  let longest = 0, last = performance.now(), first = null;
  const start = performance.now();
  remove.click();
  const frame = (now) => { try { step(now); } catch (error) { done({error: String(error)}); } };
  const step = (now) => {
    longest = Math.max(longest, now - last);
    last = now;
    const left = count();
    if (first === null && left < before) first = now - start;
    if (left === 0) return done({first, ms: now - start, gap: longest, files: before});
    if (now - start > 1800000) return done({error: `${left} files still listed`});
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}));
"""


def as_indexed(library, work):
    """The library with each file's events in one run of rows, as indexing writes them."""
    copy = work / "as_indexed.db"
    if not copy.exists():
        shutil.copy(library, work / "as_indexed.partial")
        with sqlite3.connect(work / "as_indexed.partial") as db:
            db.executescript("""
                CREATE TEMP TABLE events AS SELECT file_id, start_sec, end_sec, category, category_id, confidence
                    FROM audio_events ORDER BY file_id, start_sec;
                DELETE FROM audio_events;
                INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence)
                    SELECT * FROM events ORDER BY rowid;""")
        (work / "as_indexed.partial").rename(copy)
    return copy


def run(binary, library, test_data, home):
    app = app_on_library(binary, library, test_data, home)
    with app:
        app.command("POST", "/timeouts", {"script": 1_900_000})
        wait_for_class_vectors(app)
        app.wait_for("return /\\(2000\\)/.test(document.querySelector('aside')?.textContent ?? '')", timeout=120)
        program = app.programs[0]
        before_kib = memory_kib(program, "VmRSS")
        row = app.command("POST", "/execute/async", {"script": MEASURE_DELETE, "args": []}, timeout=1900)
        if "error" in row:
            raise RuntimeError(row["error"])
        row["rss_mib"] = (before_kib / 1024, memory_kib(program, "VmRSS") / 1024, memory_kib(program, "VmHWM") / 1024)
        with sqlite3.connect(app.data_dir / "sorvane.db") as db:
            row["stored"] = db.execute("SELECT COUNT(*) FROM files").fetchone()[0]
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(SOURCE / "build" / "src" / "sorvane"))
    parser.add_argument("--build", default=str(SOURCE / "build"), help="the build folder (search_bench, test data)")
    parser.add_argument("--as-indexed", action="store_true", help="each file's events in one run of rows")
    parser.add_argument("--work", help="where the library is kept between runs (default: a temporary folder)")
    options = parser.parse_args()

    build = Path(options.build)
    work = Path(options.work) if options.work else Path(tempfile.mkdtemp(prefix="delete-bench-"))
    library = seeded_library(build, work)
    if options.as_indexed:
        library = as_indexed(library, work)
    start_load = load_average()
    row = run(Path(options.binary), library, build / "test-data", Path(tempfile.mkdtemp()) / "home")
    print(f"{row['files']} files ({'as indexed' if options.as_indexed else 'events spread'}): first gone after "
          f"{row['first'] / 1000:.1f} s, all gone after {row['ms'] / 1000:.1f} s, longest frame gap "
          f"{row['gap']:.0f} ms, {row['stored']} left in the database")
    print("The program's memory before and after, and its peak: {:.0f}, {:.0f}, {:.0f} MiB".format(*row["rss_mib"]))
    print(f"Load average (one minute) at the start and at the end: {start_load}, {load_average()}")
    if not options.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
