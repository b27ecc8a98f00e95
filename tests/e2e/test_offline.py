"""A start that fetches nothing from outside: the fixture's model host on this machine, which
every test that serves no files of its own gets, and the first-run wizard without a network."""

import os
import re
import time
from pathlib import Path

from page import press, shows
from webdriver import UNREACHABLE_MODEL_HOST, App, children_of

OUTPUT = Path(os.environ["SORVANE_E2E_OUTPUT"])


def family(pids):
    """The processes and every process they started (the web view's own processes)."""
    found, todo = [], list(pids)
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children_of(pid))
    return found


def socket_inodes(pids):
    inodes = set()
    for pid in pids:
        try:
            for fd in Path(f"/proc/{pid}/fd").iterdir():
                try:
                    link = os.readlink(fd)
                except OSError:
                    continue
                if link.startswith("socket:["):
                    inodes.add(link[len("socket:["):-1])
        except OSError:
            continue
    return inodes


def is_local(address):
    """An address of /proc/net/* ("0100007F:0009"): unset, or on this machine's loopback."""
    host = address.split(":")[0]
    if set(host) == {"0"}:
        return True
    if len(host) == 8:
        return host.endswith("7F")  # 127.0.0.0/8, written low byte first
    return host == "00000000000000000000000001000000" or (
        host.startswith("0000000000000000FFFF0000") and host.endswith("7F"))


def remote_addresses(pids):
    """The far ends of the sockets the processes hold now."""
    inodes = socket_inodes(pids)
    far = set()
    for table in ("tcp", "tcp6", "udp", "udp6"):
        for line in Path(f"/proc/net/{table}").read_text().splitlines()[1:]:
            fields = line.split()
            if fields[9] in inodes:
                far.add(fields[2])
    return far


def test_a_start_without_a_mirror_of_its_own_reaches_no_outside_host(tmp_path):
    far = set()
    with App(tmp_path) as app:
        assert app.env["SORVANE_MODEL_BASE_URL"] == UNREACHABLE_MODEL_HOST
        deadline = time.monotonic() + 60
        while True:
            far |= remote_addresses(family(app.programs))
            status = app.invoke("model_workers_status")["ok"]
            if status["indexing"]["error"] and status["embeddings"]["error"]:
                break
            assert time.monotonic() < deadline, status
            time.sleep(0.05)
        log = app.log_text()

    assert all(is_local(address) for address in far), far
    # Every model the start asked for, it asked of this machine.
    requested = re.findall(r"download_file(?:_with_progress)?: GET (\S+)", log)
    assert any(url.endswith("audioset-yamnet-1.onnx") for url in requested), requested
    assert any(url.endswith("/onnx/model.onnx") for url in requested), requested
    assert all(url.startswith(UNREACHABLE_MODEL_HOST + "/") for url in requested), requested


def test_the_first_start_without_a_network_says_what_to_do_and_keeps_retry(tmp_path):
    with App(tmp_path) as app:
        press(app, "Continue")
        press(app, "Continue")
        app.wait_for("return (document.querySelector('[role=alert]')?.textContent ?? '')"
                     ".includes('needs an internet connection once')", timeout=60)
        alert = app.script("return document.querySelector('[role=alert]').textContent")
        assert "127.0.0.1" in alert  # the raw cause follows as detail
        assert not shows(app, "Searching...")
        assert not shows(app, "Downloading AI components")
        app.screenshot(OUTPUT / "wizard-offline-en.png")
        press(app, "Retry")
        # The workers try again, fail again, and the page says so again.
        deadline = time.monotonic() + 60
        while min(app.log_text().count(f"{worker} worker failed to start") for worker in ("Indexing", "Embeddings")) < 2:
            assert time.monotonic() < deadline, app.log_text()
            time.sleep(0.05)
        assert app.log_text().count("Indexing worker: trying again") == 1
        app.wait_for("return (document.querySelector('[role=alert]')?.textContent ?? '')"
                     ".includes('needs an internet connection once')", timeout=30)
