#!/usr/bin/env python3
"""Local HTTP server for the download tests, bound to 127.0.0.1 on a free port.

usage: http_server.py ROOT PORT_FILE REQUEST_LOG

Serves the files under ROOT and a few paths with special behaviour:
  /redirect/N/PATH  answers 302 to /redirect/N-1/PATH, and /redirect/0/PATH to /PATH
  /stall            accepts the request and never answers
  /larger/N         announces N bytes and sends 2*N
  /shorter/N        announces N bytes, sends N/10 and closes
  /flaky/PATH       the first request for it breaks off like /shorter; later ones serve /PATH
  /endless/ANY      announces no length and sends bytes until the client goes away
  /trickle/N        announces N bytes and sends one every half second
Every request path is appended to REQUEST_LOG. The port is written to PORT_FILE
once the server listens.
"""
import http.server
import os
import sys
import threading
import time

root, port_file, request_log = sys.argv[1:4]
lock = threading.Lock()
seen = set()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, fmt, *args):
        pass

    def send_bytes(self, announced, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        with lock:
            with open(request_log, "a") as log:
                log.write(self.path + "\n")
        parts = self.path.split("/")
        if self.path.startswith("/redirect/"):
            n = int(parts[2])
            rest = "/".join(parts[3:])
            target = "/%s" % rest if n == 0 else "/redirect/%d/%s" % (n - 1, rest)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/stall":
            time.sleep(3600)
        elif self.path.startswith("/larger/"):
            n = int(parts[2])
            self.send_bytes(n, b"L" * (2 * n))
        elif self.path.startswith("/shorter/"):
            n = int(parts[2])
            self.send_bytes(n, b"S" * (n // 10))
        elif self.path.startswith("/flaky/"):
            with lock:
                first = self.path not in seen
                seen.add(self.path)
            if first:
                self.send_bytes(1000, b"X" * 100)
            else:
                self.path = "/" + "/".join(parts[2:])
                super().do_GET()
        elif self.path.startswith("/endless/"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.close_connection = True
            chunk = b"E" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif self.path.startswith("/trickle/"):
            n = int(parts[2])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(n):
                    self.wfile.write(b"T")
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
        else:
            super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
