#!/usr/bin/env python3
"""Searches of a heavy user's library through the real window, timed in the page: first the
bare call, the answer's road through the shell and the page's parse; then the search as a
person makes it, from Enter in the search box to the first frame with hit rows drawn.

The library is the one search_bench writes (2,000 files, 100,000 transcript segments,
1,000,000 sound events); the program runs under WebKitWebDriver with the models of the test
build, which a mirror on this machine's loopback also serves. For every search and every run
the page records:

  - ms: from the call to the parsed answer;
  - frame gap: the longest time between two animation frames of the page while it waited,
    the parse and the next frame included (the web process's script thread);
  - ping: the slowest answer to a command that the shell answers on the window's main thread,
    sent every 10 ms meanwhile (the program's main thread);

and after each search the web process's peak memory (its high-water mark, reset before each
search). Typed into the search box, each search is timed from Enter to the first animation
frame whose page holds hit rows (the frame that draws them), with the longest frame gap
meanwhile; so are whole categories from the command browser's Search. Frames are timed when
their callbacks run, not by the time stamp they are given: a frame held up by a long task is
stamped with the time it was due, before the task, and would hide the task from both figures.
Usage, under a display:

  xvfb-run -n 124 -s "-screen 0 1280x1024x24" bench/window_search_bench.py \\
      [--binary build/src/sorvane] [--big-once] [--runs N] [--work DIR]

--big-once runs each big search once (for a build on which one takes a minute). Not a test:
nothing here passes or fails.
"""

import argparse
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
os.environ.setdefault("SORVANE_BINARY", "unset")
import webdriver  # noqa: E402
from loopback import files_host  # noqa: E402

LIBRARY = json.loads((SOURCE / "config" / "command_library.json").read_text(encoding="utf-8"))
FILE_IDS = list(range(1, 2001))


def command_queries(ids, threshold=None):
    queries = []
    for command in LIBRARY["event_commands"]:
        if command["id"] in ids:
            queries.append({"command_id": command["id"], "command_name": command["names"]["en"],
                            "yamnet_classes": command["yamnet_classes"],
                            "confidence_threshold": threshold or command["confidence_threshold"]})
    return queries


def category_names(name):
    """A category's name in every language of the library, as the browser may show it."""
    found = next(entry for entry in LIBRARY["categories"] if entry["id"] == name)
    return found["names"].values()


def category(name):
    return [command["id"] for command in LIBRARY["event_commands"] if command["category"] == name]


# (label, command, arguments, big): a big search runs once on the build before the change.
SEARCHES = [
    ("free text \"Speech\"", "free_text_search", {"query": "Speech", "fileIds": FILE_IDS}, True),
    ("a whole category (babies_children, 8 commands)", "execute_command_search",
     {"eventQueries": command_queries(category("babies_children")), "fileIds": FILE_IDS}, True),
    ("Speech at 0.5 (B21)", "execute_command_search",
     {"eventQueries": command_queries(["B21"]), "fileIds": FILE_IDS}, True),
    ("free text \"שלום\"", "free_text_search", {"query": "שלום", "fileIds": FILE_IDS}, False),
    ("D1 Dog barking", "execute_command_search",
     {"eventQueries": command_queries(["D1"]), "fileIds": FILE_IDS}, False),
    ("free text \"zanzibar\"", "free_text_search", {"query": "zanzibar", "fileIds": FILE_IDS}, False),
    # The largest answers a bounded search gives on this library: the commonest word typed 50
    # times (200 characters, searched once, and the name each hit carries is 64 characters
    # long), and that word followed by 197 emoji, which the index reads as separators: the name
    # of each hit is then 64 characters of four bytes each.
    ("largest: \"אני \" x 50", "free_text_search", {"query": "אני " * 50, "fileIds": FILE_IDS}, False),
    ("largest: \"אני\" and 197 emoji", "free_text_search", {"query": "אני" + "😀" * 197, "fileIds": FILE_IDS},
     False),
]

MEASURE = """
const [cmd, args, done] = arguments;
const handler = window.webkit.messageHandlers.sorvane;
// The build before the change answered with a script value, or with JSON text, a long one in
// pieces; this one with JSON text, a long one fetched from the player stream by the name the
// reply gives.
const textOf = async (value) => (typeof value === 'string' ? value
    : Array.isArray(value) && typeof value[0] === 'string' ? value.join('')
    : value && typeof value.answer === 'string'
      ? await (await fetch(window.__SORVANE_MEDIA_BASE__ + 'answers/' + encodeURIComponent(value.answer))).text() : null);
let longest = 0, last = performance.now(), framing = true;
const frame = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (framing) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
let pingWorst = 0, pinging = true;
const pinger = (async () => {
  while (pinging) {
    const sent = performance.now();
    await handler.postMessage({cmd: 'plugin:app|version', args: {}});
    pingWorst = Math.max(pingWorst, performance.now() - sent);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
})();
const start = performance.now();
handler.postMessage({cmd, args}).then(async (value) => {
  const text = await textOf(value);
  const answer = text === null ? value : JSON.parse(text);
  const ms = performance.now() - start;
  await new Promise((resolve) => requestAnimationFrame(resolve));
  framing = false;
  pinging = false;
  await pinger;
  const results = Array.isArray(answer) ? answer : answer.results;
  done({ms, gap: longest, ping: pingWorst, hits: results.length, bytes: new TextEncoder().encode(text ?? '').length,
        total: answer.total_found ?? results.length, classes: answer.matched_classes ?? null});
}, (error) => done({error: String(error && error.message || error)}));
"""

# Typed searches: the query goes into the box as a person's typing would put it, and Enter is
# pressed a frame later, once the page holds the query.
TYPED = [("typed \"speech\"", "speech"), ("typed \"שלום\"", "שלום"), ("typed \"Dog\"", "Dog")]

MEASURE_DRAWN = """
const [query, done] = arguments;
const rows = () => [...document.querySelectorAll('button')].filter((b) => /\\d%$/.test(b.textContent));
const box = document.querySelector('input[type=text]');
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, query);
box.dispatchEvent(new Event('input', {bubbles: true}));
requestAnimationFrame(() => {
  let longest = 0, last = performance.now(), emptied = false;
  const start = performance.now();
  box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  const frame = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    const drawn = rows().length;
    // The rows of the search before are gone once this one is loading.
    if (drawn === 0) emptied = true;
    if (emptied && drawn > 0) return done({ms: now - start, gap: longest, rows: drawn});
    if (now - start > 60000) return done({error: 'no rows drawn; the page reads: ' + document.body.innerText.slice(0, 600)});
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
});
"""

# The command browser's Search: the browser is opened from the search bar, every command of the
# categories is ticked with the category's "All" (ticks outlive a search, so each case adds
# categories to the one before), and Search is pressed a frame later; each is timed from that
# press to the first frame with hit rows drawn, with the browser's slider where it starts (50 %).
BROWSED = [("command browser: babies_children (8 commands)", ["babies_children"]),
           ("command browser: three categories (babies_children, adults_voices, music_entertainment)",
            ["babies_children", "adults_voices", "music_entertainment"])]
BROWSE_BUTTON = {"ספריית פקודות", "Browse Commands"}

MEASURE_BROWSED = """
const [browse, categoryNames, done] = arguments;
const rows = () => [...document.querySelectorAll('button')].filter((b) => /\\d%$/.test(b.textContent));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
(async () => {
  [...document.querySelectorAll('button')].find((b) => browse.includes(b.textContent.trim())).click();
  let all = [];
  for (let waited = 0; all.length === 0; waited++) {
    if (waited > 6000) return done({error: 'the command browser showed no categories'});
    await nextFrame();
    all = [...document.querySelectorAll('[role=dialog] [title="Select all in category"]')];
  }
  for (const names of categoryNames) {
    const span = all.find((a) => names.some((name) => a.parentElement.textContent.includes(name)));
    if (!span) return done({error: 'no category ' + names[0]});
    span.click();
  }
  await nextFrame();
  const search = document.querySelector('[role=dialog] footer button:last-child');
  let longest = 0, last = performance.now(), emptied = false;
  const start = performance.now();
  search.click();
  const frame = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    const drawn = rows().length;
    if (drawn === 0) emptied = true;
    if (emptied && drawn > 0) return done({ms: now - start, gap: longest, rows: drawn});
    if (now - start > 60000) return done({error: 'no rows drawn; the page reads: ' + document.body.innerText.slice(0, 600)});
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})();
"""

MIRRORED = {
    "/audioset-yamnet-1.onnx": ("yamnet", "yamnet.onnx"),
    "/yamnet_class_map.csv": ("yamnet", "yamnet_class_map.csv"),
    "/onnx/model.onnx": ("minilm", "sentence.onnx"),
    "/tokenizer.json": ("tokenizer", "tokenizer.json"),
}
INSTALLED = {"yamnet.onnx": ("yamnet", "yamnet.onnx"), "yamnet_class_map.csv": ("yamnet", "yamnet_class_map.csv"),
             "minilm.onnx": ("minilm", "sentence.onnx"), "minilm_tokenizer.json": ("tokenizer", "tokenizer.json")}


def mirrored_file(test_data, path):
    found = next((parts for end, parts in MIRRORED.items() if path.endswith(end)), None)
    return None if found is None else test_data.joinpath(*found).read_bytes()


def seeded_library(build, work):
    library = work / "library"
    subprocess.run([str(build / "bench" / "search_bench"), "--work", str(library), "--only", "nothing at all",
                    "--runs", "1"], check=True, stdout=subprocess.DEVNULL)
    return library / "sorvane.db"


def web_process(app):
    """The WebKitWebProcess under the program."""
    for pid in app.programs:
        for child in webdriver.children_of(pid):
            if Path(f"/proc/{child}/comm").read_text().startswith("WebKitWebProces"):
                return child
    raise RuntimeError("no web process under the program")


def memory_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def load_average():
    return Path("/proc/loadavg").read_text().split()[0]


def app_on_library(binary, library, test_data, home):
    """The program on a copy of the library, past its first run, with the test build's models."""
    webdriver.BINARY = str(binary)
    home.mkdir(parents=True)
    app = webdriver.App(home)
    models = app.data_dir / "models"
    models.mkdir(parents=True)
    for name, parts in INSTALLED.items():
        shutil.copy(test_data.joinpath(*parts), models / name)
    shutil.copy(library, app.data_dir / "sorvane.db")
    with sqlite3.connect(app.data_dir / "sorvane.db") as db:
        db.execute("UPDATE settings SET value = 'true' WHERE key = 'first_run_completed'")
    return app


def wait_for_class_vectors(app):
    """The sentence model's class vectors are computed at start: until then free text finds no
    class, and that work would be timed with whatever runs beside it."""
    deadline = time.monotonic() + 300
    while not app.async_script(MEASURE, "free_text_search", {"query": "Speech", "fileIds": [1]}).get("classes"):
        if time.monotonic() > deadline:
            raise TimeoutError("the embeddings never became ready")
        time.sleep(0.5)


def run_build(binary, library, test_data, home, runs, once_for_big):
    results, drawn = {}, {}
    with files_host(lambda path: mirrored_file(test_data, path)) as mirror:
        app = app_on_library(binary, library, test_data, home)
        app.env["SORVANE_MODEL_BASE_URL"] = mirror
        with app:
            app.command("POST", "/timeouts", {"script": 900_000})
            wait_for_class_vectors(app)
            web = web_process(app)
            for label, command, args, big in SEARCHES:
                rows = []
                for _ in range(1 if big and once_for_big else runs):
                    Path(f"/proc/{web}/clear_refs").write_text("5")
                    # A search on the build before the change could take minutes.
                    row = app.command("POST", "/execute/async", {"script": MEASURE, "args": [command, args]},
                                      timeout=900)
                    if "error" in row:
                        raise RuntimeError(f"{label}: {row['error']}")
                    row["peak_mib"] = memory_kib(web, "VmHWM") / 1024
                    rows.append(row)
                results[label] = rows
                print(f"  {label}: {[round(r['ms']) for r in rows]} ms, {rows[0]['hits']} of {rows[0]['total']}",
                      file=sys.stderr)
            # The first file is current at start, so the search box is there.
            app.wait_for("return document.querySelector('input[type=text]') !== null")
            searches = [(label, MEASURE_DRAWN, [query]) for label, query in TYPED] + [
                (label, MEASURE_BROWSED, [sorted(BROWSE_BUTTON), [list(category_names(name)) for name in categories]])
                for label, categories in BROWSED]
            for label, script, args in searches:
                rows = []
                for _ in range(runs):
                    row = app.command("POST", "/execute/async", {"script": script, "args": args}, timeout=900)
                    if "error" in row:
                        raise RuntimeError(f"{label}: {row['error']}")
                    rows.append(row)
                drawn[label] = rows
                print(f"  {label}: {[round(r['ms']) for r in rows]} ms to rows drawn, frame gaps "
                      f"{[round(r['gap']) for r in rows]} ms", file=sys.stderr)
    return results, drawn


def table(title, results):
    print(f"\n{title}\n")
    print("| search | hits shown | found | answer KiB | runs | p50 ms | max ms | longest frame gap ms | slowest "
          "main-thread ping ms | web process peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for label, rows in results.items():
        ms = [r["ms"] for r in rows]
        print(f"| {label} | {rows[0]['hits']:,} | {rows[0]['total']:,} | {rows[0]['bytes'] / 1024:,.0f} | {len(rows)} "
              f"| {statistics.median(ms):.0f} "
              f"| {max(ms):.0f} | {max(r['gap'] for r in rows):.0f} | {max(r['ping'] for r in rows):.0f} "
              f"| {max(r['peak_mib'] for r in rows):.0f} |")


def drawn_table(results):
    print("\nFrom Enter in the search box (or the command browser's Search) to the first frame with hit rows "
          "drawn\n")
    print("| search | runs | p50 ms | max ms | longest frame gap ms |")
    print("|---|---|---|---|---|")
    for label, rows in results.items():
        ms = [r["ms"] for r in rows]
        print(f"| {label} | {len(rows)} | {statistics.median(ms):.0f} | {max(ms):.0f} "
              f"| {max(r['gap'] for r in rows):.0f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(SOURCE / "build" / "src" / "sorvane"))
    parser.add_argument("--big-once", action="store_true", help="each big search once")
    parser.add_argument("--build", default=str(SOURCE / "build"), help="the build folder (search_bench, test data)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", help="where the library is kept between runs (default: a temporary folder)")
    options = parser.parse_args()

    build = Path(options.build)
    test_data = build / "test-data"
    work = Path(options.work) if options.work else Path(tempfile.mkdtemp(prefix="window-search-bench-"))
    library = seeded_library(build, work)
    loads = [load_average()]
    results, drawn = run_build(Path(options.binary), library, test_data, Path(tempfile.mkdtemp()) / "home",
                               options.runs, options.big_once)
    loads.append(load_average())
    table(options.binary, results)
    drawn_table(drawn)
    print(f"\nLoad average (one minute) at the start and at the end: {', '.join(loads)}")
    if not options.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
