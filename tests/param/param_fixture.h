// Fixture of the parameter tests: each test runs its store in a child
// process, since the store is process-wide and built once.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/ending/ending.h"
#include "param/qorparam.h"
#include "support/run.h"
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

extern "C" inline void NoteEndingOfChild(int signal) { QorNoteEnding(signal); }

// Runs body in a child while this process holds a write lease on path (the
// kernel grants one to the file's owner only: a file the test made), and
// sends the child SIGTERM, which the child notes as the program's ending
// as the program's handler does, once the child's open met the lease: the
// kernel then asks the holder (SIGIO) to give it up.  The lease is held
// until the child ends, which must come within kEndAfterSigtermSeconds
// (the kernel would hold a blocking open up to its lease-break time, 45 s
// by default), with body's expectations met.  False where no lease can be
// taken here.
template <class F> bool EndsOnSigtermUnderLease(const std::string &path, const std::string &err_path, F body) {
    sigset_t sigio, before;
    sigemptyset(&sigio);
    sigaddset(&sigio, SIGIO);
    sigprocmask(SIG_BLOCK, &sigio, &before);
    const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool leased = holder >= 0 && fcntl(holder, F_SETLEASE, F_WRLCK) == 0;
    std::fflush(nullptr);
    const pid_t pid = leased ? fork() : -1;
    EXPECT_TRUE(!leased || pid >= 0);
    if (pid == 0) {
        close(holder);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        struct sigaction action {};
        action.sa_handler = NoteEndingOfChild;
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        std::freopen(err_path.c_str(), "w", stderr);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    if (pid > 0) {
        // The bound only keeps a child that never opens the file from
        // holding the test.
        const timespec guard{60, 0};
        EXPECT_EQ(sigtimedwait(&sigio, nullptr, &guard), SIGIO) << "the child never met the lease";
        kill(pid, SIGTERM);
        const auto signalled = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(pid, &status, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - signalled;
        EXPECT_LT(took.count(), testsupport::kEndAfterSigtermSeconds);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child failed, " << ChildEnd(status) << "; its standard error:\n"
            << Slurp(err_path);
    }
    if (holder >= 0)
        close(holder);
    // A request to give the lease up that is still pending would end this
    // process once SIGIO is let through again.
    const timespec now{0, 0};
    while (sigtimedwait(&sigio, nullptr, &now) == SIGIO) {
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return leased;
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
