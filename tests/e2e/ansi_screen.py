# Reads `tmux capture-pane -p -e` text and prints one line per row: each
# cell's character, with {style} where the style changes, so that two panes
# compare by what they show. Line-drawing cells (SO ... SI in the capture)
# become their box-drawing characters; trailing blanks are dropped whatever
# their style, as capture-pane drops them.
import re
import sys

GRAPHICS = dict(zip("_`abcdefghijklmnopqrstuvwxyz{|}~",
                    " ◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·"))
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def rows(text):
    style = frozenset()
    graphics = False
    out = []
    for line in text.split("\n"):
        cells = []
        i = 0
        while i < len(line):
            m = SGR.match(line, i)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")]
                s = set(style)
                for p in params:
                    if p == 0:
                        s = set()
                    elif 30 <= p <= 39 or 90 <= p <= 97:
                        s = {x for x in s if not x.startswith("fg")}
                        if p != 39:
                            s.add("fg%d" % p)
                    elif 40 <= p <= 49 or 100 <= p <= 107:
                        s = {x for x in s if not x.startswith("bg")}
                        if p != 49:
                            s.add("bg%d" % p)
                    else:
                        s.add("a%d" % p)
                style = frozenset(s)
                i = m.end()
                continue
            ch = line[i]
            i += 1
            if ch == "\x0e":
                graphics = True
                continue
            if ch == "\x0f":
                graphics = False
                continue
            cells.append((GRAPHICS.get(ch, ch) if graphics else ch, style))
        while cells and cells[-1][0] == " ":
            cells.pop()
        last = frozenset()
        text_row = ""
        for ch, st in cells:
            if st != last:
                text_row += "{" + ",".join(sorted(st)) + "}"
                last = st
            text_row += ch
        out.append(text_row)
    return out


if __name__ == "__main__":
    for row in rows(sys.stdin.read())[:int(sys.argv[1]) if len(sys.argv) > 1 else None]:
        print(row)
