# Helpers for the serial end-to-end tests, sourced after lib.sh: a socat pty
# pair stands in for the line. dorvik opens $WORK/a; the test is the far end
# on $WORK/b.

# Starts the pair; sets PAIR_PID (killing it closes the far side).
start_pair() {
    command -v socat >/dev/null || fail "socat is not installed"
    rm -f "$WORK/a" "$WORK/b"
    socat "pty,raw,echo=0,link=$WORK/a" "pty,raw,echo=0,link=$WORK/b" 2>"$WORK/socat.log" &
    PAIR_PID=$!
    PIDS="$PIDS $PAIR_PID"
    i=0
    while [ ! -e "$WORK/a" ] || [ ! -e "$WORK/b" ]; do
        i=$((i + 1)); [ $i -le 50 ] || fail "socat made no pty pair"
        sleep 0.1
    done
}

# Keeps everything that reaches the far end in $WORK/far_received.
start_far_reader() {
    : >"$WORK/far_received"
    cat "$WORK/b" >>"$WORK/far_received" 2>/dev/null &
    PIDS="$PIDS $!"
}

# Sends printf-style text from the far end.
far_send() { printf "$1" >"$WORK/b"; }

# Ends the far side: socat goes, and with it the pty master.
close_far_side() {
    kill "$PAIR_PID" 2>/dev/null || true
    wait "$PAIR_PID" 2>/dev/null || true
}
