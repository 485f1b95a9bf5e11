# Helpers for the XMODEM interoperability tests; source after lib.sh.
# A session is: lrzsz (or a scripted host) behind tests/hosts/xmodem_relay.py,
# dorvik in a tmux pane of its own on the relay's pty, the menu keys typed,
# the final status line waited for, the files compared.
RELAY="$SRC/tests/hosts/xmodem_relay.py"
LINE="$WORK/line"
FILES="$WORK/files"

command -v python3 >/dev/null || fail "python3 is not installed"
command -v sx >/dev/null && command -v rx >/dev/null || fail "lrzsz is not installed"

# Sizes around the block length, a file whose block numbers wrap past 255,
# and 1 MiB of random bytes.
make_files() {
    mkdir -p "$FILES"
    : >"$FILES/empty.bin"
    for n in 1 127 128 129 300; do head -c $n /dev/urandom >"$FILES/b$n.bin"; done
    head -c $((300 * 128)) /dev/urandom >"$FILES/wrap.bin"
    head -c 1048576 /dev/urandom >"$FILES/big.bin"
}

# start_host DIR [relay options] -- COMMAND...: the host program runs in DIR,
# started when the test signals that dorvik waits at the file-name prompt (a
# user who types the host command and then the escape key at once: rx's
# first NAK, sx's wait for ours, meet the transfer at its start).
start_host() {
    dir=$1; shift
    rm -f "$LINE" "$WORK/relay.report"
    python3 "$RELAY" --link "$LINE" --dir "$dir" --report "$WORK/relay.report" --start-on-signal \
        ${RELAY_LOG:+--log "$RELAY_LOG"} "$@" 2>>"$WORK/relay.err" &
    HOST_PID=$!
    PIDS="$PIDS $HOST_PID"
    i=0
    while [ ! -L "$LINE" ]; do
        i=$((i + 1)); [ $i -le 50 ] || fail "relay did not make its pty"
        sleep 0.1
    done
}

# start_dorvik DIR: dorvik in a fresh tmux server, working in DIR.
start_dorvik() { start_dorvik_in "$1" "$LINE" -port "'$LINE'"; }

# xmodem MENU-KEY NAME: Ctrl-] U X or Ctrl-] D X, then the name.
xmodem() {
    escape_key; keys "$1"
    wait_screen "load with Kermit/Xmodem/Raw ?" 50
    keys X
    wait_screen "XMODEM" 50
    kill -USR1 "$HOST_PID"
    sleep 0.5
    keys C-u; literal "$2"; keys Enter
}

# Waits (up to $1 seconds) for " done " or " failed " on the message line;
# sets RESULT to done or failed.
wait_result() {
    limit=$(( ${1:-120} * 10 )); i=0
    while :; do
        line=$(message_line)
        case $line in
        *" done"|*" done "*) RESULT=done; return ;;
        *" failed"|*" failed "*) RESULT=failed; return ;;
        esac
        i=$((i + 1)); [ $i -le "$limit" ] || fail "no result; message line: $line"
        sleep 0.1
    done
}

expect_done() { [ "$RESULT" = done ] || fail "$1: transfer failed: $(message_line)"; }

end_session() {
    keys Enter
    kill "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" 2>/dev/null || true
    tmux -L "$SOCK" kill-server 2>/dev/null || true
}

# padded SOURCE RECEIVED PAD-HEX: the received file is the source followed by
# PAD bytes up to the next multiple of 128, nothing else.
padded() {
    python3 - "$1" "$2" "$3" <<'PY' || fail "$2 is not $1 padded with 0x$3"
import sys
src = open(sys.argv[1], "rb").read()
got = open(sys.argv[2], "rb").read()
pad = bytes.fromhex(sys.argv[3])
want = src + pad * (-len(src) % 128)
if got != want:
    at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
    sys.stderr.write(f"{sys.argv[2]}: {len(got)} bytes, expected {len(want)}; first difference at {at}\n")
    sys.exit(1)
PY
}

session() { echo "--- $1" >&2; }

fresh_dir() { rm -rf "$1"; mkdir -p "$1"; }
