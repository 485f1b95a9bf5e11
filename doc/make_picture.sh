#!/bin/sh
# Makes doc/session.png, the picture in the README, from a real session: dorvik
# on a pty pair whose far side is a shell, the shell shows a Japanese page in
# Shift-JIS (doc/picture_screen.txt converted with iconv), Ctrl-] ? opens the
# help panel, tmux captures the screen with its colours, doc/ansi_to_html.py
# lays it out on a grid and headless Chromium takes the screenshot.
# Needs: tmux socat python3 iconv chromium and a Japanese font (fonts-vlgothic).
#   doc/make_picture.sh [path/to/dorvik]
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
DORVIK=$(readlink -f "${1:-$ROOT/build/dorvik}")
[ -x "$DORVIK" ] || { echo "no dorvik at $DORVIK (build it first)" >&2; exit 1; }
for tool in tmux socat python3 iconv chromium; do
    command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
tmp=$(mktemp -d /tmp/dv.XXX)
SOCK="picture-$$"
socat_pid=""
cleanup() {
    tmux -L "$SOCK" kill-server 2>/dev/null || true
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

iconv -f UTF-8 -t CP932 "$ROOT/doc/picture_screen.txt" >"$tmp/bbs.sjis"
cat >"$tmp/far.sh" <<FAR
#!/bin/sh
export TERM=vt100 PS1='host\$ '
stty rows 24 cols 80 2>/dev/null
cd "$tmp"
exec /bin/sh -i
FAR
chmod +x "$tmp/far.sh"
socat "pty,raw,echo=0,link=$tmp/line" "EXEC:$tmp/far.sh,pty,setsid,ctty,stderr,sane" \
    </dev/null >/dev/null 2>"$tmp/socat.log" &
socat_pid=$!
i=0
while [ ! -e "$tmp/line" ]; do
    i=$((i + 1)); [ $i -le 50 ] || { echo "socat did not make the line" >&2; exit 1; }
    sleep 0.1
done

tmux -u -L "$SOCK" -f /dev/null new-session -d -x 80 -y 25 -c "$tmp" "'$DORVIK' -port '$tmp/line'; sleep 60"
T="tmux -L $SOCK"
wait_for() {
    i=0
    while ! $T capture-pane -p -t 0 | grep -qF -- "$1"; do
        i=$((i + 1)); [ $i -le 100 ] || { echo "never saw: $1" >&2; $T capture-pane -p -t 0 >&2; exit 1; }
        sleep 0.1
    done
}
wait_for "host\$"
$T send-keys -t 0 -l 'cat bbs.sjis'
$T send-keys -t 0 Enter
wait_for "番号を入力してください"
sleep 0.5
$T send-keys -t 0 -H 1d
$T send-keys -t 0 -l '?'
wait_for "Command>"
sleep 0.3
$T capture-pane -p -e -t 0 >"$tmp/screen.ans"
python3 "$ROOT/doc/ansi_to_html.py" "$tmp/screen.ans" 80 25 \
    $($T display -p -t 0 '#{cursor_y} #{cursor_x}') >"$tmp/screen.html"

sandbox=""
[ "$(id -u)" = 0 ] && sandbox="--no-sandbox"
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync $sandbox --user-data-dir="$tmp/chromium" \
    --hide-scrollbars --window-size=880,550 --screenshot="$ROOT/doc/session.png" \
    "file://$tmp/screen.html" >/dev/null 2>&1
echo "wrote doc/session.png"
