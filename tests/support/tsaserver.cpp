/*
 * Runs a Python script as a child process, learns its port from the first line the child prints,
 * and builds URLs from it. The constructor turns the options into arguments, forks and waits for
 * that line; a failed pipe, fork or start leaves the port at 0, which a test can check before it
 * uses a URL.
 */
#include "support/tsaserver.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include "support/treepath.h"

namespace testsupport {

namespace {

// Python starts slowly on a loaded machine: wait for the port line this long.
constexpr int kStartMilliseconds = 120000;

std::vector<std::string> Arguments(const TsaServerOptions &o) {
    std::vector<std::string> args = {"python3", TreePath(TSA_SERVER_SCRIPT), "--timeout",
                                     std::to_string(o.timeoutSeconds)};
    if (o.proxy)
        args.push_back("--proxy");
    if (!o.config.empty())
        args.insert(args.end(), {"--config", o.config});
    if (!o.fault.empty())
        args.insert(args.end(), {"--fault", o.fault});
    // The certificate alone decides; a key without one is ignored.
    if (!o.tlsCert.empty())
        args.insert(args.end(), {"--tls", o.tlsCert, o.tlsKey});
    if (!o.record.empty())
        args.insert(args.end(), {"--record", o.record});
    if (o.ipv6)
        args.push_back("--ipv6");
    return args;
}

// The first line the server writes, or "" when none came in time.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    // The time limit starts anew for each byte. Reading also stops at end of file, so a child that
    // dies early ends the wait.
    while (poll(&p, 1, kStartMilliseconds) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

TsaServer::TsaServer(const TsaServerOptions &options) : m_host(options.ipv6 ? "[::1]" : "127.0.0.1") {
    std::vector<std::string> args = Arguments(options);
    int out[2];
    if (pipe(out) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        // The server goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The pointers lead into `args`, which has to stay unchanged until execvp.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit keeps the child from running the test's exit handlers and flushing its copied
        // output buffers.
        _exit(127);
    }
    // Without this the parent would itself keep the pipe open, and a dead child would cost the
    // full wait.
    close(out[1]);
    if (m_pid > 0)
        m_port = std::atoi(ReadLine(out[0]).c_str());
    close(out[0]);
}

TsaServer::~TsaServer() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

std::string TsaServer::Url(const std::string &path, const std::string &scheme) const {
    return scheme + "://" + m_host + ":" + std::to_string(m_port) + path;
}

} // namespace testsupport
