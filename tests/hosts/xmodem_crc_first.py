#!/usr/bin/env python3
"""An XMODEM receiver on standard input and output that first asks for the
CRC form: it sends "C" --c-count times, --interval seconds apart, then falls
back to NAK and takes checksum blocks, writing them to --out. It checks each
block's number, complement and checksum, ACKs good blocks (a repeat of the
last one without writing it), NAKs bad ones, ACKs the EOT and exits 0; it
exits 1 after 10 failures in a row.
"""

import argparse
import os
import select
import sys
import time

SOH, EOT, ACK, NAK = 0x01, 0x04, 0x06, 0x15


class Line:
    def __init__(self):
        self.pending = bytearray()

    def read(self, n, timeout):
        limit = time.monotonic() + timeout
        while len(self.pending) < n:
            left = limit - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([0], [], [], left)
            if r:
                data = os.read(0, 4096)
                if not data:
                    sys.exit(2)
                self.pending += data
        out = bytes(self.pending[:n])
        del self.pending[:n]
        return out

    def drain(self, quiet):
        while self.read(1, quiet) is not None:
            pass


def send(b):
    os.write(1, bytes([b]))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--c-count", type=int, default=3)
    ap.add_argument("--interval", type=float, default=3.0)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    line = Line()
    first = None
    for _ in range(a.c_count):
        os.write(1, b"C")
        first = line.read(1, a.interval)
        if first is not None:
            break
    if first is not None:
        sys.stderr.write("sender answered the CRC request\n")
        sys.exit(3)
    expected = 1
    failures = 0
    out = open(a.out, "wb")
    send(NAK)
    while failures < 10:
        head = line.read(1, 10)
        if head is not None and head[0] == EOT:
            send(ACK)
            out.close()
            sys.exit(0)
        if head is None or head[0] != SOH:
            failures += 1
            line.drain(1)
            send(NAK)
            continue
        rest = line.read(131, 2)
        if rest is None or rest[0] + rest[1] != 255 or sum(rest[2:130]) % 256 != rest[130]:
            failures += 1
            line.drain(1)
            send(NAK)
            continue
        if rest[0] == expected & 0xFF:
            out.write(rest[2:130])
            expected += 1
        elif rest[0] != (expected - 1) & 0xFF:
            failures += 1
            send(NAK)
            continue
        failures = 0
        send(ACK)
    sys.exit(1)


if __name__ == "__main__":
    main()
