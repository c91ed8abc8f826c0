# Sourced by .ci/run, scripts/run-offline and scripts/run-whole: how a run
# ends, however it ends.  Each of them is the subreaper of what it starts
# (hold_below): a process below it whose parent ends, a daemon that left
# its session among them, becomes its child instead of init's, so that
# nothing it started can leave it.  When the run ends, end_below gives
# everything still below it SIGKILL; the run's own files and places go
# after that, when nothing runs in them any more.  A signal is noted by
# the traps (note_signals) and acted on where the run looks, or at once by
# the action given; end_on_signal passes it on to the command that runs.

# Runs this script ($0) again with the arguments given, in the same
# process, as a subreaper (prctl's PR_SET_CHILD_SUBREAPER, which lasts
# across exec).  Python, to make the call, ignores SIGPIPE and SIGXFSZ; the
# script gets them back at their default actions, which a shell could not
# trap otherwise.
hold_below() {
    if [ "${QOR_HOLDER:-}" = "$$" ]; then
        unset QOR_HOLDER
        return 0
    fi
    exec python3 -S -c '
import ctypes, os, signal, sys
PR_SET_CHILD_SUBREAPER = 36
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("%s: cannot hold what it starts: %s" % (sys.argv[1], os.strerror(ctypes.get_errno())))
for signum in (signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(signum, signal.SIG_DFL)
os.environ["QOR_HOLDER"] = str(os.getpid())
os.execv(sys.argv[1], sys.argv[1:])
' "$0" "$@"
}

# The processes below the process $1 that have not ended, in $below, each
# after a blank (an ended one waits for its parent, and holds nothing).
# Builtins alone, so that the run ends at once however busy the machine.
find_below() {
    below=
    below_pending="$1 "
    while [ -n "$below_pending" ]; do
        below_pid=${below_pending%% *}
        below_pending=${below_pending#* }
        for below_list in /proc/"$below_pid"/task/*/children; do
            below_kids=
            read -r below_kids 2>/dev/null <"$below_list" || true
            for below_kid in $below_kids; do
                below_stat=
                read -r below_stat 2>/dev/null <"/proc/$below_kid/stat" || true
                below_stat=${below_stat##*) }
                case $below_stat in
                '' | Z*) ;;
                *)
                    below="$below $below_kid"
                    below_pending="$below_pending$below_kid "
                    ;;
                esac
            done
        done
    done
}

# Gives every process below this shell SIGKILL, again until none is left:
# a process that forked as it was found, or whose parent ended since, is
# found next time (it is this shell's child then).
end_below() {
    find_below $$
    while [ -n "$below" ]; do
        kill -KILL $below 2>/dev/null || true
        find_below $$
        [ -z "$below" ] || sleep 0.02
    done
}

# Reads the state of the process $1: its parent in $state_parent and the
# signals it blocks, ignores and catches in $blocked, $ignored and $caught
# (the bit of a signal is its number less one); all empty or 0 where the
# process has ended.  Its stat, one line that one read gives whole (a
# status read in lines is made again between them and can come apart):
# after the name, the parent is the second field, the masks the 30th to
# the 32nd.
read_state() {
    state_parent=
    blocked=0 ignored=0 caught=0
    state_line=
    read -r state_line 2>/dev/null <"/proc/$1/stat" || true
    set -- ${state_line##*) }
    if [ $# -ge 32 ]; then
        state_parent=$2
        shift 29
        blocked=$1 ignored=$2 caught=$3
    fi
}

# Traps SIGINT, SIGTERM, SIGHUP and SIGPIPE: each notes the signal in
# $signal and the status that it ends the run with (128 + its number) in
# $signal_status, and then runs the command $1 if given.
note_signals() {
    signal=
    trap "signal=INT signal_status=130; $1" INT
    trap "signal=TERM signal_status=143; $1" TERM
    trap "signal=HUP signal_status=129; $1" HUP
    trap "signal=PIPE signal_status=141; $1" PIPE
}

# Where a signal was noted, ends the run: the signal goes to the command
# $1 (if started), which gets SIGKILL with its process group where it
# outlives the signal by $2 seconds (also where the signal was lost on it:
# a shell just forked still holds this run's traps until it has started
# the command), then everything below this run does; cut_short, which the
# script defines, says so, given the command's status (none where no
# command ran), and the run ends with the signal's status.  Nothing is
# written when the output is closed.  The traps of a run that passes its
# signals on (note_signals 'act_on_signal COMMAND SECONDS') call it at
# once, but while the command starts: what they note then, it acts on
# where it is called next, once the command is known.  So no signal waits
# for a check that came before it, as one that came between a check and a
# wait for the command would.
end_on_signal() {
    [ -n "$signal" ] || return 0
    trap '' INT TERM HUP PIPE
    ended=
    if [ -n "$1" ]; then
        pass_signal "$signal" "$1"
        { sleep "$2" && kill -KILL "$1" "-$1"; } 2>/dev/null &
        ended=0
        wait "$1" || ended=$?
    fi
    end_below
    cut_short "$ended" 2>/dev/null || true
    exit "$signal_status"
}
act_on_signal() {
    [ -n "$starting" ] || end_on_signal "$@"
}
starting=

# Sends SIGNAL ($1) to the process $2, and SIGTERM after it where SIGNAL
# is INT and the process does not catch SIGINT yet: a background job of a
# non-interactive shell starts with SIGINT ignored, until it sets a
# handler of its own (timeout does), and a SIGINT that came before would
# be lost on it.
pass_signal() {
    pass_follow=
    if [ "$1" = INT ]; then
        read_state "$2"
        [ $((caught & 2)) -ne 0 ] || pass_follow=TERM
    fi
    kill -s "$1" "$2" 2>/dev/null || true
    [ -z "$pass_follow" ] || kill -s "$pass_follow" "$2" 2>/dev/null || true
}

# Has the run, at its exit, however it exits, end everything below it and
# then run the command $1 (the removal of its own files), with the signals
# that end it ignored: one that came meanwhile would end the exit before
# its end; where a noted signal ended it, it exits with that signal's
# status.
end_at_exit() {
    trap "trap '' INT TERM HUP PIPE; end_below; $1"'; [ -z "$signal" ] || exit "$signal_status"' EXIT
}

# Removes the temporary place $1 with everything in it.  Where rm cannot,
# a test that was stopped left a file system mounted there or a folder
# unwritable, or a test being stopped made a name while the place went:
# unmounted, its folders made writable, and removed again.
remove_place() {
    for try in 1 2 3 4 5 6 7 8 9 10; do
        ! rm -rf "$1" 2>/dev/null || return 0
        # /proc/self/mounts writes a blank in a path as \040.
        awk -v place="$1/" 'index($2, place) == 1 { print $2 }' /proc/self/mounts | sort -r |
            while read -r mount; do umount -l "$(printf '%b' "$mount")" 2>/dev/null || true; done
        # Folders only: a file may be a hard link to one of the user's.
        find "$1" -type d ! -perm -u=rwx -exec chmod u+rwx {} \; 2>/dev/null || true
        sleep 0.1
    done
    rm -rf "$1" || true
}

# Gives the commands this run starts a TMPDIR of their own, $run_tmp, a
# folder made in the given TMPDIR (or /tmp) that lets every user through,
# as the places made in it may.  What they leave there goes with it at the
# run's exit, after everything below the run has ended (remove_run_tmp):
# also what a command that got SIGKILL, cut short in its own removal, left.
# The folder is named before it is made, so that a signal that ends its
# making leaves nothing behind (mktemp, ended between making a folder and
# printing its name, would); its name is random, and mkdir fails where it
# exists.  $run_tmp is empty until then, as it must be when end_at_exit
# is set.  A run started in such a folder of a run above it (run-offline
# under .ci/run) makes none of its own: the run above removes it once
# everything below it has ended, and each folder more would lengthen the
# paths of the tests' Unix-domain sockets, which have a limit.
make_run_tmp() {
    [ -z "${QOR_RUN_TMP:-}" ] || [ "$QOR_RUN_TMP" != "${TMPDIR:-}" ] || return 0
    run_tmp=$(mktemp -u)
    mkdir -m 0755 "$run_tmp"
    TMPDIR=$run_tmp
    QOR_RUN_TMP=$run_tmp
    export TMPDIR QOR_RUN_TMP
}
remove_run_tmp() {
    [ -z "$run_tmp" ] || remove_place "$run_tmp"
}
run_tmp=
