// Fixture of the parameter tests: each test runs its store in a child
// process, since the store is process-wide and built once.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "param/qorparam.h"
#include "support/scratch.h"

namespace paramtest {

inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// How a child ended, for a failure message.
inline std::string ChildEnd(int status) {
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Runs body in a child with standard error captured into err_path.  A child
// that fails (an expectation, a sanitizer report, a signal) fails the test
// with what it wrote to standard error.
template <class F> void InChild(const std::string &err_path, F body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen(err_path.c_str(), "w", stderr);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child failed, " << ChildEnd(status) << "; its standard error:\n"
        << Slurp(err_path);
}

inline void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Starts the library with the given arguments after the program name.
inline void Start(std::vector<std::string> args) {
    static std::vector<std::string> keep;
    keep = std::move(args);
    keep.insert(keep.begin(), "prog");
    static std::vector<char *> argv;
    argv.clear();
    for (auto &a : keep)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    qorargv(static_cast<int>(keep.size()), argv.data());
}

// A scratch directory as HOME, QORSYSTEM unset, standard error of the
// children in err_.
class ParamStore : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.path();
        err_ = dir_ + "/stderr.txt";
        setenv("HOME", dir_.c_str(), 1);
        unsetenv("QORSYSTEM");
    }
    testsupport::ScratchDir scratch_;
    std::string dir_, err_;
};

} // namespace paramtest
