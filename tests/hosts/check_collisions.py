#!/usr/bin/env python3
"""How often line damage passes the one-character Kermit check and the
one-byte XMODEM sum, per million packets.

Damaged packets are read the way dorvik reads them (the Kermit packet reader
with its SOH restarts and LEN bounds; the XMODEM block reader with its header
search, number and complement test and checksum), with the next good packet
behind them on the line. A packet "slips" when the reader accepts something
that is not the packet that was sent.

    check_collisions.py [--trials N] [--seed S]
"""

import argparse
import random


def kermit_check(body):
    s = sum(body) & 0xFF
    return ((s + ((s & 0xC0) >> 6)) & 0x3F)


def kermit_packet(rng, seq):
    data = bytes(rng.randrange(32, 127) for _ in range(72))
    body = bytes([len(data) + 35, seq + 32, ord("D")]) + data
    return b"\x01" + body + bytes([kermit_check(body) + 32, 13])


def kermit_read(stream):
    """First packet the reader returns: (type, seq, data) or None (time-out or bad check)."""
    it = iter(stream)

    def byte():
        return next(it, -1)

    b = 0
    while True:
        b = byte()
        if b < 0:
            return None
        if b & 0x7F == 1:
            break
    while True:
        restart = False
        length = byte()
        if length < 0:
            return None
        if length == 1:
            continue
        if length < 0x23 or length > 0x7F:
            return None
        fields = []
        for _ in range(2):
            v = byte()
            if v < 0:
                return None
            if v == 1:
                restart = True
                break
            fields.append(v)
        if restart:
            continue
        data = bytearray()
        for _ in range(length - 35):
            v = byte()
            if v < 0:
                return None
            if v == 1:
                restart = True
                break
            data.append(v)
        if restart:
            continue
        check = byte()
        end = byte()
        if check < 0 or end < 0:
            return None
        if check == 1 or end == 1:
            continue
        body = bytes([length] + fields) + bytes(data)
        if kermit_check(body) != check - 32:
            return None
        return (fields[1], fields[0] - 32, bytes(data))


def xmodem_block(rng, number):
    data = bytes(rng.randrange(256) for _ in range(128))
    return bytes([1, number, 255 - number]) + data + bytes([sum(data) & 0xFF])


def xmodem_read(stream):
    """The block the receiver accepts: (number, data) or None."""
    it = iter(stream)

    def byte():
        return next(it, -1)

    for _ in range(10):
        b = byte()
        if b == 4:
            return ("EOT", None)
        if b == 1:
            break
    else:
        return None
    number, complement = byte(), byte()
    if number < 0 or complement < 0 or number + complement != 255:
        return None
    data = bytearray()
    for _ in range(128):
        v = byte()
        if v < 0:
            return None
        data.append(v)
    check = byte()
    if check < 0 or check != sum(data) & 0xFF:
        return None
    return (number, bytes(data))


def damage(rng, packet, kind, rate):
    p = bytearray(packet)
    if kind == "one":
        i = rng.randrange(len(p))
        p[i] = (p[i] + rng.randrange(1, 256)) & 0xFF
    elif kind == "two":
        for i in rng.sample(range(len(p)), 2):
            p[i] = (p[i] + rng.randrange(1, 256)) & 0xFF
    elif kind == "burst":
        i = rng.randrange(len(p) - 4)
        for k in range(i, i + 4):
            p[k] = rng.randrange(256)
    elif kind == "noise":
        out = bytearray()
        for b in p:
            r = rng.random()
            if r < rate:
                out.append((b + rng.randrange(1, 256)) & 0xFF)
            elif r < 2 * rate:
                continue  # lost
            elif r < 3 * rate:
                out += bytes([b, b])  # doubled
            else:
                out.append(b)
        p = out
    return bytes(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--trials", type=int, default=200000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    kinds = [("one", 0), ("two", 0), ("burst", 0), ("noise", 0.01)]
    print("damage            protocol  damaged    slipped  per million damaged packets")
    for kind, rate in kinds:
        for proto in ("kermit", "xmodem"):
            damaged = slipped = 0
            for t in range(a.trials):
                if proto == "kermit":
                    seq = t % 64
                    good, after = kermit_packet(rng, seq), kermit_packet(rng, (seq + 1) % 64)
                    bad = damage(rng, good, kind, rate)
                    if bad == good:
                        continue
                    damaged += 1
                    got = kermit_read(bad + after)
                    want = kermit_read(good)
                    # The next packet read whole is no slip: it is a packet that was sent.
                    if got is not None and got != want and got != kermit_read(after):
                        slipped += 1
                else:
                    n = t % 256
                    good, after = xmodem_block(rng, n), xmodem_block(rng, (n + 1) % 256)
                    bad = damage(rng, good, kind, rate)
                    if bad == good:
                        continue
                    damaged += 1
                    got = xmodem_read(bad + after)
                    if got is not None and got != xmodem_read(good) and got != xmodem_read(after):
                        slipped += 1
            label = kind if not rate else "%s %.3g/byte" % (kind, rate)
            print("%-17s %-9s %8d %9d  %10.0f" % (label, proto, damaged, slipped,
                                                 1e6 * slipped / max(damaged, 1)))


if __name__ == "__main__":
    main()
