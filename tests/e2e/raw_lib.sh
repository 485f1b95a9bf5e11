# Helpers for the raw send and capture tests; source after lib.sh. The far
# side is a program behind socat on a pty that is its controlling terminal.
LINE="$WORK/line"
command -v socat >/dev/null || fail "socat is not installed"
command -v python3 >/dev/null || fail "python3 is not installed"

# start_far SCRIPT [MODE]: runs SCRIPT on the far side; MODE "raw" gives it a
# raw line without echo, otherwise the pty's usual cooked mode with echo.
start_far() {
    rm -f "$LINE"
    opts="pty,setsid,ctty,stderr"
    [ "${2:-}" = raw ] && opts="$opts,raw,echo=0"
    socat "pty,raw,echo=0,link=$LINE" "EXEC:$1,$opts" 2>>"$WORK/socat.log" &
    FAR_PID=$!
    PIDS="$PIDS $FAR_PID"
    i=0
    while [ ! -e "$LINE" ]; do
        i=$((i + 1)); [ $i -le 50 ] || fail "socat made no pty"
        sleep 0.1
    done
}

stop_far() {
    kill "$FAR_PID" 2>/dev/null || true
    wait "$FAR_PID" 2>/dev/null || true
}

start_dorvik() { start_dorvik_in "$1" "$LINE" -port "'$LINE'"; }

# menu_raw MENU-KEY: Ctrl-] U R or Ctrl-] D R, up to the name prompt.
menu_raw() {
    escape_key; keys "$1"
    wait_screen "load with Kermit/Xmodem/Raw ?" 50
    keys R
}

type_name() { keys C-u; literal "$1"; keys Enter; }

# Waits (up to $3 tenths) until file $1 is $2 bytes long.
wait_size() {
    limit=${3:-300}; i=0
    while [ "$(wc -c <"$1" 2>/dev/null || echo 0)" -ne "$2" ]; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "$1 has $(wc -c <"$1" 2>/dev/null) bytes, not $2"
        sleep 0.1
    done
}
