#!/usr/bin/env python3
"""A stand-in for the package index: answers every GET with one fixed reply.

    index_server.py STATUS BODY

Listens on 127.0.0.1 at a free port, prints "PORT <n>" and then serves until
its standard input closes or 60 seconds pass. Each request path is printed on
standard error.
"""
import http.server
import os
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        sys.stderr.write(self.path + "\n")
        sys.stderr.flush()
        body = self.server.body
        self.send_response(self.server.status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.status = int(sys.argv[1])
    server.body = sys.argv[2].encode()
    print("PORT %d" % server.server_address[1], flush=True)

    def watch():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    threading.Timer(60, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
