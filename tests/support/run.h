// Running the built qorkab program from whole-program tests.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;    // exit status, or 128 + signal number
    std::string out;    // standard output and standard error, interleaved
};

// Runs qorkab with the arguments in the directory `cwd`, with TZ=UTC and
// umask 022, and the extra environment entries ("NAME=value") given.
RunResult RunQorkab(const std::string &cwd, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {});

// Runs any command through /bin/sh -c in `cwd`; for oracles such as gzip.
RunResult RunShell(const std::string &cwd, const std::string &command);

// Path of the built program.
const char *QorkabPath();

} // namespace testsupport
