#!/usr/bin/env python3
"""A serial line between dorvik and a host XMODEM program, with faults.

The relay makes a raw pty for dorvik (its slave is linked at --link) and runs
the host command in --dir, either over a socketpair (the default: no tty, so
no tty flushes on the host side) or, with --host-pty, on a raw pty that is its
controlling terminal. Bytes are copied between the two; in the direction
--to they can be corrupted (one in every --corrupt-every bytes has its low
bit flipped) or dropped (one in every --drop-every bytes), counted per
direction from the first byte. With --start-on-signal the command starts at
SIGUSR1 (or after 60 s). The relay ends when the command has ended and its
output is copied, and exits with the command's status. Counts of what it did
are written to --report.
"""

import argparse
import fcntl
import os
import select
import signal
import socket
import sys
import termios
import time

from ptys import publish_line, raw_pty


class Faults:
    def __init__(self, corrupt_every, drop_every):
        self.corrupt_every = corrupt_every
        self.drop_every = drop_every
        self.count = 0
        self.corrupted = 0
        self.dropped = 0

    def apply(self, data):
        out = bytearray()
        for b in data:
            self.count += 1
            if self.drop_every and self.count % self.drop_every == 0:
                self.dropped += 1
                continue
            if self.corrupt_every and self.count % self.corrupt_every == 0:
                self.corrupted += 1
                b ^= 0x01
            out.append(b)
        return bytes(out)


def write_all(fd, data):
    while data:
        try:
            n = os.write(fd, data)
        except BlockingIOError:
            select.select([], [fd], [], 1.0)
            continue
        data = data[n:]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--link", required=True)
    ap.add_argument("--dir", default=".")
    ap.add_argument("--host-pty", action="store_true")
    ap.add_argument("--to", choices=["dorvik", "host"], default="dorvik")
    ap.add_argument("--corrupt-every", type=int, default=0)
    ap.add_argument("--drop-every", type=int, default=0)
    ap.add_argument("--start-on-signal", action="store_true",
                    help="start the command at SIGUSR1")
    ap.add_argument("--report")
    ap.add_argument("--log", help="append each chunk copied, in hex, with its time")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    command = a.command[1:] if a.command and a.command[0] == "--" else a.command
    if not command:
        ap.error("no host command")

    stopping = []
    started = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))

    near, near_slave = raw_pty()
    publish_line(a.link, near_slave)

    if a.start_on_signal:
        # The test sends SIGUSR1 once dorvik shows the prompt it wants.
        signal.signal(signal.SIGUSR1, lambda *_: started.append(1))
        limit = time.monotonic() + 60
        while not started and not stopping and time.monotonic() < limit:
            time.sleep(0.05)

    if a.host_pty:
        far, far_slave = raw_pty()
        child_end = far_slave
    else:
        far_sock, child_sock = socket.socketpair()
        far = far_sock.fileno()
        child_end = child_sock.fileno()
    pid = os.fork()
    if pid == 0:
        os.chdir(a.dir)
        if a.host_pty:
            os.setsid()
            fcntl.ioctl(child_end, termios.TIOCSCTTY, 0)
        os.dup2(child_end, 0)
        os.dup2(child_end, 1)
        os.execvp(command[0], command)
    os.close(child_end)
    os.set_blocking(near, False)
    os.set_blocking(far, False)

    log = open(a.log, "a") if a.log else None
    start = time.monotonic()

    def note(direction, data):
        if log:
            log.write(f"{time.monotonic() - start:9.3f} {direction} {len(data):5d} {data[:40].hex()}\n")
            log.flush()

    to_host = Faults(a.corrupt_every, a.drop_every) if a.to == "host" else Faults(0, 0)
    to_dorvik = Faults(a.corrupt_every, a.drop_every) if a.to == "dorvik" else Faults(0, 0)
    status = None
    while not stopping:
        if status is None:
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(st)
        readable, _, _ = select.select([near, far], [], [], 0.2)
        if near in readable:
            try:
                data = os.read(near, 4096)
            except OSError:
                data = b""
            if data:
                note(">host", data)
                write_all(far, to_host.apply(data))
        if far in readable:
            try:
                data = os.read(far, 4096)
            except OSError:
                data = b""
            if data:
                note("<host", data)
                write_all(near, to_dorvik.apply(data))
            else:
                # The host's end is closed: its output is all copied.
                if status is None:
                    _, st = os.waitpid(pid, 0)
                    status = os.waitstatus_to_exitcode(st)
                break
        elif status is not None and not readable:
            break
    if status is None:
        os.kill(pid, signal.SIGTERM)
        _, st = os.waitpid(pid, 0)
        status = os.waitstatus_to_exitcode(st)
    if a.report:
        with open(a.report, "w") as f:
            for name, d in (("to_host", to_host), ("to_dorvik", to_dorvik)):
                f.write(f"{name} bytes={d.count} corrupted={d.corrupted} dropped={d.dropped}\n")
    time.sleep(0.2)
    os.close(near)
    os.close(near_slave)
    os.unlink(a.link)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
