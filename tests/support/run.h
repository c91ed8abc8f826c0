// Running the built qorkab program from whole-program tests.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // standard output and standard error, interleaved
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

// Starts qorkab as RunQorkab does, without waiting for it.
Child StartQorkab(const std::string &cwd, const std::vector<std::string> &args);
// Collects the output of a started program until it ends, and its status.
RunResult Finish(Child child);

// When a run gets SIGTERM and when one still going is killed (SIGKILL),
// in seconds from its start: a run that would hang fails its test instead
// of holding it.
struct RunBounds {
    double terminateAfter = 0; // 0: no SIGTERM
    double killAfter = 20;
};
struct BoundedRun {
    RunResult result;
    double seconds = 0; // from the start, or from the SIGTERM when one was sent
    bool killed = false;
};
// Runs qorkab as RunQorkab does, within the bounds.
BoundedRun RunQorkabBounded(const std::string &cwd, const std::vector<std::string> &args,
                            const std::vector<std::string> &env, RunBounds bounds);

// Writes text into the FIFO at path once a reader has it open, trying for
// up to four seconds after a pause of 300 ms, so that the reader waits for
// its writer first; false when no reader came.
bool FeedFifoWhenRead(const std::string &path, const std::string &text);

// Runs any command through /bin/sh -c in `cwd`; for oracles such as gzip.
RunResult RunShell(const std::string &cwd, const std::string &command);

// Path of the built program.
const char *QorkabPath();

} // namespace testsupport
