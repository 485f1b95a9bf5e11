#!/usr/bin/env python3
"""A pty pair with a host program behind it, and faults on the way.

The relay makes a pty for dorvik (its slave is linked at --link) and runs the
host command on a second pty as that program's controlling terminal, both
raw. Bytes are copied between the two masters; on the way they can be dropped
(one in every N, counted per direction), delayed, or held back for a while
(a stalled line). SIGUSR1 sends --inject (hex) toward the host, as if typed
on the terminal. The relay ends when the host program has ended and its
output is copied, and exits with the program's status.
"""

import argparse
import errno
import os
import select
import signal
import sys
import time

from ptys import publish_line, raw_pty, spawn_host


class Direction:
    def __init__(self, name, drop_every, delay, stall_after, stall_seconds):
        self.name = name
        self.drop_every = drop_every
        self.delay = delay
        self.stall_after = stall_after
        self.stall_seconds = stall_seconds
        self.count = 0
        self.dropped = 0
        self.pending = bytearray()
        self.release_at = 0.0
        self.stalled = False

    def take(self, data, now):
        for b in data:
            self.count += 1
            if self.drop_every and self.count % self.drop_every == 0:
                self.dropped += 1
                continue
            self.pending.append(b)
        if self.stall_after and not self.stalled and self.count >= self.stall_after:
            self.stalled = True
            self.release_at = max(self.release_at, now + self.stall_seconds)
        if self.delay:
            self.release_at = max(self.release_at, now + self.delay)

    def ready(self, now):
        return bool(self.pending) and now >= self.release_at


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True)
    ap.add_argument("--dir", default=".")
    ap.add_argument("--drop-every", type=int, default=0, help="drop every Nth byte (0: none)")
    ap.add_argument("--drop-to", choices=["host", "dorvik", "both"], default="both")
    ap.add_argument("--delay-ms", type=int, default=0)
    ap.add_argument("--stall-after", type=int, default=0, help="bytes toward dorvik before a stall")
    ap.add_argument("--stall-seconds", type=float, default=0)
    ap.add_argument("--inject", default="030303")
    ap.add_argument("--pid-file")
    ap.add_argument("--trace", help="append every forwarded chunk here")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    if a.command and a.command[0] == "--":
        a.command = a.command[1:]

    outer, outer_slave = raw_pty()
    publish_line(a.link, outer_slave)

    inner, inner_slave = raw_pty()
    pid = spawn_host(a.command, inner_slave, (outer, outer_slave, inner), a.dir, default_sigint=True)
    os.close(inner_slave)
    if a.pid_file:
        with open(a.pid_file, "w") as f:
            f.write(str(os.getpid()))

    trace = open(a.trace, "a") if a.trace else None
    inject = bytes.fromhex(a.inject)
    to_inject = bytearray()

    def on_usr1(_s, _f):
        to_inject.extend(inject)

    signal.signal(signal.SIGUSR1, on_usr1)
    signal.signal(signal.SIGTERM, lambda _s, _f: sys.exit(3))

    drop_host = a.drop_every if a.drop_to in ("host", "both") else 0
    drop_dorvik = a.drop_every if a.drop_to in ("dorvik", "both") else 0
    delay = a.delay_ms / 1000.0
    to_host = Direction("to-host", drop_host, delay, 0, 0)
    to_dorvik = Direction("to-dorvik", drop_dorvik, delay, a.stall_after, a.stall_seconds)

    status = None
    host_open = True
    while True:
        now = time.monotonic()
        if to_inject:
            os.write(inner, bytes(to_inject))
            to_inject.clear()
        for d, fd in ((to_host, inner), (to_dorvik, outer)):
            if d.ready(now):
                if trace:
                    trace.write("%.3f %s %r\n" % (now, d.name, bytes(d.pending)))
                    trace.flush()
                os.write(fd, bytes(d.pending))
                d.pending.clear()
        if status is None:
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(st)
        if not host_open and status is not None and not to_dorvik.pending:
            break
        fds = [outer] + ([inner] if host_open else [])
        wait = 0.02
        for d in (to_host, to_dorvik):
            if d.pending:
                wait = min(wait, max(0.0, d.release_at - now))
        try:
            r, _, _ = select.select(fds, [], [], wait)
        except InterruptedError:
            continue
        now = time.monotonic()
        if outer in r:
            try:
                to_host.take(os.read(outer, 4096), now)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
        if inner in r:
            try:
                data = os.read(inner, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                data = b""
            if data:
                to_dorvik.take(data, now)
            else:
                host_open = False
    # Let dorvik read the last bytes before its line goes away.
    time.sleep(2)
    sys.stderr.write("relay: dropped %d to host, %d to dorvik\n" % (to_host.dropped, to_dorvik.dropped))
    try:
        os.unlink(a.link)
    except FileNotFoundError:
        pass
    sys.exit(status if status is not None else 3)


if __name__ == "__main__":
    main()
