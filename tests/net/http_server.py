#!/usr/bin/env python3
"""Local HTTP server for the download tests, bound to 127.0.0.1 on a free port.

usage: http_server.py ROOT PORT_FILE REQUEST_LOG [PORT]

Serves the files under ROOT and a few paths with special behaviour:
  /redirect/N/PATH  answers 302 to /redirect/N-1/PATH, and /redirect/0/PATH to /PATH
  /stall            accepts the request and never answers
  /larger/N         announces N bytes and sends 2*N
  /shorter/N        announces N bytes, sends N/10 and closes
  /flaky/PATH       the first request for it breaks off like /shorter; later ones serve /PATH
  /endless/ANY      announces no length and sends bytes until the client goes away
  /trickle/N        announces N bytes and sends one every half second
  /throttle/RATE/PATH  serves /PATH whole (announced), at about RATE bytes a second
  /cut/N/WORD/PATH  the first request for a PATH containing WORD whose file is longer than
                    N bytes announces the file whole, sends its first N bytes and closes;
                    every other request serves /PATH
  /cutevery/N/WORD/PATH  every request for a PATH containing WORD is answered as /PATH would
                    be (a Range honoured), but breaks off after N bytes of the body
  /stall/ANY        like /stall
  /hostile/MODE/WORD/PATH  serves /PATH, but a PATH containing WORD as MODE says:
                    headstall: headers announcing the file, then nothing;
                    hugelength: "Content-Length: 99999999999999999999", then the file;
                    extra: the file, then endless bytes, announcing no length
  /slow/RATE/WORD/PATH  serves /PATH, a PATH containing WORD at RATE bytes a second
A request for an absolute URL, as clients send it to a proxy, is served by the URL's path.
Plain files honour a "Range: bytes=N-" request with 206 and the rest of the file, carry an
ETag (a hash of their content) and answer 304 to an "If-None-Match" naming it (or, without
that header, to an "If-Modified-Since" not older than the file).
Every request path is appended to REQUEST_LOG, followed by " Range: VALUE" when the
request carried a Range header, and to REQUEST_LOG.headers followed by " | NAME: VALUE" for
each of the headers User-Agent, Cache-Control, If-None-Match, If-Modified-Since and Via
(a proxy's mark) it carried. The port (PORT when given, else a free one) is written to
PORT_FILE once the server listens.
"""
import hashlib
import http.server
import os
import re
import sys
import threading
import time
import urllib.parse

root, port_file, request_log = sys.argv[1:4]
lock = threading.Lock()
seen = set()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, fmt, *args):
        pass

    etag = None

    def end_headers(self):
        if self.etag:
            self.send_header("ETag", self.etag)
        super().end_headers()

    def send_bytes(self, announced, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def send_file(self, path, rate=0):
        local = os.path.join(root, path.lstrip("/"))
        if os.path.isfile(local):
            with open(local, "rb") as f:
                self.etag = '"%s"' % hashlib.sha256(f.read()).hexdigest()[:16]
            if self.headers.get("If-None-Match") == self.etag:
                self.send_response(304)
                self.end_headers()
                return
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if not os.path.isfile(local) or (not match and not rate):
            self.path = path
            super().do_GET()
            return
        size = os.path.getsize(local)
        start = int(match.group(1)) if match else 0
        if start >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(local, "rb") as f:
            f.seek(start)
            body = f.read()
        self.send_response(206 if match else 200)
        self.send_header("Content-Type", "application/octet-stream")
        if match:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not rate:
            self.wfile.write(body)
            return
        # A tenth of a second's worth at a time.
        step = max(1, rate // 10)
        try:
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass

    def send_cut(self, n, word, path):
        local = os.path.join(root, path.lstrip("/"))
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        start = int(match.group(1)) if match else 0
        if word not in path or not os.path.isfile(local) or start >= os.path.getsize(local):
            self.send_file(path)
            return
        size = os.path.getsize(local)
        with open(local, "rb") as f:
            f.seek(start)
            body = f.read(n)
        self.send_response(206 if match else 200)
        self.send_header("Content-Type", "application/octet-stream")
        if match:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        with lock:
            with open(request_log, "a") as log:
                extra = " Range: " + self.headers["Range"] if "Range" in self.headers else ""
                log.write(self.path + extra + "\n")
            with open(request_log + ".headers", "a") as log:
                extra = "".join(" | %s: %s" % (name, self.headers[name])
                                for name in ("User-Agent", "Cache-Control", "If-None-Match", "If-Modified-Since", "Via")
                                if name in self.headers)
                log.write(self.path + extra + "\n")
        if self.path.startswith("http://"):
            self.path = urllib.parse.urlsplit(self.path).path or "/"
        parts = self.path.split("/")
        if self.path.startswith("/redirect/"):
            n = int(parts[2])
            rest = "/".join(parts[3:])
            target = "/%s" % rest if n == 0 else "/redirect/%d/%s" % (n - 1, rest)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/stall" or self.path.startswith("/stall/"):
            time.sleep(3600)
        elif self.path.startswith("/cut/"):
            n = int(parts[2])
            word = parts[3]
            rest = "/" + "/".join(parts[4:])
            local = os.path.join(root, rest.lstrip("/"))
            with lock:
                first = word in rest and rest not in seen
                if first:
                    seen.add(rest)
            if first and os.path.isfile(local) and os.path.getsize(local) > n:
                with open(local, "rb") as f:
                    body = f.read(n)
                self.send_bytes(os.path.getsize(local), body)
            else:
                self.send_file(rest)
        elif self.path.startswith("/cutevery/"):
            self.send_cut(int(parts[2]), parts[3], "/" + "/".join(parts[4:]))
        elif self.path.startswith("/hostile/"):
            mode, word = parts[2], parts[3]
            rest = "/" + "/".join(parts[4:])
            local = os.path.join(root, rest.lstrip("/"))
            if word not in rest or not os.path.isfile(local):
                self.send_file(rest)
                return
            with open(local, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if mode != "extra":
                self.send_header("Content-Length", "99999999999999999999" if mode == "hugelength" else str(len(body)))
            self.end_headers()
            self.close_connection = True
            try:
                if mode == "headstall":
                    self.wfile.flush()
                    time.sleep(3600)
                self.wfile.write(body)
                while mode == "extra":
                    self.wfile.write(b"E" * 65536)
            except OSError:
                pass
        elif self.path.startswith("/slow/"):
            rate, word = int(parts[2]), parts[3]
            rest = "/" + "/".join(parts[4:])
            self.send_file(rest, rate if word in rest else 0)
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
        elif self.path.startswith("/throttle/"):
            rate = int(parts[2])
            local = os.path.join(root, "/".join(parts[3:]))
            if not os.path.isfile(local):
                self.send_error(404)
                return
            with open(local, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.close_connection = True
            # A tenth of the rate every tenth of a second, measured from the start so
            # that the time spent writing does not slow it further.
            chunk = max(1, rate // 10)
            start = time.monotonic()
            try:
                for sent in range(0, len(body), chunk):
                    delay = start + sent / rate - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    self.wfile.write(body[sent:sent + chunk])
                    self.wfile.flush()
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
            self.send_file(self.path)


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[4]) if len(sys.argv) > 4 else 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
