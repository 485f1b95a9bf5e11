# Helpers for the Kermit interoperability tests; source after lib.sh.
# A session is: a host program behind a pty (tests/hosts/kermit_relay.py) or
# behind telnetd, dorvik in a tmux pane of its own, keys typed, the host's
# end waited for, and the files compared byte for byte.
RELAY="$SRC/tests/hosts/kermit_relay.py"
TTY="$WORK/tty"
FILES="$WORK/files"
GOOD_REASONS="too many retires|ACK lost|SEQ error|unknown packet|error packet|Error from HOST|File Open Error|User Abort"

command -v socat >/dev/null || fail "socat is not installed"
command -v python3 >/dev/null || fail "python3 is not installed"

# The test files: text, empty, 1 MiB of random bytes, control bytes and 0xFF,
# every byte value, long runs.
make_files() {
    mkdir -p "$FILES"
    printf 'one line of text\r\nand a second one\n' >"$FILES/one.txt"
    : >"$FILES/empty.bin"
    head -c 1048576 /dev/urandom >"$FILES/big.bin"
    python3 - "$FILES" <<'PY'
import sys, os
d = sys.argv[1]
open(os.path.join(d, "ctl.bin"), "wb").write((bytes(range(32)) + b"\x7f\xff\xff#\x01\x81\x8d") * 300 + b"\xff" * 4000)
open(os.path.join(d, "all.bin"), "wb").write(bytes(range(256)) * 16)
open(os.path.join(d, "runs.bin"), "wb").write(b"A" * 5000 + b"\0" * 3000 + b"\xff" * 2000 + b"#" * 900 + b"\r" * 700)
open(os.path.join(d, "mid.bin"), "wb").write(os.urandom(40000))
PY
}

write_host_ini() {
    cat >"$WORK/host.ini" <<'INI'
set exit hangup off
set file type binary
set transfer mode manual
set file collision overwrite
set file names literal
set delay 1
INI
    echo "log transactions $WORK/tx.log" >>"$WORK/host.ini"
}

# start_relay DIR [relay options] -- COMMAND...: the host program runs in DIR.
start_relay() {
    dir=$1; shift
    rm -f "$TTY"
    python3 "$RELAY" --link "$TTY" --dir "$dir" "$@" 2>>"$WORK/relay.err" &
    HOST_PID=$!
    PIDS="$PIDS $HOST_PID"
    i=0
    while [ ! -L "$TTY" ]; do
        i=$((i + 1)); [ $i -le 50 ] || fail "relay did not make its pty"
        sleep 0.1
    done
}

# start_dorvik DIR LINK-OPTIONS...: dorvik in a fresh tmux server, in DIR.
start_dorvik() {
    dir=$1; shift
    start_dorvik_in "$dir" "" "$@"
    sleep 0.5
}

upload_kermit() {
    escape_key; keys U; keys K; keys C-u
    literal "$1"; keys Enter
}

download_kermit() { escape_key; keys D; keys K; }

# Waits until the message line holds a final word: Complete or Failed by.
wait_final_line() {
    limit=$(( ${1:-120} * 10 )); i=0
    while ! message_line | grep -qE 'Complete|Failed by'; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "no final line; message line: $(message_line)"
        sleep 0.1
    done
}

# After the transfer: a key ends the wait; the display is still held by the
# command, so the next key lets it draw "connection closed", and a key after
# that ends dorvik.
end_session() {
    keys Enter
    literal ' '
    wait_screen "connection closed" 100
    literal ' '
    wait_pane_dead 100
    tmux -L "$SOCK" kill-server 2>/dev/null || true
}

expect_complete() {
    line=$(message_line)
    echo "$line" | grep -q ' Complete$' || fail "transfer did not complete: $line"
}

expect_failed_by() {
    line=$(message_line)
    echo "$line" | grep -qF "Failed by $1" || fail "expected Failed by $1: $line"
}

# same_files FROM TO NAME...: every name byte-exact.
same_files() {
    from=$1; to=$2; shift 2
    for n in "$@"; do
        [ -f "$to/$n" ] || fail "$n did not arrive"
        cmp -s "$from/$n" "$to/$n" || fail "$n differs from the source"
    done
}

session() { echo "--- $(date +%T) $1" >&2; }

# The last relay really lost bytes (a fault test that injected nothing proves
# nothing).
expect_drops() {
    n=$(tail -n 1 "$WORK/relay.err" | sed -n 's/^relay: dropped \([0-9]*\) to host, \([0-9]*\) to dorvik$/\1 \2/p')
    [ -n "$n" ] || fail "relay did not report"
    set -- $n
    [ $(( $1 + $2 )) -gt 0 ] || fail "no byte was dropped"
}

fresh_dir() { rm -rf "$1"; mkdir -p "$1"; }
