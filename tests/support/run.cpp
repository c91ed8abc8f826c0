#include "support/run.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

const char *QorkabPath() { return QORKAB_PATH; }

namespace {

// Forks, runs argv in cwd with the environment additions, and collects the
// child's standard output and standard error through one pipe.
RunResult Spawn(const std::string &cwd, const std::vector<std::string> &argv,
                const std::vector<std::string> &env) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        umask(022);
        setenv("TZ", "UTC", 1);
        for (const auto &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    RunResult r;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            r.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

} // namespace

RunResult RunQorkab(const std::string &cwd, const std::vector<std::string> &args,
                    const std::vector<std::string> &env) {
    std::vector<std::string> argv{QORKAB_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(cwd, argv, env);
}

RunResult RunShell(const std::string &cwd, const std::string &command) {
    return Spawn(cwd, {"/bin/sh", "-c", command}, {});
}

} // namespace testsupport
