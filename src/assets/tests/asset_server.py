#!/usr/bin/env python3
"""A local HTTP server for the remote citation asset tests.

    asset_server.py --root DIR --log FILE

Listens on 127.0.0.1 at a free port, prints "PORT <n>", and serves until its
standard input closes or 120 seconds pass:

  /files/NAME     the file DIR/NAME, with an ETag (from its content) and a
                  Last-Modified (from its modification time); a matching
                  If-None-Match gets 304. DIR/NAME.type, when present, holds
                  the Content-Type; without it none is sent.
  /sized/N        N bytes of "x".
  /redirect?to=U  302 to U.

Every request is logged to FILE as one line: path, If-None-Match,
If-Modified-Since and User-Agent, tab-separated ("-" for a missing header).
"""
import argparse
import email.utils
import hashlib
import http.server
import os
import socketserver
import sys
import threading
import urllib.parse


def exit_with_parent():
    def watch():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    threading.Timer(120, lambda: os._exit(0)).start()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_request_line(self):
        fields = [self.path] + [self.headers.get(h, "-") for h in ("If-None-Match", "If-Modified-Since", "User-Agent")]
        with open(self.server.log, "a") as f:
            f.write("\t".join(fields) + "\n")

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.log_request_line()
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/files/"):
            path = os.path.join(self.server.root, url.path[len("/files/"):])
            if not os.path.isfile(path):
                return self.send(404, b"not found")
            with open(path, "rb") as f:
                body = f.read()
            etag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
            modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
            headers = [("ETag", etag), ("Last-Modified", modified)]
            if os.path.isfile(path + ".type"):
                with open(path + ".type") as f:
                    headers.append(("Content-Type", f.read().strip()))
            if self.headers.get("If-None-Match") == etag:
                return self.send(304, b"", headers)
            return self.send(200, body, headers)
        if url.path.startswith("/sized/"):
            return self.send(200, b"x" * int(url.path[len("/sized/"):]))
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query)["to"][0]
            return self.send(302, b"", [("Location", target)])
        self.send(404, b"unknown route")


class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):
        # HTTPServer would look up the host's full name here, which can take
        # seconds on a machine without a name server.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.log = args.log
    exit_with_parent()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
