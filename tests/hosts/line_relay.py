#!/usr/bin/env python3
"""A slow line with a delay between two ptys, for measuring transfers.

The relay makes a raw pty whose slave is linked at --link (dorvik's side, or a
local C-Kermit's) and, on the other end, either runs the host command on a
second pty as its controlling terminal or publishes a second pty at
--link-b. Bytes are copied between the two masters as a serial line would
carry them: each direction sends at most --bps bit/s (--bits per byte, 10 for
8N1) and every byte arrives --delay-ms after it left; with --drop a seeded share of
the bytes is lost on the way (each still takes its time on the line). A
direction holds at
most --buffer bytes not yet sent (more stays unread in the pty, so a sender
that writes ahead is held back as by a device's buffer).

The relay ends when the host program has ended and its output is delivered
(with --link-b: at SIGTERM or when both sides have been opened and closed),
writes "DIR bytes=N seconds=S" lines to --report, and exits with the host's
status.
"""

import argparse
import collections
import errno
import os
import random
import select
import signal
import sys
import time

from ptys import publish_line, raw_pty, spawn_host, unpublish_line


class Direction:
    """One direction of the line: bytes leave one at a time at the line's
    rate and are delivered after the delay."""

    def __init__(self, name, byte_time, delay, buffer, drop=0.0, rng=None):
        self.name = name
        self.drop = drop
        self.rng = rng
        self.dropped = 0
        self.byte_time = byte_time
        self.delay = delay
        self.buffer = buffer
        self.line_free = 0.0
        self.segments = collections.deque()  # (delivery time, bytes)
        self.queued = 0
        self.bytes = 0
        self.first = None
        self.last = None

    def room(self):
        return max(0, self.buffer - self.queued)

    def take(self, data, now):
        if not data:
            return
        self.bytes += len(data)
        if self.first is None:
            self.first = now
        start = max(self.line_free, now)
        # Pieces of 16 bytes keep the delivery close to a byte's pace.
        for i in range(0, len(data), 16):
            piece = data[i:i + 16]
            start += len(piece) * self.byte_time
            if self.drop:
                kept = bytes(b for b in piece if self.rng.random() >= self.drop)
                self.dropped += len(piece) - len(kept)
                piece = kept
            if piece:
                self.segments.append((start + self.delay, piece))
                self.queued += len(piece)
        self.line_free = start

    def due(self, now):
        out = bytearray()
        while self.segments and self.segments[0][0] <= now:
            _, piece = self.segments.popleft()
            out += piece
        return bytes(out)

    def unsent(self, out):
        """Bytes the other side could not take yet go back at the head."""
        if out:
            self.segments.appendleft((0.0, out))

    def delivered(self, n, now):
        self.queued -= n
        if n:
            self.last = now

    def next_time(self):
        return self.segments[0][0] if self.segments else None


def read_some(fd, n):
    try:
        return os.read(fd, n)
    except BlockingIOError:
        return None
    except OSError as e:
        if e.errno == errno.EIO:
            return b""
        raise


def write_some(fd, data):
    try:
        return os.write(fd, data)
    except BlockingIOError:
        return 0
    except OSError as e:
        if e.errno == errno.EIO:
            return len(data)
        raise


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True)
    ap.add_argument("--link-b", help="a second published pty instead of a host command")
    ap.add_argument("--dir", default=".")
    ap.add_argument("--bps", type=int, default=115200)
    ap.add_argument("--bits", type=int, default=10, help="bits on the line per byte")
    ap.add_argument("--delay-ms", type=float, default=20.0)
    ap.add_argument("--buffer", type=int, default=4096)
    ap.add_argument("--pid-file")
    ap.add_argument("--report")
    ap.add_argument("--trace", help="append every delivered chunk here")
    ap.add_argument("--drop", type=float, default=0.0, help="rate of bytes lost, each direction")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    if a.command and a.command[0] == "--":
        a.command = a.command[1:]
    if not a.link_b and not a.command:
        ap.error("a host command or --link-b is needed")

    outer, outer_slave = raw_pty()
    publish_line(a.link, outer_slave)
    inner, inner_slave = raw_pty()
    pid = None
    if a.link_b:
        publish_line(a.link_b, inner_slave)
    else:
        pid = spawn_host(a.command, inner_slave, (outer, outer_slave, inner), a.dir)
        os.close(inner_slave)
    for fd in (outer, inner):
        os.set_blocking(fd, False)
    if a.pid_file:
        with open(a.pid_file, "w") as f:
            f.write(str(os.getpid()))

    stop = []
    signal.signal(signal.SIGTERM, lambda _s, _f: stop.append(1))

    byte_time = a.bits / float(a.bps)
    delay = a.delay_ms / 1000.0
    to_b = Direction("to-host", byte_time, delay, a.buffer, a.drop, random.Random(a.seed * 2 + 1))  # outer -> inner
    to_a = Direction("to-dorvik", byte_time, delay, a.buffer, a.drop, random.Random(a.seed * 2 + 2))  # inner -> outer
    trace = open(a.trace, "a") if a.trace else None
    status = None
    host_open = True
    while not stop:
        now = time.monotonic()
        for d, fd in ((to_b, inner), (to_a, outer)):
            out = d.due(now)
            if out:
                if trace:
                    trace.write("%.3f %s %r\n" % (now, d.name, out))
                n = write_some(fd, out)
                d.delivered(n, now)
                d.unsent(out[n:])
        if pid is not None and status is None:
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(st)
        if pid is not None and not host_open and status is not None and not to_a.segments:
            break
        readers = []
        if to_b.room():
            readers.append(outer)
        if host_open and to_a.room():
            readers.append(inner)
        wait = 0.05
        for d in (to_b, to_a):
            t = d.next_time()
            if t is not None:
                wait = min(wait, max(0.0005, t - now))
        writers = [fd for d, fd in ((to_b, inner), (to_a, outer))
                   if d.segments and d.segments[0][0] == 0.0]
        try:
            r, _, _ = select.select(readers, writers, [], wait)
        except InterruptedError:
            continue
        now = time.monotonic()
        if outer in r:
            data = read_some(outer, to_b.room())
            if data:
                to_b.take(data, now)
        if inner in r:
            data = read_some(inner, to_a.room())
            if data:
                to_a.take(data, now)
            elif data == b"" and pid is not None:
                host_open = False
            elif data == b"":
                # An unopened or closed second pty reads EIO; wait a little.
                time.sleep(0.005)
    if a.report:
        with open(a.report, "w") as f:
            for d in (to_b, to_a):
                span = (d.last - d.first) if d.first is not None and d.last is not None else 0.0
                lost = " dropped=%d" % d.dropped if a.drop else ""
                f.write("%s bytes=%d seconds=%.3f%s\n" % (d.name, d.bytes, span, lost))
    time.sleep(1)
    unpublish_line(a.link)
    if a.link_b:
        unpublish_line(a.link_b)
    sys.exit(status if status is not None else 0)


if __name__ == "__main__":
    main()
