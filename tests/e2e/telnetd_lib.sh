# A real telnet server for one login: inetutils telnetd behind socat on
# loopback, running a test shell in $WORK; source after lib.sh.
[ -x /usr/sbin/telnetd ] || fail "inetutils-telnetd is not installed"
command -v socat >/dev/null || fail "socat is not installed"
command -v ss >/dev/null || fail "ss (iproute2) is not installed"

cat >"$WORK/telnetd_shell.sh" <<SH
#!/bin/sh
cd "$WORK"
PS1='test\$ ' exec /bin/sh -i
SH
chmod +x "$WORK/telnetd_shell.sh"

# start_telnetd: a fresh server for one login; sets TELNETD_PID and PORT.
start_telnetd() {
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr" EXEC:"/usr/sbin/telnetd -h -E $WORK/telnetd_shell.sh" &
    TELNETD_PID=$!
    PIDS="$PIDS $TELNETD_PID"
    i=0
    until ss -ltnH "sport = :$PORT" | grep -q .; do
        i=$((i + 1)); [ $i -le 50 ] || fail "socat did not listen"
        sleep 0.1
    done
}

# telnetd_login DIR: dorvik working in DIR logs into the test shell.
telnetd_login() {
    start_telnetd
    start_dorvik_in "$1" "" -net "127.0.0.1:$PORT"
    wait_screen 'test$' 100
}

# Waits (up to $1 seconds, default 60) for the login to end.
wait_logout() {
    limit=$(( ${1:-60} * 10 )); i=0
    while kill -0 "$TELNETD_PID" 2>/dev/null; do
        i=$((i + 1)); [ $i -le "$limit" ] || fail "telnet session did not end"
        sleep 0.1
    done
}
