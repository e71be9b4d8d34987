#!/usr/bin/env python3
"""Small local servers for the HTTP tests of the managed tools.

    test_servers.py http [--cert CERT --key KEY]
    test_servers.py connect-proxy --log FILE     (logs a Basic Proxy-Authorization as "AUTH user:password")
    test_servers.py socks5-proxy --log FILE
    test_servers.py fixed --status N --body TEXT --log FILE
    test_servers.py files --root DIR --log FILE

"files" serves the files under DIR by path and logs each path asked for.
Three prefixes change how a file is sent: /cut/PATH announces the whole
length and stops half-way, /badlength/PATH sends a Content-Length that is
not a number (and delimits the body by closing), and /loop redirects to
itself for ever.

Each listens on 127.0.0.1 at a free port, prints "PORT <n>" on standard
output, and serves until its standard input closes (the test that started it
has gone) or 120 seconds pass, so no server outlives a test run.
"""
import argparse
import base64
import hashlib
import http.server
import os
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading

ASSET = bytes(range(256)) * 4096 + b"tail"  # 1 MiB + 4 bytes
ASSET_SHA256 = hashlib.sha256(ASSET).hexdigest()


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

    def send_body(self, status, body, content_type="application/octet-stream", length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("X-Seen-User-Agent", self.headers.get("User-Agent", ""))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if self.server.root is not None:
            self.serve_file(path)
            return
        if self.server.fixed is not None:
            # One answer for every path (a package index, say); paths logged.
            log_line(self.server.log, path)
            self.send_body(self.server.fixed[0], self.server.fixed[1], "application/json")
            return
        if path == "/json":
            body = b'{"info":{"version":"1.2.0"},"user_agent":"%s"}' % self.headers.get("User-Agent", "").encode()
            self.send_body(200, body, "application/json")
        elif path == "/not-json":
            self.send_body(200, b"<html>not json</html>", "text/html")
        elif path == "/missing":
            self.send_body(404, b"nothing here", "text/plain")
        elif path == "/asset":
            self.send_body(200, ASSET)
        elif path == "/empty":
            self.send_body(200, b"")
        elif path == "/short":
            # Announces more than it sends, then closes the connection.
            self.send_body(200, b"0123456789", length=100)
            self.close_connection = True
        elif path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            self.send_response(302)
            self.send_header("Location", "/json" if n == 0 else "/redirect/%d" % (n - 1))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/to-file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_body(404, b"unknown", "text/plain")


    def serve_file(self, path):
        log_line(self.server.log, path)
        if path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        how = "whole"
        for prefix in ("/cut/", "/badlength/"):
            if path.startswith(prefix):
                how, path = prefix.strip("/"), path[len(prefix) - 1:]
        local = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if not local.startswith(os.path.realpath(self.server.root) + os.sep) or not os.path.isfile(local):
            self.send_body(404, b"unknown", "text/plain")
            return
        with open(local, "rb") as f:
            body = f.read()
        if how == "whole":
            self.send_body(200, body)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)) if how == "cut" else "unknown")
        self.end_headers()
        self.wfile.write(body[: len(body) // 2] if how == "cut" else body)
        self.wfile.flush()
        self.close_connection = True


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def pipe_both(a, b):
    sockets = [a, b]
    try:
        while True:
            readable, _, _ = select.select(sockets, [], [], 30)
            if not readable:
                return
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    finally:
        a.close()
        b.close()


def log_line(path, text):
    with open(path, "a") as f:
        f.write(text + "\n")


class ConnectProxy(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode("latin-1").strip()
        credentials = None
        while True:
            header = self.rfile.readline()
            if header in (b"\r\n", b"\n", b""):
                break
            name, _, value = header.decode("latin-1").partition(":")
            if name.strip().lower() == "proxy-authorization":
                scheme, _, token = value.strip().partition(" ")
                if scheme.lower() == "basic":
                    credentials = base64.b64decode(token).decode("latin-1")
        method, target, _ = line.split(" ", 2)
        log_line(self.server.log, "%s %s" % (method, target))
        if credentials is not None:
            log_line(self.server.log, "AUTH %s" % credentials)
        if method != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = target.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)), timeout=10)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        pipe_both(self.connection, upstream)


class Socks5Proxy(socketserver.StreamRequestHandler):
    def handle(self):
        conn = self.connection
        version, count = struct.unpack("!BB", conn.recv(2))
        conn.recv(count)
        conn.sendall(b"\x05\x00")
        _, cmd, _, atyp = struct.unpack("!BBBB", conn.recv(4))
        if atyp == 1:
            host = socket.inet_ntoa(conn.recv(4))
        elif atyp == 3:
            host = conn.recv(conn.recv(1)[0]).decode()
        else:
            return
        port = struct.unpack("!H", conn.recv(2))[0]
        log_line(self.server.log, "SOCKS5 %s:%d" % (host, port))
        upstream = socket.create_connection((host, port), timeout=10)
        conn.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack("!H", 0))
        pipe_both(conn, upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["http", "fixed", "files", "connect-proxy", "socks5-proxy"])
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--body", default="")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--root")
    args = parser.parse_args()

    if args.mode in ("http", "fixed", "files"):
        server = ThreadingServer(("127.0.0.1", 0), Handler)
        server.fixed = (args.status, args.body.encode()) if args.mode == "fixed" else None
        server.root = args.root if args.mode == "files" else None
        server.log = args.log
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
    else:
        handler = ConnectProxy if args.mode == "connect-proxy" else Socks5Proxy
        server = ThreadingServer(("127.0.0.1", 0), handler)
        server.log = args.log
    exit_with_parent()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
