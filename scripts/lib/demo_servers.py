"""Local stand-ins for the product's update server and the vendor's download
server, for the demo and the screenshot: plain HTTP/1.1 on loopback, serving
fixed files by path (HEAD and GET), optionally slowly so a person can watch
the gauge. Add a server by adding a DemoServer with its files."""

import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class DemoServer:
    """Serves `files` ({path: bytes}) on host:port. Bodies larger than `piece`
    bytes go out in pieces with `pause` seconds between them; `on_piece`
    (sent, total) is called after each piece."""

    def __init__(self, host, port, files, piece=0, pause=0.0, on_piece=None):
        self.files = dict(files)
        self.log = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self, with_body):
                server.log.append(f"{self.command} {self.path}")
                body = server.files.get(self.path)
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if not with_body:
                    return
                step = piece or len(body) or 1
                for i in range(0, len(body), step):
                    if i and pause:
                        time.sleep(pause)
                    self.wfile.write(body[i:i + step])
                    self.wfile.flush()
                    if on_piece:
                        on_piece(min(i + step, len(body)), len(body))

            def do_HEAD(self):
                self._answer(False)

            def do_GET(self):
                self._answer(True)

        address = "127.0.0.1" if host == "localhost" else host
        ThreadingHTTPServer.allow_reuse_address = True
        self.httpd = ThreadingHTTPServer((address, port), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1},
                                       daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


def port_free(host, port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1" if host == "localhost" else host, port))
            return True
        except OSError:
            return False
