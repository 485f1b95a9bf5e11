#!/usr/bin/env python3
"""Turns a screen captured with `tmux capture-pane -p -e` into an HTML page
that draws it cell by cell on a fixed grid (a double-width character takes
two cells), for a screenshot.

Usage: ansi_to_html.py CAPTURE COLS ROWS CURSOR_ROW CURSOR_COL > page.html
"""
import html
import re
import sys
import unicodedata

# The PC text-mode colours, in the ANSI order that the SGR codes use.
NORMAL = ["#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa"]
BRIGHT = ["#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"]
DEFAULT_FG, DEFAULT_BG = NORMAL[7], NORMAL[0]
CELL_W, CELL_H = 11, 22

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def width(ch):
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def parse(text, cols, rows):
    grid = []
    fg, bg = DEFAULT_FG, DEFAULT_BG
    for line in text.split("\n")[:rows]:
        cells = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                for p in (m.group(1) or "0").split(";"):
                    n = int(p or 0)
                    if n == 0:
                        fg, bg = DEFAULT_FG, DEFAULT_BG
                    elif 30 <= n <= 37:
                        fg = NORMAL[n - 30]
                    elif 90 <= n <= 97:
                        fg = BRIGHT[n - 90]
                    elif 40 <= n <= 47:
                        bg = NORMAL[n - 40]
                    elif 100 <= n <= 107:
                        bg = BRIGHT[n - 100]
                pos = m.end()
                continue
            ch = line[pos]
            pos += 1
            if ch == "\x1b" or ord(ch) < 0x20:
                continue
            cells.append((ch, width(ch), fg, bg))
        used = sum(c[1] for c in cells)
        while used < cols:
            cells.append((" ", 1, fg, bg))
            used += 1
        grid.append(cells)
    while len(grid) < rows:
        grid.append([(" ", 1, DEFAULT_FG, DEFAULT_BG)] * cols)
    return grid


def page(grid, cols, rows, cursor):
    out = [
        "<!DOCTYPE html><html><head><meta charset='utf-8'><style>",
        "body{margin:0;background:#000}",
        f"#s{{position:relative;width:{cols * CELL_W}px;height:{rows * CELL_H}px;"
        "font-family:'VL Gothic','Noto Sans Mono CJK JP','IPAGothic',monospace;"
        f"font-size:{CELL_H - 3}px;line-height:{CELL_H}px}}",
        f"#s span{{position:absolute;height:{CELL_H}px;text-align:center;white-space:pre;overflow:hidden}}",
        "</style></head><body><div id='s'>",
    ]
    for r, cells in enumerate(grid):
        c = 0
        for ch, w, fg, bg in cells:
            if c >= cols:
                break
            out.append(
                f"<span style='left:{c * CELL_W}px;top:{r * CELL_H}px;width:{w * CELL_W}px;"
                f"color:{fg};background:{bg}'>{html.escape(ch)}</span>"
            )
            c += w
    cr, cc = cursor
    if 0 <= cr < rows and 0 <= cc < cols:
        out.append(
            f"<span style='left:{cc * CELL_W}px;top:{cr * CELL_H + CELL_H - 4}px;width:{CELL_W}px;"
            "height:3px;background:#ffffff'></span>"
        )
    out.append("</div></body></html>")
    return "\n".join(out)


def main():
    capture, cols, rows, crow, ccol = sys.argv[1:6]
    cols, rows = int(cols), int(rows)
    with open(capture, encoding="utf-8") as f:
        text = f.read()
    sys.stdout.write(page(parse(text, cols, rows), cols, rows, (int(crow), int(ccol))))


if __name__ == "__main__":
    main()
