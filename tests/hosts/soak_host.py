#!/usr/bin/env python3
"""A loopback host that floods its one client with mixed terminal output.

It listens on 127.0.0.1 on a port the system chooses (written to
--port-file), and sends --bytes of a mix of what hosts send: ASCII text,
Japanese in Shift-JIS, escape-heavy full-screen redraws with colours,
regions, line inserts and deletes and status requests, scroll floods, and
random bytes. Then it clears the screen and sends --marker, and stays
connected until it is stopped. Whatever the client sends is read and thrown
away. The number of bytes sent so far is kept in --progress-file.
"""

import argparse
import os
import random
import signal
import socket
import sys
import time

WORDS = ("terminal", "queue", "display", "kermit", "xmodem", "serial", "telnet", "region",
         "cursor", "scroll", "attribute", "buffer", "line", "host", "screen", "flush")
JAPANESE = ("日本語の表示テスト、漢字とかなの混在。", "ｶﾀｶﾅ ﾊﾝｶｸ", "端末エミュレータ「dorvik」",
            "ファイル転送（ケルミット）", "東京都千代田区", "①②③ⅠⅡⅢ　─│┌┐")


def ascii_lines(r):
    out = []
    for _ in range(40):
        out.append(" ".join(r.choice(WORDS) for _ in range(r.randrange(3, 12))) + "\r\n")
    return "".join(out).encode()


def japanese(r):
    text = "".join(r.choice(JAPANESE) + ("\r\n" if r.random() < 0.3 else "") for _ in range(60))
    return text.encode("cp932", errors="replace")


def redraw(r):
    out = bytearray(b"\x1b[H\x1b[2J")
    for _ in range(60):
        row, col = r.randrange(1, 30), r.randrange(1, 100)
        out += b"\x1b[%d;%dH\x1b[%d;%dm" % (row, col, r.randrange(0, 8), r.randrange(30, 48))
        out += r.choice(WORDS).encode()
        choice = r.randrange(10)
        if choice == 0:
            out += b"\x1b[K"
        elif choice == 1:
            out += b"\x1b[%d;%dr" % (r.randrange(1, 12), r.randrange(12, 26))
        elif choice == 2:
            out += b"\x1b[%dL" % r.randrange(1, 5)
        elif choice == 3:
            out += b"\x1b[%dM" % r.randrange(1, 5)
        elif choice == 4:
            out += b"\x1b7\x1b[1m*\x1b8"
        elif choice == 5:
            out += b"\x1b[6n\x1b[5n"
        elif choice == 6:
            out += b"\x1b[J"
    return bytes(out + b"\x1b[r\x1b[m")


def scroll(r):
    return b"".join(b"%d\r\n" % r.randrange(100000) for _ in range(200))


def noise(r):
    return bytes(r.randrange(256) for _ in range(2048))


def note(path, text):
    # Whole or not at all: the test reads it while the flood goes on.
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--bytes", type=int, default=30 * 1024 * 1024)
    ap.add_argument("--marker", default="SOAK-END-MARKER")
    ap.add_argument("--progress-file")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda _s, _f: sys.exit(0))
    r = random.Random(a.seed)

    # A pool of pieces made once; the flood draws from it, random bytes fresh.
    pool = [f(r) for f in (ascii_lines, japanese, redraw, scroll) for _ in range(16)]

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    with open(a.port_file + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(a.port_file + ".tmp", a.port_file)
    conn, _ = srv.accept()
    conn.setblocking(True)
    sent = 0
    last_note = 0
    pending = b""
    while sent < a.bytes:
        if not pending:
            pending = noise(r) if r.random() < 0.08 else r.choice(pool)
        n = conn.send(pending[: a.bytes - sent])
        sent += n
        pending = pending[n:]
        if a.progress_file and sent - last_note >= 1 << 20:
            last_note = sent
            note(a.progress_file, str(sent))
        # What dorvik answers (status reports) is read and dropped.
        conn.setblocking(False)
        try:
            while conn.recv(65536):
                pass
        except (BlockingIOError, InterruptedError):
            pass
        conn.setblocking(True)
    conn.sendall(b"\x18\x1b[m\x1b[r\x1b[H\x1b[2J" + a.marker.encode() + b"\r\n")
    if a.progress_file:
        note(a.progress_file, "%d done" % sent)
    conn.setblocking(False)
    while True:
        try:
            if conn.recv(65536) == b"":
                break
        except (BlockingIOError, InterruptedError):
            time.sleep(0.05)
        except OSError:
            break


if __name__ == "__main__":
    try:
        main()
    except OSError:
        # The client went away mid-flood: that is what some runs test.
        sys.exit(0)
