# Helpers for the ZMODEM and YMODEM interoperability tests; source after
# lib.sh and xmodem_lib.sh (the relay, the host, dorvik in its pane).

command -v sz >/dev/null && command -v rz >/dev/null || fail "lrzsz is not installed"

# Files with blanks and Japanese in their names, an empty one, 1 MiB random.
make_batch_files() {
    mkdir -p "$FILES"
    head -c 3000 /dev/urandom >"$FILES/a.bin"
    head -c 70000 /dev/urandom >"$FILES/with blanks.bin"
    head -c 5000 /dev/urandom >"$FILES/日本語の名前.txt"
    : >"$FILES/zero.bin"
    [ -f "$FILES/big.bin" ] || head -c 1048576 /dev/urandom >"$FILES/big.bin"
    touch -d '2001-02-03 04:05:06' "$FILES/a.bin"
}

# menu_key MENU KEY: Ctrl-] U or D, then the protocol's key; the host is
# started right after.
menu_key() {
    escape_key; keys "$1"
    wait_screen "load with Kermit/Xmodem/Raw ?" 50
    keys "$2"
}

# send_names NAMES...: answers the send prompt with the names, each quoted
# with nothing (the prompt splits at blanks), a name with blanks given as a
# pattern.
answer_prompt() {
    wait_screen "File Name ?" 50
    keys C-u; literal "$1"; keys Enter
}

start_now() { kill -USR1 "$HOST_PID"; }

# start_manual DIR: dorvik in DIR with -noauto, for a session that the
# menus start although the host program runs first.
start_manual() { start_dorvik_in "$1" "$LINE" -port "'$LINE'" -noauto; }

# Waits (up to $1 seconds) for "Complete" or "Failed by" on the message
# line after the host ended; sets RESULT to done or failed.
wait_transfer() {
    limit=$(( ${1:-120} * 10 )); i=0
    while :; do
        line=$(message_line)
        case $line in
        *"Failed by"*) RESULT=failed; return ;;
        esac
        if ! kill -0 "$HOST_PID" 2>/dev/null; then
            case $line in
            *Complete*) RESULT=done; return ;;
            esac
        fi
        i=$((i + 1)); [ $i -le "$limit" ] || { RESULT=none; return; }
        sleep 0.1
    done
}

# same_files DIR-A DIR-B NAMES...: each name byte-exact in both.
same_files() {
    a=$1; b=$2; shift 2
    for n in "$@"; do
        [ -f "$b/$n" ] || fail "$n did not arrive in $b"
        cmp "$a/$n" "$b/$n" || fail "$n differs"
    done
}
