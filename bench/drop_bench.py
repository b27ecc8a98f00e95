#!/usr/bin/env python3
"""Drops many files on the running program's window at once and reports how long every answer
of the page's bridge took meanwhile, timed in the page, and how long the drop took to queue.

Run from the repository after `make build`, under a display (here a virtual one):

    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/drop_bench.py [--files N]

The program runs with the stand-in sound-event model of the test build, in a data folder of
its own, with a model host on this machine's loopback; nothing reaches the network.
"""

import argparse
import os
import statistics
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build"
os.environ.setdefault("SORVANE_BINARY", str(BUILD / "src" / "sorvane"))
os.environ.setdefault("SORVANE_TEST_DATA", str(BUILD / "test-data"))
os.environ.setdefault("SORVANE_E2E_OUTPUT", str(BUILD / "e2e"))
os.environ.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from drop import drop_and_time, wait_until_ready, write_distinct_wavs  # noqa: E402
from page import start_in  # noqa: E402
from test_transcription import app_with_sound_event_model, model_host  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def line(name, values):
    return (f"| {name} | {len(values)} | {statistics.median(values):.0f} | {percentile(values, 0.99):.0f} | "
            f"{max(values):.0f} |")


def report(title, record):
    answers = record["answers"]
    every = [took for values in answers.values() for took in values] + record["probes"]
    print(f"{title}: all queued in {record['queued_sec']:.1f} s")
    print("| answers (ms) | count | p50 | p99 | max |")
    print("|---|---|---|---|---|")
    print(line("settings read every 50 ms", record["probes"]))
    for command in sorted(answers):
        print(line(command, answers[command]))
    print(line("every answer", every))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=600, help="how many files are dropped (default 600)")
    options = parser.parse_args()

    # The first drop lands on an empty library, which makes its first file current and shows
    # the player; the second lands on the library the first one filled, once it is indexed.
    with tempfile.TemporaryDirectory(prefix="sorvane-drop-", ignore_cleanup_errors=True) as work:
        work = Path(work)
        first = write_distinct_wavs(work / "first", options.files)
        second = write_distinct_wavs(work / "second", options.files, first_mark=options.files)
        load_before = os.getloadavg()[0]
        with model_host(b"") as host:
            app = app_with_sound_event_model(work / "home", host)
            with app:
                start_in(app, "en")
                onto_empty = drop_and_time(app, first)
                wait_until_ready(app, options.files)
                onto_full = drop_and_time(app, second)
        load_after = os.getloadavg()[0]

    report(f"{options.files} files of 1 s dropped at once on an empty library", onto_empty)
    report(f"{options.files} more dropped on the library of {options.files}", onto_full)
    print(f"load average (one minute): {load_before:.1f} at the start, {load_after:.1f} at the end")


if __name__ == "__main__":
    main()
