# Sourced by .ci/run, scripts/run-offline and scripts/run-whole: how a run
# ends, however it ends.  Each of them is the subreaper of what it starts
# (hold_below): a process below it whose parent ends, a daemon that left
# its session among them, becomes its child instead of init's, so that
# nothing it started can leave it.  When the run ends, end_below gives
# everything still below it SIGKILL; the run's own files and places go
# after that, when nothing runs in them any more.  A signal is noted by
# the traps (note_signals) and acted on where the run looks, or at once by
# the action given; end_on_signal passes it on to the command that runs,
# which start_in_group started in a process group of its own.  SIGKILL to
# the run, on which it cannot act, ends what it started with
# PR_SET_PDEATHSIG (ending_with_run).

# The name by which the run's lines call it: the script's own, unless the
# script names itself otherwise after sourcing this (.ci/run, all of whose
# lines start "ci:").
run_name=${0##*/}

# perl code that gives the number of the system call $_[0] on this
# machine (the generic table's on aarch64 and riscv64), for the calls that
# perl-base has no function of; where none is known, it dies with a
# message that names the script ($_[1]).
call_code='
use Config;
sub call_number {
    my ($call, $name) = @_;
    my ($machine) = $Config{archname} =~ /^([^-]+)/;
    my %generic = (prctl => 167, umount2 => 39);
    my %numbers = (x86_64 => {prctl => 157, umount2 => 166}, aarch64 => \%generic, riscv64 => \%generic);
    return $numbers{$machine}{$call} // die "$name: no number of $call is known for $machine\n";
}
'

# perl code that runs the command of its arguments after the first four
# in this process (exec), once prctl has set its option (the second
# argument) to a value (the third), the first naming the script in its
# messages.  Where the fourth is a pid, the option is PR_SET_PDEATHSIG and
# the value a signal that ends the command when its parent ends: a parent
# that is not that pid any more ended before the call, which then set
# nothing, and the command gets the signal at once.  perl makes the call
# because it installs no handler of a signal: one that comes before the
# script's traps ends the run by its default action, where an interpreter
# that turns SIGINT into an exception can swallow it as it starts and go
# on.  perl-base is Essential in Debian: it is there before setup runs.
prctl_code=$call_code'
my ($name, $option, $value, $parent) = splice @ARGV, 0, 4;
syscall(call_number("prctl", $name), $option + 0, $value + 0, 0, 0, 0) == 0 or die "$name: prctl: $!\n";
if ($parent && getppid() != $parent) {
    kill $value, $$;
    exit 1;
}
exec { $ARGV[0] } @ARGV or die "$name: $ARGV[0]: $!\n";
'

# Runs this script ($0) again with the arguments given, in the same
# process, as a subreaper (prctl's PR_SET_CHILD_SUBREAPER, 36, which lasts
# across exec).  Without /proc it could find nothing below it to end: it
# refuses to start.
hold_below() {
    if [ "${QOR_HOLDER:-}" = "$$" ]; then
        unset QOR_HOLDER
        return 0
    fi
    if [ ! -r "/proc/$$/task/$$/children" ]; then
        echo "$run_name: cannot read /proc/$$/task/$$/children (no /proc here?), where it finds what it starts" \
            "to end it: not started" >&2
        exit 1
    fi
    QOR_HOLDER=$$
    export QOR_HOLDER
    exec perl -e "$prctl_code" -- "$run_name" 36 1 '' "$0" "$@"
}

# Runs the command given in this process (exec) as one that gets the
# signal numbered $1 when this run's shell ends (PR_SET_PDEATHSIG, 1):
# what may not outlive the run where SIGKILL ends it (a user's kill -9,
# the kernel short of memory) and it can end nothing.  Called as a
# background job alone (ending_with_run 9 COMMAND &): the job's process,
# a child of the run's shell, becomes the command.
ending_with_run() {
    run_signal=$1
    shift
    exec perl -e "$prctl_code" -- "$run_name" 1 "$run_signal" "$$" "$@"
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

# The end of the run starts (a signal acted on, or its exit): the one
# deadline of everything that ends it is set, $end_seconds from now,
# unless an earlier step of the end has set it.  Whatever steps the end
# takes (end_on_signal, then the exit), the run gives up on what outlives
# SIGKILL then, not 10 s after each step.
start_end() {
    [ -n "$end_until" ] || end_until=$(($(date +%s) + end_seconds))
}
end_seconds=10
end_until=

# Gives every process below this shell SIGKILL, again until none is left:
# a process that forked as it was found, or whose parent ended since, is
# found next time (it is this shell's child then).  A process that it may
# not signal (another user's: sudo at its prompt, a setuid helper that took
# root's ids) is not tried again, also where a later step of the end calls
# this again, and the run gives up at the deadline of its end (start_end;
# one in an uninterruptible wait outlives SIGKILL): what is left then is
# named on standard error, each process once.
end_below() {
    start_end
    while :; do
        find_below $$
        end_trying=
        for end_pid in $below; do
            case "$end_refused " in *" $end_pid "*) continue ;; esac
            end_trying=1
            # A kill that fails on a process that is still there was refused.
            kill -KILL "$end_pid" 2>/dev/null || [ ! -e "/proc/$end_pid/stat" ] ||
                end_refused="$end_refused $end_pid"
        done
        [ -n "$end_trying" ] || break
        [ "$(date +%s)" -lt "$end_until" ] || { find_below $$; break; }
        sleep 0.02
    done
    name_left >&2 2>/dev/null || true
}
end_refused=

# Names on standard error, in one line, the processes in $below that no
# earlier call named (end_below could not end them): those in $end_refused
# it may not signal.
name_left() {
    left=
    for end_pid in $below; do
        case "$end_named " in *" $end_pid "*) continue ;; esac
        end_named="$end_named $end_pid"
        end_name=
        read -r end_name 2>/dev/null <"/proc/$end_pid/comm" || true
        case "$end_refused " in
        *" $end_pid "*) left="$left; $end_pid $end_name, which it may not signal" ;;
        *) left="$left; $end_pid $end_name, which outlived SIGKILL" ;;
        esac
    done
    [ -z "$left" ] || echo "$run_name: left running: ${left#; }"
}
end_named=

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
# outlives the signal by $2 seconds, or a run below it ends longer
# (kill_when_due; also where the signal was lost on it:
# a shell just forked still holds this run's traps until it has started
# the command), then everything below this run does; cut_short, which the
# script defines, says so, given the command's status (none where no
# command ran), and the run ends with the signal's status.  The end's
# deadline (start_end) starts as the signal is acted on: the command's
# grace is part of its 10 s.  Nothing is written when the output is
# closed.  The traps of a run that passes its signals on (note_signals
# 'act_on_signal COMMAND SECONDS') call it at once, but while the command
# starts: what they note then, it acts on where it is called next, once
# the command is known.  So no signal waits for a check that came before
# it, as one that came between a check and a wait for the command would.
end_on_signal() {
    [ -n "$signal" ] || return 0
    trap '' INT TERM HUP PIPE
    start_end
    ended=
    if [ -n "$1" ]; then
        pass_signal "$signal" "$1"
        kill_when_due "$1" "$2" 2>/dev/null &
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

# Gives the command $1, the first process of its group, and its group
# SIGKILL $2 seconds after the signal went on to it, unless a run of these
# scripts below it is still ending then (on a busy machine its end can
# take longer): it is waited for, so that it says what it cut short,
# until a second before this run's deadline (start_end).  A run below,
# whose end started after this one's, has not given up on what outlives
# SIGKILL by then: it ends without naming that, and this run names it,
# once.
kill_when_due() {
    sleep "$2"
    while [ "$(date +%s)" -lt $((end_until - 1)) ] && run_ending_below "$1"; do
        sleep 0.1
    done
    kill -KILL "$1" "-$1"
}

# Whether a run of these scripts below the process $1 is ending: while it
# ends, it ignores SIGINT, SIGTERM, SIGHUP and SIGPIPE all (the bits of
# 20483), as nothing else that a run starts does.
run_ending_below() {
    find_below "$1"
    for ending_pid in $below; do
        read_state "$ending_pid"
        [ $((ignored & 20483)) -ne 20483 ] || return 0
    done
    return 1
}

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
# status, and where a place was kept with a mount in it (remove_place), a
# run that would have passed fails.
end_at_exit() {
    trap "exit_status=\$?; trap '' INT TERM HUP PIPE; end_below; $1"'; [ -z "$signal" ] || exit "$signal_status"
[ -z "$place_kept" ] || [ "$exit_status" -ne 0 ] || exit 1' EXIT
}

# Removes the temporary place $1 with everything in it.  What a test that
# was stopped left mounted there is unmounted first, so that rm never
# empties a folder of the machine's mounted in it; where a mount is left
# there all the same, nothing in the place is removed, the mount is named
# (unmount_below) and $place_kept set, which fails the run (end_at_exit).
# Where rm cannot, a folder was left unwritable, or a test being stopped
# made a name (or a mount) while the place went: its folders made
# writable, and all done again.
remove_place() {
    for try in 1 2 3 4 5 6 7 8 9 10; do
        ! kept_mounted "$1" || return 0
        ! rm -rf "$1" 2>/dev/null || return 0
        # Folders only: a file may be a hard link to one of the user's.
        find "$1" -type d ! -perm -u=rwx -exec chmod u+rwx {} \; 2>/dev/null || true
        sleep 0.1
    done
    kept_mounted "$1" || rm -rf "$1" || true
}
kept_mounted() {
    ! unmount_below "$1" || return 1
    place_kept=1
}
place_kept=

# Unmounts every file system mounted at the place $1 or below it, the
# deepest first, each detached at once also where a process still uses it
# (MNT_DETACH), and fails where one is left mounted there then, naming it
# on standard error.  The mount table holds each mount point as the kernel
# reached it: the path with every link resolved and no "." or "..", with a
# blank, a tab, a newline and a backslash written in octal (\040, \011,
# \012, \134).  So the folder that holds the place is compared as its
# real path (through a link, or written with "/./", the run's TMPDIR may be
# given otherwise), and each mount point as it decodes.  A mount point is
# reached one folder at a time, and unmounted by its last name: a path
# longer than PATH_MAX cannot be given whole.  No link is followed, on the
# way or at the last name (UMOUNT_NOFOLLOW): a test that mounted over a
# folder may have put a link there in the stead of a mount point hidden
# below, which leads out of the place.  Each folder on the way is opened
# without following a link and entered by what was opened, so that no name
# made a link between a look and the step is followed; it is opened as a
# path alone (O_PATH, which perl-base's Fcntl does not give, of the same
# number on each machine of call_code), which needs no more than the right
# to search it, as chdir.  A mount reached only through a link stays, and
# is named.  The place's own name is not resolved: where a test put a link
# in its place, rm removes the link, and nothing where it leads is
# unmounted.  A path sorts after its own folder's, and so comes first in
# reverse order.
unmount_below() {
    perl -e "$call_code"'
use Cwd qw(realpath);
use Fcntl qw(O_DIRECTORY O_NOFOLLOW);
use constant {O_PATH => 010000000, MNT_DETACH => 2, UMOUNT_NOFOLLOW => 8};
my ($run_name, $given) = @ARGV;
my $umount2 = call_number("umount2", $run_name);
my ($folder, $name) = $given =~ m{^(.*/)?([^/]+)/*$}s or exit;
(my $place = realpath($folder // ".") // exit) =~ s{/$}{};
$place .= "/$name";
open(my $said, ">&", \*STDERR);
open(STDERR, ">", "/dev/null");
sub mounted_below {
    open(my $table, "<", "/proc/self/mountinfo") or return "(/proc/self/mountinfo unreadable: $!)";
    my @below;
    while (<$table>) {
        (my $point = (split / /)[4]) =~ s/\\([0-7]{3})/chr oct $1/ge;
        push @below, $point if $point eq $place || index($point, "$place/") == 0;
    }
    return @below;
}
POINT: for my $point (reverse sort(mounted_below())) {
    my @folders = grep { length } split m{/}, $point;
    my $last = pop @folders // next;
    chdir "/" or next;
    for (@folders) {
        my $step;
        sysopen($step, $_, O_PATH | O_DIRECTORY | O_NOFOLLOW) && chdir($step) or next POINT;
    }
    syscall($umount2, $last, MNT_DETACH | UMOUNT_NOFOLLOW);
}
my @left = mounted_below() or exit 0;
print $said "$run_name: still mounted below $given, which it leaves as it is: ", join("; ", @left), "\n";
exit 1;
' -- "$run_name" "$1"
}

# Makes a folder of the mode $2 in TMPDIR (or /tmp), its absolute path in
# the variable named $1.  The path is set before the folder is made, so that
# a signal that ends its making leaves nothing behind (mktemp -d, ended
# between making a folder and printing its name, would): the run's
# removal at its exit finds it.  The name is random, and mkdir fails
# where it exists: the variable is then emptied, as the folder is not the
# run's.
make_folder() {
    made_folder=$(mktemp -u)
    # Absolute, so that it holds after the run changes its folder (a
    # relative TMPDIR gives a relative path).
    case $made_folder in /*) ;; *) made_folder=$PWD/$made_folder ;; esac
    eval "$1=\$made_folder"
    mkdir -m "$2" "$made_folder" || {
        eval "$1="
        return 1
    }
}

# Starts the command given in the background, as $group, in a process
# group of its own that timeout makes (with no limit, 0), which a signal
# reaches whole; timeout also gives the command the default action of
# SIGINT, which a background job of this shell ignores.  Its input is
# empty, as a background job's, but after --terminal, where the command
# gets this run's input and stays in its process group (timeout
# --foreground), which a terminal's Ctrl-C reaches.  SIGKILL to the run
# itself, which can end nothing, gives the group SIGTERM, and timeout then
# gives it SIGKILL where it outlives that by the length of an end
# ($end_seconds; a run below may need it all to end its own group).  A
# signal noted while the command starts is acted on where end_on_signal
# is called next (act_on_signal), once $group is known.
start_in_group() {
    starting=1
    if [ "$1" = --terminal ]; then
        shift
        # A background job's input is empty before its own redirections.
        { ending_with_run 15 timeout --foreground -k "$end_seconds" 0 "$@" <&3 3<&- & } 3<&0
    else
        ending_with_run 15 timeout -k "$end_seconds" 0 "$@" &
    fi
    group=$!
    starting=
}

# Waits for the command that start_in_group started, its status then in
# $group_status; where a signal was noted, the run ends (end_on_signal).
wait_for_group() {
    end_on_signal "$group" "$grace"
    group_status=0
    wait "$group" || group_status=$?
    group=
}
group=
starting=

# Gives the commands this run starts a TMPDIR of their own, $run_tmp, a
# folder made in the given TMPDIR (or /tmp) that lets every user through,
# as the places made in it may.  What they leave there goes with it at the
# run's exit, after everything below the run has ended (remove_run_tmp):
# also what a command that got SIGKILL, cut short in its own removal, left.
# $run_tmp is empty until make_folder names it, as it must be when
# end_at_exit is set.  A run started in such a folder of a run above it
# (run-offline under .ci/run) makes none of its own: the run above removes
# it once everything below it has ended, and each folder more would
# lengthen the paths of the tests' Unix-domain sockets, which have a limit.
make_run_tmp() {
    [ -z "${QOR_RUN_TMP:-}" ] || [ "$QOR_RUN_TMP" != "${TMPDIR:-}" ] || return 0
    make_folder run_tmp 0755
    TMPDIR=$run_tmp
    QOR_RUN_TMP=$run_tmp
    export TMPDIR QOR_RUN_TMP
}
remove_run_tmp() {
    [ -z "$run_tmp" ] || remove_place "$run_tmp"
}
run_tmp=
