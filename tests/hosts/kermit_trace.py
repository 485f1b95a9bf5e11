#!/usr/bin/env python3
"""Finds Kermit packets that a faulty line changed past their block check.

Reads a trace of tests/hosts/fault_relay.py (--trace) and, for each
direction, frames the Kermit packets as they were written and as the line
delivered them. A delivered packet whose header and block check are good but
which is none of the packets written with its sequence number and type was
changed in a way no receiver can see: a 16-bit CRC lets about one change in
65536 through. Prints each such packet and exits 0 when there is one, 1 when
there is none.

The block check is the one both Send-Init fields (the S packet and its ACK)
ask for, else 1; the Send-Init and the ACKs of sequence 0 before the first
ACK of sequence 1 use 1.

Usage: kermit_trace.py TRACE
"""

import sys

from kermit_wire import check_chars

MARK = 0x01

# (written, delivered) tags of each direction.
DIRECTIONS = (("d", "h", "dorvik to host"), ("k", "v", "host to dorvik"))


def unchar(c):
    return c - 32


def read_trace(path):
    streams = {}
    for line in open(path):
        tag, _time, data = line.split()
        streams.setdefault(tag, bytearray()).extend(bytes.fromhex(data))
    return streams


def frames(stream, kind_of):
    """Every packet framed from each mark: (offset, seq, type, data, good)."""
    out = []
    started = False  # an answer past the Send-Init's was seen
    at = stream.find(MARK)
    while 0 <= at and at + 4 <= len(stream):
        length, seq, typ = unchar(stream[at + 1]), unchar(stream[at + 2]), chr(stream[at + 3])
        header_good = True
        if length == 0:
            if at + 7 > len(stream):
                break
            total = unchar(stream[at + 4]) * 95 + unchar(stream[at + 5])
            s = sum(stream[at + 1:at + 6])
            header_good = stream[at + 6] == 32 + ((s + ((s & 0xC0) >> 6)) & 0x3F)
            start, end = at + 7, at + 7 + total
        else:
            start, end = at + 4, at + 2 + length
        kind = kind_of(typ, seq, started)
        started = started or (typ == "Y" and seq == 1)
        if end <= len(stream) and end - kind >= start:
            data = bytes(stream[start:end - kind])
            good = header_good and bytes(stream[end - kind:end]) == check_chars(kind, bytes(stream[at + 1:end - kind]))
            out.append((at, seq, typ, data, good))
        at = stream.find(MARK, at + 1)
    return out


def agreed_check(streams):
    """The block check of both Send-Init fields, else 1."""
    asked = []
    for tag, typ in (("d", "S"), ("k", "S"), ("k", "Y"), ("d", "Y")):
        for _at, seq, t, data, good in frames(streams.get(tag, b""), lambda _t, _s, _g: 1):
            if good and t == typ and seq == 0 and len(data) >= 8:
                asked.append(data[7])
                break
    if len(asked) >= 2 and asked[0] == asked[1] and asked[0] in b"123":
        return asked[0] - ord("0")
    return 1


def main():
    streams = read_trace(sys.argv[1])
    check = agreed_check(streams)

    def kind_of(typ, seq, started):
        # The Send-Init and its answers use the one-character check.
        return 1 if typ == "S" or (typ == "Y" and seq == 0 and not started) else check

    found = 0
    for written_tag, delivered_tag, name in DIRECTIONS:
        written = set((s, t, d) for _a, s, t, d, g in frames(streams.get(written_tag, b""), kind_of) if g)
        for at, seq, typ, data, good in frames(streams.get(delivered_tag, b""), kind_of):
            if good and (seq, typ, data) not in written:
                found += 1
                print("%s: packet %d (%s) at byte %d delivered changed with a good block check %d"
                      % (name, seq, typ, at, check))
    sys.exit(0 if found else 1)


if __name__ == "__main__":
    main()
