/*
 * Starts a test's peer program with its output on a pipe, reads that pipe under bounded waits and
 * reaps the child. The constructor reads up to the awaited line and takes the port from it; Rest()
 * drains what follows, then kills and reaps. Both go through OutputWithinWait(), so a silence
 * noted anywhere in the test ends their reading too.
 */
#include "support/peerprogram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/peerwait.h"

namespace testsupport {

int PortConnectedTo(const std::string &command) {
    for (const char *before : {"127.0.0.1:", "'127.0.0.1',"})
        if (std::string::size_type at = command.find(before); at != std::string::npos)
            return std::atoi(command.c_str() + at + std::strlen(before));
    return 0;
}

std::string SilentStandIn(const std::string &command, const char *until) {
    if (until == nullptr)
        return "python3 -c \"import signal, socket\n"
               "c = socket.create_connection(('127.0.0.1', " +
               std::to_string(PortConnectedTo(command)) +
               "))\n"
               "signal.pause()\n\"";
    // Port 0 lets the kernel choose. The flush is needed because Python buffers output to a pipe,
    // and the list keeps accepted sockets from being closed when collected.
    return std::string("python3 -c \"import socket\n"
                       "ls = socket.socket()\n"
                       "ls.bind(('127.0.0.1', 0))\n"
                       "ls.listen(8)\n"
                       "print('") +
           until +
           " 127.0.0.1:%d' % ls.getsockname()[1], flush=True)\n"
           "held = []\n"
           "while True:\n"
           "    held.append(ls.accept()[0])\n\"";
}

PeerProgram::PeerProgram(const std::string &dir, const std::string &command, const char *until) {
    NotePeer();
    int fds[2];
    if (PeerFellSilent() || pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // exec puts the program in the shell's place, so that pid names the program itself and SIGKILL
    // reaches it.
    const std::string script = "cd '" + dir + "' && exec " + (SilentPeers() ? SilentStandIn(command, until) : command);
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()),
                    nullptr};
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, reading would never meet the end of the output.
    close(fds[1]);
    if (spawned != 0) {
        pid = -1;
        close(fds[0]);
        return;
    }
    out = fdopen(fds[0], "r");
    if (out == nullptr)
        return;
    // Unbuffered: the stream holds no byte that the bounded reads below
    // would not see.
    setvbuf(out, nullptr, _IONBF, 0);
    std::string line;
    while (until != nullptr && ReadLine(&line))
        if (line.rfind(until, 0) == 0) {
            const std::string::size_type colon = line.rfind(':');
            port = colon != std::string::npos ? std::atoi(line.c_str() + colon + 1) : -1;
            break;
        }
}

PeerProgram::~PeerProgram() {
    // Killed first, so that Rest() meets the end of the output instead of waiting for it.
    if (out != nullptr && pid > 0)
        kill(pid, SIGKILL);
    Rest();
}

std::string PeerProgram::Rest() {
    if (out == nullptr)
        return text;
    char buf[1024];
    ssize_t n = 0;
    // An interrupted read appends nothing and is tried again.
    while (OutputWithinWait() && ((n = read(fileno(out), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        text.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (pid > 0)
        kill(pid, SIGKILL); // fell silent without ending; no-op on one that ended
    std::fclose(out);
    out = nullptr;
    while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return text;
}

bool PeerProgram::OutputWithinWait() {
    // A hangup also wakes the poll, so the end of the output counts as an answer and the read then
    // returns 0.
    return WaitForPeer(fileno(out), POLLIN, "its program printed nothing more and did not end");
}

// Reads single bytes so that nothing past the newline is taken from Rest(). An unfinished last
// line stays in *line, though the result is false.
bool PeerProgram::ReadLine(std::string *line) {
    line->clear();
    char c = 0;
    while (OutputWithinWait() && read(fileno(out), &c, 1) == 1) {
        line->push_back(c);
        if (c == '\n')
            return true;
    }
    return false;
}

} // namespace testsupport
