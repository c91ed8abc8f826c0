#include "support/peersilence.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "support/peerwait.h"
#include "support/scratch.h"

namespace testsupport {
namespace {

// Time for the runs to end, at most: their tests end within the short
// wait each, so only a run that would never end comes near it, and it is
// far inside the executable's own limit.
constexpr std::chrono::minutes kGuard{10};

// One run of this executable, in a process group of its own with what it
// starts; its standard output and standard error read from `out`.
struct SilentRun {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    int status = -1; // as waitpid gives it, once it ended
};

// The tests of this program outside the running test's suite, dealt out
// to `shards` filters.  Filters, not GoogleTest's shards, whose variables
// would reach a test's run of itself in a child.
std::vector<std::string> Filters(int shards) {
    std::vector<std::string> filters(static_cast<size_t>(shards));
    const ::testing::UnitTest &tests = *::testing::UnitTest::GetInstance();
    const std::string own = tests.current_test_suite()->name();
    size_t dealt = 0;
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const ::testing::TestSuite &suite = *tests.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count() && suite.name() != own; ++j) {
            std::string &filter = filters[dealt++ % filters.size()];
            filter += (filter.empty() ? "" : ":") + std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
        }
    }
    return filters;
}

SilentRun Start(const std::string &filter, int waitSeconds, const std::vector<std::string> &environment,
                const std::string &scratch) {
    std::string program = "/proc/self/exe", selected = "--gtest_filter=" + filter;
    // GoogleTest's variables of the calling run stay out, so that the run
    // takes only its own and writes no report where the caller writes his.
    std::vector<std::string> given{std::string(kSilentPeersVariable) + "=1",
                                   std::string(kSilentPeerWaitVariable) + "=" + std::to_string(waitSeconds),
                                   "TMPDIR=" + scratch};
    given.insert(given.end(), environment.begin(), environment.end());
    std::vector<char *> argv{program.data(), selected.data(), nullptr};
    std::vector<char *> envp;
    for (std::string &entry : given)
        envp.push_back(entry.data());
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);
    SilentRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    run.pid = fork();
    if (run.pid == 0) {
        setpgid(0, 0);
        dup2(nothing, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (run.pid > 0)
        setpgid(run.pid, run.pid);
    close(nothing);
    close(fds[1]);
    run.out = fds[0];
    return run;
}

// Reads what the run printed so far; false at the end of its output.
bool Take(SilentRun *run) {
    char buf[8192];
    const ssize_t n = read(run->out, buf, sizeof buf);
    if (n > 0)
        run->text.append(buf, static_cast<size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

// Reads the runs until each has ended or the guard ran out; what is left
// of a run's process group once it ended, or at the guard, is killed, so
// that its output ends.
void Collect(std::vector<SilentRun> *runs) {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    for (bool open = true; open;) {
        open = false;
        const bool late = std::chrono::steady_clock::now() >= until;
        for (SilentRun &run : *runs) {
            if (run.out < 0)
                continue;
            if (run.status == -1 && waitpid(run.pid, &run.status, WNOHANG) == 0 && !late)
                run.status = -1;
            const bool over = run.status != -1 || late;
            if (over)
                kill(-run.pid, SIGKILL);
            pollfd more{run.out, POLLIN, 0};
            while (poll(&more, 1, over ? -1 : 0) == 1 && Take(&run)) {
            }
            if (over) {
                close(run.out);
                run.out = -1;
                if (run.status == -1)
                    waitpid(run.pid, nullptr, 0);
            } else {
                open = true;
            }
        }
        if (open)
            usleep(200 * 1000);
    }
}

// A test's end as its line of kPeerReportPrefix tells it.
struct TestEnd {
    bool peer = false;
    bool failed = false;
    long ms = 0;
    long afterSilenceMs = -1; // -1: its peer did not fall silent
};

// The runs' tests that started ("[ RUN      ]") and their ends: the last
// line of each, which waited on a peer where any of them did (a test run
// again in a child prints one of its own first).
void Read(const std::string &text, std::vector<std::string> *started, std::map<std::string, TestEnd> *ended) {
    std::istringstream lines(text);
    const std::string run = "[ RUN      ] ", end = std::string(kPeerReportPrefix) + " ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(run, 0) == 0) {
            started->push_back(line.substr(run.size()));
            continue;
        }
        if (line.rfind(end, 0) != 0)
            continue;
        std::istringstream fields(line.substr(end.size()));
        std::string name, word, after;
        TestEnd e;
        int peer = 0, failed = 0;
        fields >> name >> word >> peer >> word >> failed >> word >> e.ms >> word >> after;
        e.failed = failed != 0;
        e.afterSilenceMs = after == "-" ? -1 : std::atol(after.c_str());
        e.peer = peer != 0 || (ended->count(name) != 0 && ended->at(name).peer);
        (*ended)[name] = e;
    }
}

// What the run printed for the test: from its start to its end line.
std::string Excerpt(const std::string &text, const std::string &test) {
    const std::string::size_type from = text.find("[ RUN      ] " + test + "\n");
    const std::string::size_type to = text.find(std::string(kPeerReportPrefix) + " " + test + " ", from);
    if (from == std::string::npos)
        return "";
    const std::string part = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    return part.size() > 6000 ? part.substr(0, 3000) + "\n[...]\n" + part.substr(part.size() - 3000) : part;
}

// Where a run that did not end stopped: in its last test when that never
// ended (the report of its missing end shows what it printed), otherwise
// all that the run printed.
std::string Unended(const std::string &text, const std::vector<std::string> &started,
                    const std::map<std::string, TestEnd> &ended) {
    if (!started.empty() && ended.count(started.back()) == 0)
        return ", in its test " + started.back();
    return "\n" + text;
}

void Judge(const SilentRun &run, int shard) {
    const std::string where = "run " + std::to_string(shard) + " of the tests with silent peers";
    std::vector<std::string> started;
    std::map<std::string, TestEnd> ended;
    Read(run.text, &started, &ended);
    if (WIFSIGNALED(run.status))
        ADD_FAILURE() << where << " ended by signal " << WTERMSIG(run.status) << "\n" << run.text;
    else if (!WIFEXITED(run.status))
        ADD_FAILURE() << where << " did not end within " << kGuard.count() << " minutes"
                      << Unended(run.text, started, ended);
    else if (run.text.find("\n[==========] ") == std::string::npos ||
             run.text.find(" ran. (", run.text.rfind("\n[==========] ")) == std::string::npos)
        ADD_FAILURE() << where << " ended with status " << WEXITSTATUS(run.status) << " without its summary\n"
                      << run.text;
    for (const std::string &test : started) {
        const auto e = ended.find(test);
        if (e == ended.end()) {
            ADD_FAILURE() << test << " never ended in " << where << ":\n" << Excerpt(run.text, test);
            continue;
        }
        if (!e->second.peer)
            continue;
        EXPECT_TRUE(e->second.failed) << test << " waited on a peer and passed with a silent one:\n"
                                      << Excerpt(run.text, test);
        if (e->second.afterSilenceMs >= 0) {
            EXPECT_LE(e->second.afterSilenceMs, kSilentPeerMarginSeconds * 1000L)
                << test << " went on for " << e->second.afterSilenceMs << " ms (" << e->second.ms
                << " ms in all) after its peer fell silent, which ends its waits on peers at once:\n"
                << Excerpt(run.text, test);
        }
    }
}

} // namespace

void ExpectEachTestFailsOnceItsPeerFellSilent(int shards, int waitSeconds,
                                              const std::vector<std::string> &environment) {
    ScratchDir scratch;
    std::vector<SilentRun> runs;
    for (const std::string &filter : Filters(shards))
        runs.push_back(Start(filter, waitSeconds, environment, scratch.path()));
    Collect(&runs);
    for (int shard = 0; shard < shards; ++shard)
        Judge(runs[shard], shard);
}

} // namespace testsupport
