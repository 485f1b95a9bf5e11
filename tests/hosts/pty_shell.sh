#!/bin/sh
# A serial line with the user's shell at the far end, for trying dorvik without
# hardware: socat makes a pty pair; the far side runs $SHELL (else /bin/sh)
# with that pty as its controlling terminal, in a sane line mode with echo, the
# way a login on a serial console is set up.
#
# Usage: pty_shell.sh DIR [ROWS COLS]
#   Creates DIR/line, the near side (dorvik -port DIR/line), writes socat's PID
#   to DIR/socat.pid and prints the line's path once it exists. socat stays in
#   the background until that PID is killed; dorvik may be started on the line
#   more than once meanwhile. ROWS and COLS (default 24 and 80) are the size
#   the shell's programs are told.
set -eu
dir=${1:?usage: pty_shell.sh DIR [ROWS COLS]}
rows=${2:-24}
cols=${3:-80}
# socat reads addresses with their own syntax: keep the paths plain.
case $dir in
*[!A-Za-z0-9_./-]*) echo "pty_shell.sh: directory name must be plain: $dir" >&2; exit 1 ;;
esac
case $rows$cols in
*[!0-9]*) echo "pty_shell.sh: rows and columns are numbers" >&2; exit 1 ;;
esac
command -v socat >/dev/null || { echo "pty_shell.sh: socat is not installed" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
shell=${SHELL:-/bin/sh}
[ -x "$shell" ] || shell=/bin/sh

cat >"$dir/far_shell.sh" <<EOF
#!/bin/sh
export TERM=vt100
stty rows $rows cols $cols 2>/dev/null || true
exec "$shell" -i
EOF
chmod +x "$dir/far_shell.sh"

rm -f "$dir/line"
socat "pty,raw,echo=0,link=$dir/line" "EXEC:$dir/far_shell.sh,pty,setsid,ctty,stderr,sane" \
    </dev/null >/dev/null 2>"$dir/socat.log" &
echo $! >"$dir/socat.pid"
i=0
while [ ! -e "$dir/line" ]; do
    i=$((i + 1))
    if [ $i -gt 50 ] || ! kill -0 "$(cat "$dir/socat.pid")" 2>/dev/null; then
        echo "pty_shell.sh: socat did not make the line" >&2
        cat "$dir/socat.log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "$dir/line"
