// Running the built qorkab program from whole-program tests.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // standard output and standard error, interleaved
    // User + system time of the program and of the programs it waited for:
    // what a test that bounds a cost compares, since wall time also counts
    // the waits for a busy machine.
    double processorSeconds = 0;
};

// Runs qorkab with the arguments in the directory `cwd`, with TZ=UTC and
// umask 022, and the extra environment entries ("NAME=value") given.
RunResult RunQorkab(const std::string &cwd, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {});

// A program started and not yet waited for: its process and the reading end
// of its output pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

// Runs qorkab as RunQorkab does, with no descriptor open but its standard
// ones and at most `descriptors` allowed (RLIMIT_NOFILE): what the program
// opens itself meets the limit.
RunResult RunQorkabWithDescriptors(const std::string &cwd, const std::vector<std::string> &args,
                                   const std::vector<std::string> &env, int descriptors);

// Runs qorkab as RunQorkab does, under a file-size limit (RLIMIT_FSIZE) of
// `blocks` of 512 bytes, which /bin/sh's `ulimit -f` sets, as a user's shell
// does, with SIGXFSZ at its default.
RunResult RunQorkabWithFileSizeLimit(const std::string &cwd, const std::vector<std::string> &args, long blocks,
                                     const std::vector<std::string> &env = {});

// Starts qorkab as RunQorkab does, without waiting for it.
Child StartQorkab(const std::string &cwd, const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {});
// Starts qorkab as StartQorkab does, through the shell command `launch`
// with the program and its arguments behind it ("ulimit -n 12 && exec",
// "exec unshare -m sh -c '... && exec \"$0\" \"$@\"'"): the shell may
// change what the program runs with, and must become it, so that a signal
// sent to the child reaches the program.  closeOthers: the program holds no
// descriptor but its standard ones.
Child StartQorkabAfter(const std::string &cwd, const std::string &launch, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {}, bool closeOthers = false);
// Starts qorkab as StartQorkabAfter does, with the signals of `blocked`
// blocked from its start, as some supervisors and shells start their
// children.  The launch ("exec", "trap '' TERM && exec") must start no
// other program: the shell clears the mask once it starts one.
Child StartQorkabBlocking(const std::string &cwd, const std::vector<int> &blocked, const std::string &launch,
                          const std::vector<std::string> &args, const std::vector<std::string> &env = {});
// Collects the output of a started program until it ends, and its status.
RunResult Finish(Child child);
// Whether a started program has ended, without collecting it.
bool EndedUncollected(const Child &child);

// When a run gets SIGTERM and when one still going is killed (SIGKILL),
// in seconds from its start: a run that would hang fails its test instead
// of holding it.
struct RunBounds {
    double terminateAfter = 0; // 0: no SIGTERM
    double killAfter = 20;
};
struct BoundedRun {
    RunResult result;   // its processorSeconds too
    double seconds = 0; // from the start, or from the SIGTERM when one was sent
    bool killed = false;
};
// The most a test lets a run take to end after its SIGTERM.  A run ends
// within a second of its own work; on a machine with sixty busy threads
// over eight CPUs a run gets an eighth of a CPU or less, and a sanitizer
// build's end does many times the work, so the bound leaves ten seconds.
// A run that waits on past the signal still fails: each test that uses the
// bound waits for something at least twenty seconds away (a writer who
// never comes, a lock or lease held, an authority's limit of a minute),
// and one whose run would end sooner by itself compares processor time.
inline constexpr double kEndAfterSigtermSeconds = 10.0;
// Collects a started program as Finish does, within the bounds counted
// from now.
BoundedRun FinishBounded(Child child, RunBounds bounds);
// Runs qorkab as RunQorkab does, within the bounds.
BoundedRun RunQorkabBounded(const std::string &cwd, const std::vector<std::string> &args,
                            const std::vector<std::string> &env, RunBounds bounds);

// Writes text into the FIFO at path once a reader has it open, after a
// pause of 300 ms, so that the reader waits for its writer first; false
// when no reader came within kFifoReaderGuardSeconds, a guard against a
// run that never opens it: a loaded machine may take seconds to start one
// that does.
inline constexpr int kFifoReaderGuardSeconds = 60;
bool FeedFifoWhenRead(const std::string &path, const std::string &text);

// Runs any command through /bin/sh -c in `cwd`; for oracles such as gzip.
RunResult RunShell(const std::string &cwd, const std::string &command);

// How a command may mount what it needs in a mount namespace of its own:
// "unshare -m" as root, else "unshare -rm" (a user namespace too), the
// first under which the shell command `probe`, run in `cwd`, succeeds;
// empty when neither can be made.
std::string MountNamespace(const std::string &cwd, const std::string &probe);

// Path of the built program.
const char *QorkabPath();

// Runs qorkab with the shell words `args` in cwd with the umask given, as
// the user that setpriv's words `as` make ("": the test's own).
RunResult RunQorkabUnder(const std::string &cwd, const std::string &args, const char *umaskText, const std::string &as);
// Runs qorkab as RunQorkabUnder does, as uid 65534 when root, else as the
// user.
RunResult RunQorkabAsUser(const std::string &cwd, const std::string &args, const char *umaskText);

// strace following threads, as the start of a shell command; the leak
// check of a sanitized program cannot run under a tracer and is left out
// there.
extern const char kStrace[];
// True when strace can trace a program here.
bool HaveStrace();
// The path as the kernel names a descriptor of the file, which strace's -P
// compares with.
std::string RealPath(const std::string &path);
// The system calls a run of qorkab with `args` (shell words) in cwd makes
// on the file `traced` (strace's -P, a RealPath), by name, in order;
// `env`: shell assignments ("NAME=value ...") for the program's environment.
std::vector<std::string> CallsOn(const std::string &cwd, const std::string &traced, const std::string &args,
                                 const std::string &env = "");
// Runs qorkab with `args` (shell words) in cwd under strace with `tracing`
// (its filter and injections), after the shell commands `before`; the
// program's output, and its status or 128 + the signal that ended it.
RunResult RunTraced(const std::string &cwd, const std::string &tracing, const std::string &args,
                    const std::string &before = "");

} // namespace testsupport
