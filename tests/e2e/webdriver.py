"""A small WebDriver client (the W3C HTTP protocol over urllib) and the running application.

Each App starts WebKitWebDriver, which starts the real program with --automation in a data
folder of its own, and opens one session on the program's window.
"""

import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path

BINARY = os.environ["SORVANE_BINARY"]
DRIVER = os.environ.get("SORVANE_WEBDRIVER", "/usr/bin/WebKitWebDriver")


class WebDriverError(Exception):
    def __init__(self, status, value):
        super().__init__(f"{status}: {value.get('error')}: {value.get('message')}")
        self.error = value.get("error")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read() or b"null")
    except urllib.error.HTTPError as error:
        payload = json.loads(error.read() or b"{}")
        raise WebDriverError(error.code, payload.get("value", {})) from None


# Where a test that sets no mirror of its own fetches its models: a loopback port nothing
# listens on, so that every download fails at once and no test reaches a public host.
UNREACHABLE_MODEL_HOST = "http://127.0.0.1:9"


def environment_for(home):
    """The process environment of one run: every per-user folder inside `home`, and the model
    host on this machine (UNREACHABLE_MODEL_HOST unless the test serves the files itself)."""
    env = dict(os.environ)
    env["SORVANE_MODEL_BASE_URL"] = UNREACHABLE_MODEL_HOST
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        folder = Path(home) / name.lower()
        folder.mkdir(parents=True, exist_ok=True)
        env[name] = str(folder)
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["NO_COLOR"] = "1"
    return env


def children_of(pid):
    """The processes whose parent is pid: the program the driver started."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name, in parentheses, may hold blanks: the fields follow the last ")".
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry.name))
    return found


def wait_for_exit(pid, timeout):
    """True once pid has ended (a zombie waiting for its parent counts as ended)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[-1].split()[0]
        except OSError:
            return True
        if state == "Z":
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


class App:
    """The program under a WebDriver session; ends the session, the driver and the program."""

    def __init__(self, home, automation=True, session_timeout=30):
        self.home = Path(home)
        self.env = environment_for(home)
        self.data_dir = Path(self.env["XDG_DATA_HOME"]) / "Sorvane"
        self.automation = automation
        self.session_timeout = session_timeout
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        self.programs = []

    def __enter__(self):
        self.log = open(self.home / "driver.log", "wb")
        self.driver = subprocess.Popen([DRIVER, f"--port={self.port}"], env=self.env,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self._wait_for_driver()
            args = ["--automation"] if self.automation else []
            capabilities = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": BINARY, "args": args}}}}
            try:
                self.session = http("POST", f"{self.base}/session", capabilities,
                                    timeout=self.session_timeout)["value"]["sessionId"]
            finally:
                self.programs = children_of(self.driver.pid)
            self.wait_for("return document.readyState === 'complete' && "
                          "document.getElementById('root') !== null && "
                          "document.getElementById('root').childElementCount > 0")
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            if self.session and self.running():
                http("DELETE", f"{self.base}/session/{self.session}", timeout=30)
        finally:
            self.session = None
            self.driver.terminate()
            self.driver.wait(timeout=30)
            self.log.close()
            for pid in self.programs:
                if not wait_for_exit(pid, 10):
                    os.kill(pid, signal.SIGKILL)

    def running(self):
        return not all(wait_for_exit(pid, 0) for pid in self.programs)

    def wait_for_program_end(self, timeout=10):
        return all(wait_for_exit(pid, timeout) for pid in self.programs)

    def log_text(self):
        return (self.home / "driver.log").read_text(errors="replace")

    def _wait_for_driver(self):
        deadline = time.monotonic() + 20
        while True:
            try:
                http("GET", f"{self.base}/status", timeout=5)
                return
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def command(self, method, path, body=None, timeout=60):
        return http(method, f"{self.base}/session/{self.session}{path}", body, timeout)["value"]

    def script(self, source, *args):
        return self.command("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.command("POST", "/execute/async", {"script": source, "args": list(args)})

    def wait_for(self, condition, timeout=20):
        deadline = time.monotonic() + timeout
        while not self.script(condition):
            if time.monotonic() > deadline:
                raise TimeoutError(condition)
            time.sleep(0.05)

    def invoke(self, cmd, args=None):
        """The page's own call: {"ok": result} or {"error": the rejection's text}. The result
        arrives as its JSON text, which the page parses; a long one is named in the reply and
        fetched from the player stream, as the page's bridge does."""
        return self.async_script("""
            const [cmd, args, done] = arguments;
            const text = async (value) => typeof value === 'string' ? value
              : (await fetch(window.__SORVANE_MEDIA_BASE__ + 'answers/' + encodeURIComponent(value.answer))).text();
            window.webkit.messageHandlers.sorvane.postMessage({cmd, args})
              .then(async value => done({ok: JSON.parse(await text(value))}),
                    error => done({error: typeof error === 'string' ? error : error.message}));
        """, cmd, args or {})

    def fetch(self, path):
        """A fetch by the page from its own origin: status, content type, policy, text."""
        return self.async_script("""
            const [path, done] = arguments;
            fetch(path).then(async r => done({status: r.status, type: r.headers.get('content-type'),
                                               policy: r.headers.get('content-security-policy'),
                                               text: await r.text()}),
                             e => done({error: String(e)}));
        """, path)

    def screenshot(self, path):
        # WebKitGTK takes the picture after the next frame is presented, and a page at rest
        # presents none: the page is kept repainting, invisibly, until the picture is taken.
        self.script("""
            const root = document.documentElement;
            window.__e2e_repaint = true;
            const tick = n => {
              root.style.opacity = window.__e2e_repaint ? (n % 2 ? '1' : '0.999') : '';
              if (window.__e2e_repaint) requestAnimationFrame(() => tick(n + 1));
            };
            tick(0);""")
        try:
            png = base64.b64decode(self.command("GET", "/screenshot", timeout=30))
        finally:
            self.script("window.__e2e_repaint = false;")
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_bytes(png)
