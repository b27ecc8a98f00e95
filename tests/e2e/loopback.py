"""An HTTP server on this machine's loopback for the end-to-end tests (model hosts, mirrors)."""

import http.server
import threading
from contextlib import contextmanager


@contextmanager
def serving(handler):
    """Serves with `handler` (a BaseHTTPRequestHandler class) while the block runs; yields the
    server's address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        thread.join()
        server.server_close()


@contextmanager
def files_host(body_for):
    """A loopback host that answers a GET with body_for(path), or 404 where that is None;
    yields its address."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = body_for(self.path)
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    with serving(Handler) as address:
        yield address
