#!/usr/bin/env python3
"""A faulty line between dorvik and a host program, with seeded faults.

The relay makes a pty for dorvik (its slave is linked at --link) and runs the
host command on a second pty as that program's controlling terminal, both
raw, and copies bytes between the two masters. On the way, each byte can be
dropped, duplicated or replaced by another at a seeded rate; chunks can be
delayed (with jitter); the line can stall for some seconds after a number of
bytes, or be cut after a number of bytes either way (nothing passes any more
and the host program is killed).
The same seed gives the same faults for the same byte stream.

With --host-socket the host program talks over a socketpair instead of a pty
(lrzsz on a pty flushes its input after each ACK and loses its own last ACK).
With --start-on-signal the host command starts at SIGUSR1 (when the test has
brought dorvik to its prompt). The relay ends when the host has ended and its
output is copied (after a cut: when it is terminated), writes what it did to
--report as "DIR bytes=N dropped=N duplicated=N corrupted=N" lines and a
"line seconds=S" line (from the first byte either way, or the first
--time-from byte, to the last byte passed on: a timed transfer measured
without the test's polling), and exits with the host's status. --trace FILE
writes every chunk as it came and as it went on, one line each: a tag (d: read
from dorvik, h: written to the host, k: read from the host, v: written to
dorvik), the time and the bytes in hex.
"""

import argparse
import errno
import os
import random
import select
import signal
import socket
import sys
import time

from ptys import publish_line, raw_pty, spawn_host, unpublish_line


class Direction:
    """Faults of one direction; bytes wait in `pending` until released."""

    def __init__(self, name, rng, a, faulty):
        self.name = name
        self.rng = rng
        self.drop = a.drop if faulty else 0.0
        self.dup = a.dup if faulty else 0.0
        self.corrupt = a.corrupt if faulty else 0.0
        self.delay = (a.delay_ms / 1000.0) if faulty else 0.0
        self.jitter = (a.jitter_ms / 1000.0) if faulty else 0.0
        self.stall_at = a.stall_at if faulty else 0
        self.stall_seconds = a.stall_seconds
        self.bytes = self.dropped = self.duplicated = self.corrupted = 0
        self.pending = []  # (release time, bytes)
        self.first = self.last = None  # when the first byte came, the last went
        self.time_from = a.time_from
        self.stalled = False
        self.held_until = 0.0

    def take(self, data, now):
        out = bytearray()
        if self.first is None and data and (self.time_from is None or self.time_from in data):
            self.first = now
        for b in data:
            self.bytes += 1
            r = self.rng.random()
            if r < self.drop:
                self.dropped += 1
                continue
            r -= self.drop
            if r < self.corrupt:
                self.corrupted += 1
                b = (b + self.rng.randrange(1, 256)) & 0xFF
            elif r - self.corrupt < self.dup:
                self.duplicated += 1
                out.append(b)
            out.append(b)
        if self.stall_at and not self.stalled and self.bytes >= self.stall_at:
            self.stalled = True
            self.held_until = now + self.stall_seconds
        if out:
            at = max(now + self.delay + self.rng.random() * self.jitter, self.held_until)
            # Bytes keep their order even when a later chunk has less jitter.
            if self.pending:
                at = max(at, self.pending[-1][0])
            self.pending.append((at, bytes(out)))

    def due(self, now):
        out = bytearray()
        while self.pending and self.pending[0][0] <= now and now >= self.held_until:
            out += self.pending.pop(0)[1]
        return bytes(out)

    def report(self):
        return "%s bytes=%d dropped=%d duplicated=%d corrupted=%d" % (
            self.name, self.bytes, self.dropped, self.duplicated, self.corrupted)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True, help="symlink made to dorvik's end of the line")
    ap.add_argument("--dir", default=".", help="the host program's working directory")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--drop", type=float, default=0.0, help="rate of bytes lost")
    ap.add_argument("--dup", type=float, default=0.0, help="rate of bytes sent twice")
    ap.add_argument("--corrupt", type=float, default=0.0, help="rate of bytes replaced")
    ap.add_argument("--delay-ms", type=float, default=0.0)
    ap.add_argument("--jitter-ms", type=float, default=0.0)
    ap.add_argument("--stall-at", type=int, default=0, help="bytes of a direction before its stall")
    ap.add_argument("--stall-seconds", type=float, default=0.0)
    ap.add_argument("--cut-at", type=int, default=0, help="bytes (both ways) before the line is cut")
    ap.add_argument("--to", choices=["host", "dorvik", "both"], default="both", help="faulty directions")
    ap.add_argument("--start-on-signal", action="store_true")
    ap.add_argument("--time-from", type=int, help="the byte value that starts the line time")
    ap.add_argument("--host-socket", action="store_true", help="no tty for the host program")
    ap.add_argument("--report")
    ap.add_argument("--trace")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    if a.command and a.command[0] == "--":
        a.command = a.command[1:]

    trace_file = open(a.trace, "w") if a.trace else None

    def trace(tag, data, now):
        if trace_file and data:
            trace_file.write("%s %.6f %s\n" % (tag, now, data.hex()))

    outer, outer_slave = raw_pty()
    publish_line(a.link, outer_slave)

    if a.start_on_signal:
        go = []
        signal.signal(signal.SIGUSR1, lambda _s, _f: go.append(1))
        deadline = time.monotonic() + 120
        while not go and time.monotonic() < deadline:
            # Whatever dorvik sends before the host runs goes nowhere.
            r, _, _ = select.select([outer], [], [], 0.05)
            if outer in r:
                os.read(outer, 4096)

    if a.host_socket:
        far, near = socket.socketpair()
        inner, inner_slave = far.detach(), near.detach()
    else:
        inner, inner_slave = raw_pty()
    pid = spawn_host(a.command, inner_slave, (outer, outer_slave, inner), a.dir,
                     controlling=not a.host_socket)
    os.close(inner_slave)

    def finish(status):
        if trace_file:
            trace_file.close()
        if a.report:
            with open(a.report, "w") as f:
                f.write(to_host.report() + "\n" + to_dorvik.report() + "\n")
                f.write("cut=%d\n" % (1 if cut else 0))
                firsts = [d.first for d in (to_host, to_dorvik) if d.first is not None]
                lasts = [d.last for d in (to_host, to_dorvik) if d.last is not None]
                if firsts and lasts:
                    f.write("line seconds=%.4f\n" % (max(lasts) - min(firsts)))
        unpublish_line(a.link)
        sys.exit(status)

    stopping = []
    signal.signal(signal.SIGTERM, lambda _s, _f: stopping.append(1))

    to_host = Direction("to-host", random.Random(a.seed * 2 + 1), a, a.to in ("host", "both"))
    to_dorvik = Direction("to-dorvik", random.Random(a.seed * 2 + 2), a, a.to in ("dorvik", "both"))
    status = None
    host_open = True
    cut = False
    while not stopping:
        now = time.monotonic()
        if not cut:
            for d, fd in ((to_host, inner), (to_dorvik, outer)):
                data = d.due(now)
                if data:
                    trace("h" if d is to_host else "v", data, now)
                    try:
                        while data:
                            data = data[os.write(fd, data):]
                        d.last = time.monotonic()
                    except OSError:
                        pass
        if a.cut_at and not cut and to_dorvik.bytes + to_host.bytes >= a.cut_at:
            # A cut cable: silence both ways, the far end gone.
            cut = True
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
        if status is None:
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(st)
        if not cut and not host_open and status is not None and not to_dorvik.pending:
            break
        fds = [outer] + ([inner] if host_open else [])
        try:
            r, _, _ = select.select(fds, [], [], 0.01)
        except InterruptedError:
            continue
        now = time.monotonic()
        if outer in r:
            try:
                data = os.read(outer, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                data = b""
            if not cut:
                trace("d", data, now)
                to_host.take(data, now)
        if inner in r:
            try:
                data = os.read(inner, 4096)
            except OSError as e:
                # A pty whose program ended reads EIO; a socketpair whose
                # program was killed with bytes still unread reads ECONNRESET.
                if e.errno not in (errno.EIO, errno.ECONNRESET):
                    raise
                data = b""
            if data:
                if not cut:
                    trace("k", data, now)
                    to_dorvik.take(data, now)
            else:
                host_open = False
    if stopping and status is None:
        try:
            os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass
        os.waitpid(pid, 0)
        status = 3
    # Let dorvik read the last bytes before its line goes away.
    time.sleep(1.5)
    finish(status if status is not None else 3)


if __name__ == "__main__":
    main()
