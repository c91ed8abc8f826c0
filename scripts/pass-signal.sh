# Sourced by scripts/run-offline and .ci/run: how a run passes the signal
# that ends it on to the command it started.
#
#   pass_signal SIGNAL PID
#
# Sends SIGNAL to the process PID, and SIGTERM after it where SIGNAL is INT
# and PID does not catch SIGINT yet: a background job of a non-interactive
# shell starts with SIGINT ignored, until it sets a handler of its own
# (timeout does), and a SIGINT that came before would be lost on it.
pass_signal() {
    pass_follow=
    [ "$1" != INT ] || catches_int "$2" || pass_follow=TERM
    kill -s "$1" "$2" 2>/dev/null || true
    [ -z "$pass_follow" ] || kill -s "$pass_follow" "$2" 2>/dev/null || true
}

# Whether the process $1 catches SIGINT: in its status, SigCgt has a bit
# for each signal caught, the signal's number less one.  Builtins alone,
# so that the signal goes on at once however busy the machine.
catches_int() {
    caught=
    while read -r field value; do
        [ "$field" != SigCgt: ] || caught=$value
    done 2>/dev/null <"/proc/$1/status" || true
    [ -n "$caught" ] && [ $((0x${caught#"${caught%??}"} & 2)) -ne 0 ]
}
