#!/usr/bin/env python3
"""Loopback HTTP server for the download tests.

Serves the files of a folder on 127.0.0.1 at a free port, which it prints as the first line
of its output. /slow answers only after 20 seconds, /late after 3; /drip sends 40 small pieces 50 ms apart; anything
missing is a 404. Every
request path is appended to requests.log in the folder.
"""
import http.server
import os
import sys
import time
import urllib.parse

root = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/slow"):
            time.sleep(20)
        if self.path.startswith("/late"):
            time.sleep(3)
        if self.path.startswith("/drip"):
            self.send_response(200)
            self.send_header("Content-Length", str(40 * 1024))
            self.end_headers()
            try:
                for _ in range(40):
                    self.wfile.write(b"d" * 1024)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        name = os.path.join(root, urllib.parse.unquote(self.path.lstrip("/").split("?")[0]))
        if not os.path.isfile(name):
            self.send_error(404)
            return
        with open(name, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
