#!/usr/bin/env python3
"""A scriptable loopback telnet host for end-to-end tests and the demo.

It listens on 127.0.0.1 only, on a port the system chooses, and writes that
port to --port-file. It never runs a shell or any other program: all it does
is negotiate, send what it was told to send, echo and record.
"""

import argparse
import os
import select
import signal
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPT_ECHO, OPT_SGA, OPT_TTYPE, OPT_NAWS = 1, 3, 24, 31
TTYPE_IS, TTYPE_SEND = 0, 1

GREETING = "ようこそ、dorvik のテストホストへ。\r\n日本語の表示 ｶﾀｶﾅ テスト\r\n"

stopping = False


def on_term(_signum, _frame):
    global stopping
    stopping = True


def sjis_to_jis(s1, s2):
    a = s1 - 0x81 if s1 <= 0x9F else s1 - 0xC1
    if s2 > 0x9E:
        return 2 * a + 0x22, s2 - 0x7E
    return 2 * a + 0x21, s2 - 0x1F if s2 <= 0x7E else s2 - 0x20


def encode_jis(text, eight_bit):
    """Kanji as ESC $ B pairs; half-width katakana as SO/SI (7-bit) or as
    the raw upper-half bytes (8-bit)."""
    out = bytearray()
    kanji = kana = False
    for ch in text:
        b = ch.encode("cp932")
        if len(b) == 2:
            if kana:
                out += b"\x0f"
                kana = False
            if not kanji:
                out += b"\x1b$B"
                kanji = True
            out += bytes(sjis_to_jis(b[0], b[1]))
            continue
        if kanji:
            out += b"\x1b(B"
            kanji = False
        if 0xA1 <= b[0] <= 0xDF:
            if eight_bit:
                out += b
            else:
                if not kana:
                    out += b"\x0e"
                    kana = True
                out.append(b[0] - 0x80)
            continue
        if kana:
            out += b"\x0f"
            kana = False
        out += b
    if kanji:
        out += b"\x1b(B"
    if kana:
        out += b"\x0f"
    return bytes(out)


def encode_greeting(code):
    if code == "sjis":
        return GREETING.encode("cp932")
    if code == "euc":
        return GREETING.encode("euc_jp")
    return encode_jis(GREETING, code == "jis8")


def escape_iac(data):
    return data.replace(b"\xff", b"\xff\xff")


class Decoder:
    """Host side of telnet: separates data from commands."""

    def __init__(self):
        self.state = "data"
        self.verb = 0
        self.sub = bytearray()

    def feed(self, data):
        """Returns (data bytes, list of (verb, option), list of subnegotiations)."""
        plain = bytearray()
        options, subs = [], []
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    plain.append(b)
            elif self.state == "iac":
                if b == IAC:
                    plain.append(b)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.verb = b
                    self.state = "option"
                elif b == SB:
                    self.sub = bytearray()
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                options.append((self.verb, b))
                self.state = "data"
            elif self.state == "sub":
                if b == IAC:
                    self.state = "sub_iac"
                else:
                    self.sub.append(b)
            elif self.state == "sub_iac":
                if b == SE:
                    subs.append(bytes(self.sub))
                    self.state = "data"
                else:
                    self.sub.append(b)
                    self.state = "sub"
        return bytes(plain), options, subs


def send_all(conn, data):
    view = memoryview(data)
    while view:
        try:
            n = conn.send(view)
        except InterruptedError:
            continue
        view = view[n:]


def serve(conn, args):
    record = open(args.record, "ab") if args.record else None
    decoder = Decoder()
    asked_ttype = False
    deadline = time.monotonic() + args.close_after if args.close_after is not None else None
    try:
        if args.negotiate:
            send_all(conn, bytes([IAC, DO, OPT_TTYPE, IAC, WILL, OPT_ECHO,
                                  IAC, WILL, OPT_SGA, IAC, DO, OPT_NAWS]))
        if args.greet:
            with open(args.greet, "rb") as f:
                send_all(conn, escape_iac(f.read()))
        if args.greet_sjis:
            send_all(conn, escape_iac(encode_greeting(args.code)))
        if args.send_file:
            # Raw: the file may hold protocol bytes of its own.
            with open(args.send_file, "rb") as f:
                send_all(conn, f.read())
        while not stopping:
            timeout = 0.1
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                timeout = min(timeout, left)
            try:
                readable, _, _ = select.select([conn], [], [], timeout)
            except InterruptedError:
                continue
            if not readable:
                continue
            try:
                data = conn.recv(4096)
            except (InterruptedError, BlockingIOError):
                continue
            except OSError:
                break
            if not data:
                break
            if record:
                record.write(data)
                record.flush()
            plain, options, subs = decoder.feed(data)
            for verb, option in options:
                if verb == WILL and option == OPT_TTYPE and not asked_ttype:
                    asked_ttype = True
                    send_all(conn, bytes([IAC, SB, OPT_TTYPE, TTYPE_SEND, IAC, SE]))
            for sub in subs:
                if sub[:2] == bytes([OPT_TTYPE, TTYPE_IS]):
                    if args.verbose:
                        name = sub[2:].decode("ascii", "replace")
                        print(f"telnet_host: terminal type {name}", file=sys.stderr)
            if args.echo and plain:
                send_all(conn, escape_iac(plain))
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        if record:
            record.close()
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def write_port_file(path, port):
    # Written whole and renamed, so a reader never sees half a number.
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{port}\n")
    os.replace(tmp, path)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port-file", required=True)
    p.add_argument("--negotiate", action="store_true")
    greet = p.add_mutually_exclusive_group()
    greet.add_argument("--greet", metavar="TEXT-FILE")
    greet.add_argument("--greet-sjis", action="store_true",
                       help="a Japanese greeting in the code given by --code")
    p.add_argument("--code", choices=["sjis", "euc", "jis7", "jis8"], default="sjis")
    p.add_argument("--echo", action="store_true")
    p.add_argument("--send-file", metavar="FILE",
                   help="bytes sent as they are (a data byte 255 must be doubled)")
    p.add_argument("--record", metavar="FILE")
    p.add_argument("--close-after", type=float, metavar="SECONDS")
    p.add_argument("--once", action="store_true")
    p.add_argument("--verbose", action="store_true",
                   help="report the terminal type the client sent on stderr")
    args = p.parse_args()

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    write_port_file(args.port_file, listener.getsockname()[1])
    try:
        while not stopping:
            try:
                readable, _, _ = select.select([listener], [], [], 0.1)
            except InterruptedError:
                continue
            if not readable:
                continue
            try:
                conn, _ = listener.accept()
            except (InterruptedError, BlockingIOError):
                continue
            serve(conn, args)
            if args.once:
                break
    finally:
        listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
