/*
 * Starts programs with posix_spawn, their output on one pipe, and turns what they print and how
 * they end into a result. A start hands back the process and the pipe's reading end; one
 * collecting call then drains the pipe to its end, closes it and reaps the process, so a started
 * program is to be collected once. The variants for limits, blocked signals, users and tracing
 * only build a different command, mostly a line for /bin/sh, and go through the same start and
 * collection. In those lines paths and arguments given as shell words are pasted in unquoted, so
 * the shell splits and expands them.
 */
#include "support/run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <limits.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/treepath.h"

namespace testsupport {

const char *QorkabPath() {
    // Made once and kept for the life of the process, so the pointer returned stays valid.
    static const std::string path = TreePath(QORKAB_PATH);
    return path.c_str();
}

namespace {

// The environment of a child: ours, TZ=UTC, then the additions, each
// replacing an entry of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &additions) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    // TZ=UTC comes first, so that a TZ among the additions replaces it; of two additions with one
    // name the later wins.
    std::vector<std::string> extra{"TZ=UTC"};
    extra.insert(extra.end(), additions.begin(), additions.end());
    for (const std::string &add : extra) {
        // The name keeps its "=", so that "TZ=" does not also match "TZDIR=/x". An addition must
        // hold a "=": without one, npos + 1 is 0 and the empty name would match every entry.
        const std::string name = add.substr(0, add.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(add);
    }
    return env;
}

// The pointers lead into the strings themselves, which must outlive them unchanged. The null at
// the end is what execve needs to find the end of the list.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv in cwd with the environment additions and umask 022; the
// child's standard output and standard error go to one pipe.  Spawned, not
// forked: the tests start programs from several threads at once, and a
// forked child of a threaded process may only make async-signal-safe calls.
// The child starts with the signals that end a process by default, but
// those of a fault, at their defaults (SIGXFSZ and the real-time signals
// too) and none blocked but those of `blocked`, as from an interactive
// shell: a test runner started in the background inherits SIGINT ignored,
// and the program keeps an ignored signal ignored.  The list is the
// shell's, written out here, not taken from the program's own.
// closeOthers: the child holds no descriptor but its standard ones, none
// that the test runner was given without close-on-exec.
Child Start(const std::string &cwd, const std::vector<std::string> &argv, const std::vector<std::string> &env,
            bool closeOthers = false, const std::vector<int> &blocked = {}) {
    // Sets the umask of the test process itself, which each child inherits. As the initializer of
    // a static it runs once, even when several threads start programs at the same time.
    static const mode_t kUmask = (umask(022), 022);
    (void)kUmask;
    // Close-on-exec, so that a child that another thread starts meanwhile
    // does not hold this pipe open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack close-on-exec, so 1 and 2 outlive the exec while the pipe's own
    // descriptors close there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run before the exec, so a relative program path is looked up from cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Added last, since the actions run in order: closing from 3 up any earlier could take the
    // pipe's writing end before it is copied to 1 and 2.
    if (closeOthers)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask, defaults;
    sigemptyset(&mask);
    for (const int signal : blocked)
        sigaddset(&mask, signal);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                             SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
        sigaddset(&defaults, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores both signal sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Copies, since posix_spawn takes pointers to writable strings and these must live through the
    // call.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = ChildEnvironment(env);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report through errno, hence
    // strerror(rc) below.
    const int rc =
        posix_spawn(&pid, args[0].c_str(), &actions, &attributes, Pointers(args).data(), Pointers(environment).data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the writing end has to go, or reading the output would never meet its end.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("spawn of " + args[0] + " failed: " + std::strerror(rc));
    }
    return Child{pid, fds[0]};
}

double Seconds(const timeval &time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

RunResult Spawn(const std::string &cwd, const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    return Finish(Start(cwd, argv, env));
}

} // namespace

bool EndedUncollected(const Child &child) {
    // Zeroed because waitid also returns 0 when the child is still running; only si_pid then tells
    // the two apart. WNOWAIT leaves the child to be reaped by the later collection.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Reads to the end of the output before waiting: a child that fills the pipe would block in its
// write and never end if the wait came first. The end comes once every process that holds the
// writing end has closed it, children of the program included.
RunResult Finish(Child child) {
    RunResult r;
    char buf[65536];
    for (;;) {
        ssize_t n = read(child.output, buf, sizeof buf);
        if (n > 0)
            r.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(child.output);
    int ws = 0;
    struct rusage usage = {};
    while (wait4(child.pid, &ws, 0, &usage) < 0 && errno == EINTR) {
    }
    // A run ended by SIGTERM (15) gives 143, the same number a shell reports.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.processorSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return r;
}

Child StartQorkab(const std::string &cwd, const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> argv{QorkabPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Start(cwd, argv, env);
}

RunResult RunQorkab(const std::string &cwd, const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> argv{QorkabPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(cwd, argv, env);
}

namespace {

std::vector<std::string> LaunchArgv(const std::string &launch, const std::vector<std::string> &args) {
    // After -c the shell takes the next word as $0 and the rest as $@, so the arguments reach the
    // program without being parsed again. The launch "ulimit -n 12 && exec" becomes: ulimit -n 12
    // && exec "$0" "$@".
    std::vector<std::string> argv{"/bin/sh", "-c", launch + " \"$0\" \"$@\"", QorkabPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

Child StartQorkabAfter(const std::string &cwd, const std::string &launch, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, bool closeOthers) {
    return Start(cwd, LaunchArgv(launch, args), env, closeOthers);
}

Child StartQorkabBlocking(const std::string &cwd, const std::vector<int> &blocked, const std::string &launch,
                          const std::vector<std::string> &args, const std::vector<std::string> &env) {
    return Start(cwd, LaunchArgv(launch, args), env, false, blocked);
}

RunResult RunQorkabWithDescriptors(const std::string &cwd, const std::vector<std::string> &args,
                                   const std::vector<std::string> &env, int descriptors) {
    return Finish(StartQorkabAfter(cwd, "ulimit -n " + std::to_string(descriptors) + " && exec", args, env, true));
}

RunResult RunQorkabWithFileSizeLimit(const std::string &cwd, const std::vector<std::string> &args, long blocks,
                                     const std::vector<std::string> &env) {
    // POSIX counts the limit in 512-byte blocks, as dash and bash as sh do.
    return Finish(StartQorkabAfter(cwd, "ulimit -f " + std::to_string(blocks) + " && exec", args, env));
}

BoundedRun FinishBounded(Child child, RunBounds bounds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // The zero time point stands for "no SIGTERM sent yet".
    Clock::time_point terminated{};
    const auto since = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    BoundedRun run;
    char buf[65536];
    for (;;) {
        // Both bounds count from the start: with terminateAfter 2 and killAfter 20, SIGKILL
        // follows 18 seconds after SIGTERM. The child is not reaped before the loop ends, so its
        // pid cannot have passed to another process when it is signalled.
        const double elapsed = since(start);
        if (bounds.terminateAfter > 0 && terminated == Clock::time_point{} && elapsed >= bounds.terminateAfter) {
            kill(child.pid, SIGTERM);
            terminated = Clock::now();
        }
        if (!run.killed && elapsed >= bounds.killAfter) {
            kill(child.pid, SIGKILL);
            run.killed = true;
        }
        pollfd output{child.output, POLLIN, 0};
        // Waits at most 20 ms at a time, so that a silent program still has its bounds checked; a
        // time-out or an interrupted poll just goes round again.
        if (poll(&output, 1, 20) <= 0)
            continue;
        const ssize_t n = read(child.output, buf, sizeof buf);
        if (n > 0)
            run.result.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    // Taken at the end of the output: SIGTERM at 2.0 s and the end at 2.3 s give 0.3.
    run.seconds = since(terminated == Clock::time_point{} ? start : terminated);
    close(child.output);
    int ws = 0;
    struct rusage usage = {};
    while (wait4(child.pid, &ws, 0, &usage) < 0 && errno == EINTR) {
    }
    run.result.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    run.result.processorSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return run;
}

BoundedRun RunQorkabBounded(const std::string &cwd, const std::vector<std::string> &args,
                            const std::vector<std::string> &env, RunBounds bounds) {
    return FinishBounded(StartQorkab(cwd, args, env), bounds);
}

bool FeedFifoWhenRead(const std::string &path, const std::string &text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(kFifoReaderGuardSeconds);
    while (std::chrono::steady_clock::now() < guard) {
        // With O_NONBLOCK, opening a FIFO for writing fails while no reader has it open, where a
        // plain open would block past the guard. Any failure to open is tried again until the
        // guard.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // One write must take the whole text, so it has to fit in the pipe's buffer; a short
            // write counts as failure.
            const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(fd);
            return written;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

RunResult RunShell(const std::string &cwd, const std::string &command) {
    return Spawn(cwd, {"/bin/sh", "-c", command}, {});
}

RunResult RunQorkabUnder(const std::string &cwd, const std::string &args, const char *umaskText,
                         const std::string &as) {
    const std::string user = as.empty() ? "" : "setpriv " + as + " ";
    // This umask replaces the 022 inherited from the start, and exec leaves no shell between the
    // caller and the program.
    return RunShell(cwd, std::string("umask ") + umaskText + " && exec " + user + QorkabPath() + " " + args);
}

RunResult RunQorkabAsUser(const std::string &cwd, const std::string &args, const char *umaskText) {
    // Only root can change to another user, so any other caller keeps its own identity.
    return RunQorkabUnder(cwd, args, umaskText, geteuid() == 0 ? "--reuid=65534 --regid=65534 --clear-groups" : "");
}

std::string MountNamespace(const std::string &cwd, const std::string &probe) {
    // The probe is put between single quotes and so must hold none itself.
    for (const std::string unshare : {"unshare -m", "unshare -rm"})
        if (RunShell(cwd, unshare + " sh -c '" + probe + "' 2>/dev/null").status == 0)
            return unshare;
    return "";
}

// Options already set are kept in front: "a=1" becomes "a=1:detect_leaks=0", while an unset or
// empty variable gives no stray colon.
const char kStrace[] = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f ";

// Traces a real command, so that an strace that is installed but not allowed to trace counts as
// absent too.
bool HaveStrace() { return RunShell("/", "strace -o /dev/null true").status == 0; }

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

std::vector<std::string> CallsOn(const std::string &cwd, const std::string &traced, const std::string &args,
                                 const std::string &env) {
    // The name is fixed, so two of these calls must not run in one cwd at the same time.
    const std::string log = cwd + "/calls.log";
    RunShell(cwd, env + " " + kStrace + std::string("-o ") + log + " -P " + traced + " " + QorkabPath() + " " + args +
                      " >/dev/null 2>&1");
    std::vector<std::string> calls;
    std::istringstream lines(RunShell(cwd, "cat " + log + "; rm " + log).out);
    // "<pid> <name>(<arguments>) = <result>", the pid padded with blanks;
    // exits and signals have no name before a parenthesis.
    const std::regex call(R"(^ *[0-9]+ +([a-z0-9_]+)\()");
    // A line such as "1234 openat(AT_FDCWD, ..." gives "openat". When threads interleave, strace
    // splits a call in two; the second half starts with "<..." after the pid and does not match,
    // so the call counts once.
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, call))
            calls.push_back(match[1]);
    }
    return calls;
}

RunResult RunTraced(const std::string &cwd, const std::string &tracing, const std::string &args,
                    const std::string &before) {
    // `before` is joined on as it is and must bring its own separator, such as "&& ". The trace
    // goes to /dev/null, which keeps it out of the collected output.
    return RunShell(cwd, before + kStrace + "-o /dev/null " + tracing + " " + QorkabPath() + " " + args + " 2>&1");
}

} // namespace testsupport
