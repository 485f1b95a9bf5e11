#!/usr/bin/env python3
"""ZMODEM, YMODEM-1K and XMODEM-1K over the paced line of bench/run's
section 5 (115200 bit/s, 20 ms each way, tests/hosts/line_relay.py): lrzsz
with itself, lrzsz into dorvik and dorvik into lrzsz. Run as
`bench/run --zmodem-line` (or this file directly, with BENCH_BUILD naming a
build); it writes section 6 of bench/RESULTS.md.

Uses bench/run's helpers (build, paced line, dorvik pane, process waits)."""

import importlib.machinery
import importlib.util
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def load_bench():
    loader = importlib.machinery.SourceFileLoader("bench_run", os.path.join(HERE, "run"))
    found = importlib.util.spec_from_loader("bench_run", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


B = None
FILE_BYTES = 256 * 1024
SECTION = "## 6. ZMODEM, YMODEM and XMODEM over a slow line"


def lrzsz_on(line, argv, cwd):
    return B.on_pty(argv, line, cwd)


def pane_wait_end(pane, timeout=600):
    t, line = pane.wait_last_line(["Complete", "Failed by", " done", " failed"], timeout)
    return t, line


def one_round(src):
    name = os.path.basename(src)
    out = {}

    def peers(key, sender, receiver, out_name):
        pair, a, b = B.paced_line(key)
        d = B.fresh_dir(key)
        recv = lrzsz_on(b, receiver, d)
        time.sleep(0.5)
        t0 = time.perf_counter()
        send = lrzsz_on(a, sender, B.WORK)
        # The receiver's end is the transfer's: on a pty lrzsz's receivers
        # may lose their last answer, and the sender then waits it out.
        t1 = B.wait_proc(recv, 600)
        out[key] = (t1 - t0, B.same_file(src, os.path.join(d, out_name), pad=key == "xx"))
        B.stop(send)
        B.stop(pair)

    def into_dorvik(key, menu, sender, prompt_name=None):
        pair, a, b = B.paced_line(key)
        d = B.fresh_dir(key)
        pane = B.DorvikPane(a, d)
        pane.escape(); pane.keys("D"); pane.keys(menu)
        if prompt_name:
            time.sleep(0.3)
            pane.keys("C-u"); pane.literal(prompt_name); pane.keys("Enter")
        time.sleep(0.5)
        t0 = time.perf_counter()
        send = lrzsz_on(b, sender, B.WORK)
        t1, _ = pane_wait_end(pane)
        B.stop(send)
        out[key] = (t1 - t0, B.same_file(src, os.path.join(d, name), pad=key == "xd"))
        pane.close()
        B.stop(pair)

    def from_dorvik(key, menu, receiver, out_name):
        pair, a, b = B.paced_line(key)
        d = B.fresh_dir(key)
        pane = B.DorvikPane(a, B.WORK)
        if menu == "1":
            # An XMODEM sender waits for the receiver's first "C"; one that
            # rx sends before the upload starts is drawn by the terminal, and
            # the sender waits for rx's next. As sx in the peers' run finds
            # the "C" waiting, dorvik waits first and the time starts with rx.
            time.sleep(0.5)
            pane.escape(); pane.keys("U"); pane.keys(menu)
            time.sleep(0.3)
            pane.keys("C-u"); pane.literal(name); pane.keys("Enter")
            time.sleep(0.3)
            t0 = time.perf_counter()
            recv = lrzsz_on(b, receiver, d)
            t1 = B.wait_proc(recv, 600)
            out[key] = (t1 - t0, B.same_file(src, os.path.join(d, out_name), pad=True))
            pane.close()
            B.stop(pair)
            return
        recv = lrzsz_on(b, receiver, d)
        if menu == "Z":
            # rz's start asks for the files by itself.
            pane.wait_last_line(["ZMODEM Send File Name"], 30)
        else:
            time.sleep(0.5)
            pane.escape(); pane.keys("U"); pane.keys(menu)
            time.sleep(0.3)
        pane.keys("C-u"); pane.literal(name)
        t0 = time.perf_counter()
        pane.keys("Enter")
        t1 = B.wait_proc(recv, 600)
        out[key] = (t1 - t0, B.same_file(src, os.path.join(d, out_name), pad=key == "dx"))
        pane.close()
        B.stop(pair)

    peers("zz", ["sz", "-q", src], ["rz", "-q"], name)
    into_dorvik("zd", "Z", ["sz", "-q", src])
    from_dorvik("dz", "Z", ["rz", "-q"], name)
    peers("yy", ["sb", "-q", src], ["rb", "-q"], name)
    into_dorvik("yd", "Y", ["sb", "-q", src])
    from_dorvik("dy", "Y", ["rb", "-q"], name)
    peers("xx", ["sx", "-k", "-q", src], ["rx", "-c", "-q", "out.bin"], "out.bin")
    into_dorvik("xd", "X", ["sx", "-k", "-q", src], prompt_name=name)
    from_dorvik("dx", "1", ["rx", "-c", "-q", "out.bin"], "out.bin")
    return out


def measure():
    src = os.path.join(B.WORK, "zline.bin")
    rng = random.Random(11)
    with open(src, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(FILE_BYTES)))
    rounds = [one_round(src) for _ in range(1 if B.QUICK else 3)]
    return {k: (statistics.median(r[k][0] for r in rounds), [r[k][0] for r in rounds], all(r[k][1] for r in rounds))
            for k in rounds[0]}


ROWS = [
    ("ZMODEM", "zz", [("sz -> rz", "zz"), ("sz -> dorvik", "zd"), ("dorvik -> rz", "dz")]),
    ("YMODEM-1K", "yy", [("sb -> rb", "yy"), ("sb -> dorvik", "yd"), ("dorvik -> rb", "dy")]),
    ("XMODEM-1K (CRC)", "xx", [("sx -k -> rx -c", "xx"), ("sx -k -> dorvik", "xd"), ("dorvik -> rx -c", "dx")]),
]


def section(res):
    line_rate = B.LINE_BPS / 10.0
    L = [SECTION, ""]
    L.append("A %d KiB random file through tests/hosts/line_relay.py: %d bit/s (10 bits a byte, %d bytes/s), %d ms"
             " each way; lrzsz on the far end's pty, dorvik as it starts (ZMODEM and YMODEM from the menus' Z"
             " and Y, XMODEM-1K received with X and sent with the upload menu's 1). Time from the sender's start"
             " to the end of the transfer, %d rounds, medians. Line ratio = file bytes / time / line rate (goal"
             " for ZMODEM: at least 0.95 both ways); peer ratio = lrzsz <-> lrzsz time / time with dorvik (goal"
             " for ZMODEM: at least 1.0)." % (FILE_BYTES // 1024, B.LINE_BPS, line_rate, B.LINE_DELAY_MS,
                                             len(res["zz"][1])))
    L.append("")
    L.append("| protocol | transfer | seconds (median) | rounds | file intact | line ratio | peer ratio | goal |")
    L.append("|---|---|---|---|---|---|---|---|")
    for proto, peer_key, rows in ROWS:
        tp = res[peer_key][0]
        for label, key in rows:
            t, ts, ok = res[key]
            lr = FILE_BYTES / t / line_rate
            pr = tp / t
            if proto == "ZMODEM" and key != peer_key:
                goal = "met" if lr >= 0.95 and pr >= 1.0 and ok else "missed"
            else:
                goal = "-"
            L.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                proto, label, B.fmt(t, 2), ", ".join(B.fmt(x, 2) for x in ts), "yes" if ok else "NO", B.fmt(lr, 3),
                B.fmt(pr, 3) if key != peer_key else "-", goal))
    L.append("")
    return L


def main():
    global B
    B = load_bench()
    try:
        B.build()
        res = measure()
        text_lines = section(res)
        text_lines[3:3] = ["", "These figures come from `bench/run --zmodem-line` at %s (load average %s)." % (
            time.strftime("%Y-%m-%d %H:%M %Z"), B.loadavg())]
        text = "\n".join(text_lines) + "\n"
        path = os.path.join(B.ROOT, "bench", "RESULTS.md")
        with open(path) as f:
            results = f.read()
        start = results.find(SECTION)
        if start >= 0:
            end = results.find("\n## ", start + len(SECTION))
            results = results[:start] + text + (results[end + 1:] if end >= 0 else "")
        else:
            notes = results.find("## Notes")
            results = results[:notes] + text + "\n" + results[notes:] if notes >= 0 else results + "\n" + text
        with open(path, "w") as f:
            f.write(results)
        print(text)
    finally:
        B.cleanup()


if __name__ == "__main__":
    main()
