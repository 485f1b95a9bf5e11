#!/usr/bin/env python3
"""What a Kermit transfer used on the wire, read from a relay's trace.

The trace holds lines "TIME DIRECTION BYTES" (BYTES as a Python literal), as
kermit_relay.py and line_relay.py write them. The packets of each direction
are parsed (normal and long ones, block check 1 to 3 found by trying which
one is right) and a summary is printed as words KEY=VALUE:
  long      the longest long packet (LEN blank) seen, 0 if none
  check     the block check types seen on D packets (e.g. "3")
  window    the most D packets sent and not acknowledged at one time
  data      the bytes of all D packets' data fields (repeat counts make it
            far less than a file of runs)
  high      1 if a byte with bit 7 set went inside a D packet
  attrs     1 if an A packet went
  dir       the direction whose D packets are summed up (the sender's)
--from DIR picks the sending direction (to-host: dorvik sends).
"""

import argparse
import ast
import sys


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def check_chars(kind, body):
    if kind == 3:
        c = crc16(body)
        return bytes([32 + ((c >> 12) & 0x0F), 32 + ((c >> 6) & 0x3F), 32 + (c & 0x3F)])
    s = sum(body)
    if kind == 2:
        s &= 0xFFF
        return bytes([32 + ((s >> 6) & 0x3F), 32 + (s & 0x3F)])
    s &= 0xFF
    return bytes([32 + ((s + ((s & 0xC0) >> 6)) & 0x3F)])


def packets(stream):
    """(offset, seq, type, data, check kind, long length or 0) for every
    packet with a right check."""
    i = 0
    out = []
    while True:
        # The mark, with bit 7 set on a line with even parity.
        marks = [k for k in (stream.find(b"\x01", i), stream.find(b"\x81", i)) if k >= 0]
        if not marks:
            return out
        i = min(marks)
        if i + 4 > len(stream):
            return out
        raw = bytes(stream[i + 1:i + 1 + 9040])
        found = None
        # As received, then with bit 7 cleared (a line with parity).
        for s, kind in [(x, k) for k in (3, 2, 1) for x in (raw, bytes(b & 0x7F for b in raw))]:
            if found:
                break
            length = s[0] - 32
            if length == 0 and len(s) >= 6:
                n = (s[3] - 32) * 95 + (s[4] - 32)
                end = 6 + n
                if n >= kind and end <= len(s) and check_chars(kind, s[:end - kind]) == s[end - kind:end]:
                    found = (i, s[1] - 32, chr(s[2]), s[6:end - kind], kind, end, raw[:end])
            elif length >= 3:
                end = 1 + length
                if end <= len(s) and check_chars(kind, s[:end - kind]) == s[end - kind:end]:
                    found = (i, s[1] - 32, chr(s[2]), s[3:end - kind], kind, 0, raw[:end])
        if found:
            out.append(found)
            # Past the packet: its data may hold 0x81 (a mark on a line with
            # parity) and a packet read inside it would be made up.
            i += 1 + len(found[6])
        else:
            i += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trace")
    ap.add_argument("--from", dest="sender", default="to-host")
    a = ap.parse_args()
    streams = {"to-host": bytearray(), "to-dorvik": bytearray()}
    chunks = {"to-host": [], "to-dorvik": []}  # (time, start offset)
    with open(a.trace) as f:
        # Lines are in the order the relay forwarded them: that order, not
        # the time stamps, says what came first.
        for order, line in enumerate(f):
            _, d, rest = line.split(" ", 2)
            b = ast.literal_eval(rest.strip())
            chunks[d].append((order, len(streams[d])))
            streams[d] += b
    other = "to-dorvik" if a.sender == "to-host" else "to-host"

    def timed(direction):
        out = []
        starts = chunks[direction]
        k = 0
        for p in packets(bytes(streams[direction])):
            while k + 1 < len(starts) and starts[k + 1][1] <= p[0]:
                k += 1
            out.append((starts[k][0] if starts else 0, direction, p))
        return out

    sent = timed(a.sender)
    answers = timed(other)
    d_packets = [p for _, _, p in sent if p[2] == "D"]
    longest = max([p[5] for _, _, p in sent] + [0])
    checks = "".join(sorted({str(p[4]) for p in d_packets}))
    data_bytes = sum(len(p[3]) for p in d_packets)
    attrs = int(any(p[2] == "A" for _, _, p in sent))
    high = int(any(b & 0x80 for p in d_packets for b in p[6]))
    # Window: in the relay's order, the D packets (by sequence number) sent
    # and not acknowledged yet.
    # A packet sent again is not one more in flight: a resend that crossed
    # its ACK on the line would otherwise stay open. New packets go out in
    # the order of their numbers, so only the one after the last new packet
    # is new.
    window = 0
    open_seqs = set()
    next_new = None
    for _, d, p in sorted(sent + answers, key=lambda e: e[0]):
        if d == a.sender and p[2] != "D":
            next_new = (p[1] + 1) % 64
        elif d == a.sender and p[2] == "D":
            if next_new is not None and p[1] != next_new:
                continue
            next_new = (p[1] + 1) % 64
            open_seqs.add(p[1])
            window = max(window, len(open_seqs))
        elif d == other and p[2] == "Y":
            open_seqs.discard(p[1])
        elif d == other and p[2] == "N" and p[1] not in open_seqs:
            # A NAK for a packet not sent yet acknowledges the one before
            # it (a receiver that timed out waiting for the next packet).
            open_seqs.discard((p[1] - 1) % 64)
    print("dir=%s long=%d check=%s window=%d data=%d high=%d attrs=%d" %
          (a.sender, longest, checks or "-", window, data_bytes, high, attrs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
