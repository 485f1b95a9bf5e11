# Helpers for the local-command tests, on top of lib.sh: a loopback host that
# sends text when asked and records what it receives.

# Starts tests/hosts/trigger_host.py greeting with $1; sets HOST_PORT.
start_trigger_host() {
    rm -f "$WORK/port" "$WORK/trigger"
    : >"$WORK/received"
    python3 "$SRC/tests/hosts/trigger_host.py" --port-file "$WORK/port" --greet "$1" \
        --trigger "$WORK/trigger" --record "$WORK/received" &
    PIDS="$PIDS $!"
    i=0
    while [ ! -s "$WORK/port" ]; do
        i=$((i + 1)); [ $i -le 100 ] || fail "trigger host did not start"
        sleep 0.1
    done
    HOST_PORT=$(cat "$WORK/port")
}

# Makes the host send $1 (printf format) now, and waits until it has.
host_sends() {
    printf "$1" >"$WORK/trigger.tmp"
    mv "$WORK/trigger.tmp" "$WORK/trigger"
    i=0
    while [ -e "$WORK/trigger" ]; do
        i=$((i + 1)); [ $i -le 100 ] || fail "host did not send"
        sleep 0.1
    done
}

# Hex dump of what the host received, one line.
received_hex() { od -An -v -tx1 "$WORK/received" | tr -d '\n' | tr -s ' '; }

# Waits until the host has received the hex bytes $1 (" 1b 4f 41" form).
wait_received() {
    limit=${2:-100}; i=0
    while ! received_hex | grep -qF -- "$1"; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "host never received:$1 (got:$(received_hex))"
        sleep 0.1
    done
}

# Row $1 (from 0) of the screen.
screen_row() { screen_text | sed -n "$(($1 + 1))p"; }

# Starts dorvik on the host with options $* (environment settings for it in
# RUN_ENV) in a pane whose command then notes the terminal modes in
# $WORK/stty and stays for inspection.
start_dorvik() {
    AFTER_DORVIK="stty -a >'$WORK/stty.tmp'; mv '$WORK/stty.tmp' '$WORK/stty'; sleep 60" \
        start_dorvik_in "$WORK" "" -net "127.0.0.1:$HOST_PORT" "$@"
}

# Ends dorvik with the close command and checks the terminal is cooked again.
close_dorvik() {
    escape_key
    keys C
    wait_file "$WORK/stty" "icanon" 100
    grep -qw -- "-icanon" "$WORK/stty" && fail "terminal left in raw mode"
    grep -qw -- "-echo" "$WORK/stty" && fail "terminal left without echo"
    return 0
}
