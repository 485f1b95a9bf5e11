#!/usr/bin/env python3
"""A loopback host that sends text when the test asks for it.

Listens on 127.0.0.1 on a port the system chooses (written to --port-file),
takes one connection, sends --greet, then each time the file --trigger
appears sends its bytes and removes it. Everything received is appended to
--record. No telnet negotiation, no programs run.
"""

import argparse
import os
import select
import signal
import socket
import sys
import time

stopping = False


def on_term(_signum, _frame):
    global stopping
    stopping = True


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port-file", required=True)
    p.add_argument("--greet", default="")
    p.add_argument("--trigger", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--echo", action="store_true")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, on_term)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{listener.getsockname()[1]}\n")
    os.replace(tmp, args.port_file)

    conn = None
    while not stopping and conn is None:
        readable, _, _ = select.select([listener], [], [], 0.1)
        if readable:
            conn, _ = listener.accept()
    listener.close()
    if conn is None:
        return 0
    with open(args.record, "ab") as record:
        if args.greet:
            conn.sendall(args.greet.encode().decode("unicode_escape").encode("latin-1"))
        while not stopping:
            if os.path.exists(args.trigger):
                with open(args.trigger, "rb") as f:
                    data = f.read()
                os.remove(args.trigger)
                conn.sendall(data)
            readable, _, _ = select.select([conn], [], [], 0.05)
            if not readable:
                continue
            try:
                data = conn.recv(4096)
            except OSError:
                break
            if not data:
                break
            record.write(data)
            record.flush()
            if args.echo:
                conn.sendall(data)
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
