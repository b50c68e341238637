#!/usr/bin/env python3
"""Serves one folder over HTTP on 127.0.0.1 for the Application tab tests.

usage: feedserver.py <folder> <port file>
Binds a free port, writes its number to <port file> and serves until killed,
or for at most ten minutes so that a crashed test leaves nothing behind.
"""
import functools
import http.server
import os
import sys
import threading


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.HTTPServer(("127.0.0.1", 0), handler)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, port_file)
    threading.Timer(600, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
