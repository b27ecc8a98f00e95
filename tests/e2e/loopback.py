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
