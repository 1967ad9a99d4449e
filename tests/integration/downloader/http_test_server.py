#!/usr/bin/env python3
"""A small HTTP server for download tests, on a free loopback port.

Prints "PORT <n>" on stdout once it listens. Every request path is appended to the log file
before the answer goes out, so a test can tell whether the network was used at all.

  /status/<code>/...     answers <code> with a short HTML body
  /redirect/<path>       302 to /<path>
  /redirect-to?<url>     302 to the given URL as it is
  /stall/...             sends nothing until the client gives up
  /trickle/...           announces 120 bytes and sends one every 500 ms
  /truncated/...         announces more bytes than it sends, then closes
  anything else          the file of that path under --root (query ignored), else 404
"""
import argparse
import http.server
import os
import sys
import threading
import time
import urllib.parse


def make_handler(root, log_path, log_lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self):
            with log_lock, open(log_path, "a", encoding="utf-8") as log:
                log.write(self.path + "\n")

        def answer(self, code, body, headers=()):
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.record()
            parsed = urllib.parse.urlsplit(self.path)
            path = parsed.path
            if path.startswith("/status/"):
                code = int(path.split("/")[2])
                self.answer(code, b"<html><body>status %d</body></html>" % code)
            elif path.startswith("/redirect/"):
                self.answer(302, b"", [("Location", "/" + path[len("/redirect/"):])])
            elif path == "/redirect-to":
                self.answer(302, b"", [("Location", urllib.parse.unquote(parsed.query))])
            elif path.startswith("/stall/"):
                time.sleep(120)
            elif path.startswith("/trickle/"):
                self.send_response(200)
                self.send_header("Content-Length", "120")
                self.end_headers()
                for _ in range(120):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.5)
            elif path.startswith("/truncated/"):
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.write(b"PK\x03\x04 only the start")
                self.wfile.flush()
                self.close_connection = True
            else:
                local = os.path.join(root, urllib.parse.unquote(path).lstrip("/"))
                if os.path.commonpath([os.path.realpath(local), os.path.realpath(root)]) != os.path.realpath(root) \
                        or not os.path.isfile(local):
                    self.answer(404, b"<html><body>not found</body></html>")
                    return
                with open(local, "rb") as f:
                    self.answer(200, f.read(), [("Content-Type", "application/octet-stream")])

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, args.log, threading.Lock()))
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
