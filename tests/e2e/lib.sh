# Shared helpers for the end-to-end tests: a private tmux server, hosts started
# by the test and stopped by PID, and bounded waits.
# Usage: DORVIK=$1; . "$(dirname "$0")/lib.sh"
set -u
DORVIK=$(readlink -f "$1")
SRC=${DORVIK_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
WORK=$(mktemp -d /tmp/dorvik-e2e.XXXXXX)
SOCK="dorvik-e2e-$$"
PIDS=""
export LANG=${LANG:-C.UTF-8}

cleanup() {
    tmux -L "$SOCK" kill-server 2>/dev/null || true
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    for p in $PIDS; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if tmux -L "$SOCK" has-session 2>/dev/null; then
        echo "--- screen ---" >&2
        tmux -L "$SOCK" capture-pane -p -t 0 >&2 || true
    fi
    exit 1
}

# Starts the loopback telnet host with the given options; sets HOST_PORT.
start_telnet_host() {
    rm -f "$WORK/port"
    python3 "$SRC/tests/hosts/telnet_host.py" --port-file "$WORK/port" "$@" &
    PIDS="$PIDS $!"
    HOST_PID=$!
    i=0
    while [ ! -s "$WORK/port" ]; do
        i=$((i + 1)); [ $i -le 100 ] || fail "telnet host did not start"
        sleep 0.1
    done
    HOST_PORT=$(cat "$WORK/port")
}

# Runs a command line in an 80x25 tmux pane of our own server.
# The pane stays after its command ends, even one that ends at once: the
# server reads that from its configuration before the command starts.
start_pane() {
    echo "set-option -g remain-on-exit on" >"$WORK/tmux.conf"
    tmux -u -L "$SOCK" -f "$WORK/tmux.conf" new-session -d -x "${COLS:-80}" -y "${ROWS:-25}" -c "$WORK" "$1"
}

# start_dorvik_in DIR WAIT OPTIONS...: dorvik with OPTIONS (words of a shell
# command line) in a fresh tmux server, working in DIR; then waits until the
# screen shows WAIT (an empty WAIT: no wait). With AFTER_DORVIK set, the pane
# runs that command line once dorvik has ended, and dorvik gets the
# assignments in RUN_ENV.
start_dorvik_in() {
    dir=$1; wait_for=$2; shift 2
    # A server that is still going away would take the new session down.
    tmux -L "$SOCK" kill-server 2>/dev/null && sleep 0.5
    if [ -n "${AFTER_DORVIK:-}" ]; then
        start_pane "cd '$dir' && ${RUN_ENV:-} '$DORVIK' $*; $AFTER_DORVIK"
    else
        start_pane "cd '$dir' && exec '$DORVIK' $*"
    fi
    [ -z "$wait_for" ] || wait_screen "$wait_for" 50
}

screen_text() { tmux -L "$SOCK" capture-pane -p -t 0; }

# Waits (up to $2 tenths of a second, default 100) until the screen shows $1.
wait_screen() {
    limit=${2:-100}; i=0
    while ! screen_text | grep -qF -- "$1"; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "screen never showed: $1"
        sleep 0.1
    done
}

# Waits until file $1 exists and contains the fixed string $2.
wait_file() {
    limit=${3:-100}; i=0
    while ! { [ -f "$1" ] && grep -qaF -- "$2" "$1"; }; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "$1 never held: $2"
        sleep 0.1
    done
}

pane_dead() { [ "$(tmux -L "$SOCK" display -p -t 0 '#{pane_dead}' 2>/dev/null)" = 1 ]; }

wait_pane_dead() {
    limit=${1:-100}; i=0
    while ! pane_dead; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "program did not end"
        sleep 0.1
    done
}

keys() { tmux -L "$SOCK" send-keys -t 0 "$@"; }
literal() { tmux -L "$SOCK" send-keys -t 0 -l "$1"; }
escape_key() { tmux -L "$SOCK" send-keys -t 0 -H 1d; }

# The bottom row, where commands and transfers report.
message_line() { screen_text | tail -n 1; }

# Waits (up to $1 seconds, default 120) for the host program $HOST_PID to end;
# sets HOST_STATUS.
wait_host() {
    limit=$(( ${1:-120} * 10 )); i=0
    while kill -0 "$HOST_PID" 2>/dev/null; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "host program did not end"
        sleep 0.1
    done
    HOST_STATUS=0
    wait "$HOST_PID" 2>/dev/null || HOST_STATUS=$?
}
