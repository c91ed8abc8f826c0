// A test's peer program (openssl, python3), run through /bin/sh, whose
// output is read with the bounded waits of peerwait.h; where
// kSilentPeersVariable is set, a stand-in that takes connections and never
// answers runs in its place.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace testsupport {

// The loopback port that a client's command connects to: the number after
// "127.0.0.1:" (s_client's -connect) or "('127.0.0.1'," (a python3 client);
// 0 when it names none.
int PortConnectedTo(const std::string &command);

// The stand-in for a peer program, a python3 command.  A server's (one
// whose line `until` the test waits for) listens on 127.0.0.1, prints that
// line with its port and holds every connection it takes; a client's
// connects where the command would have and holds its connection.
std::string SilentStandIn(const std::string &command, const char *until);

// The program `command` (its silent stand-in where kSilentPeersVariable is
// set) run in dir through /bin/sh, standard input /dev/null, its standard
// output and standard error read from `out`.  Its output is read up to a
// line that begins with `until` (none when NULL), whose last ':' field
// gives the port (the ACCEPT line of s_server, "PORT:n" of a python3
// server): the constructor waits for that line up to PeerWaitSeconds, and
// port stays -1 when the peer ended or fell silent without it.  The peer
// lives until the test ends it: Rest() waits for its own end as long
// again, and kills one that fell silent longer; the destructor kills one
// still running.  Once the test's peer fell silent, no program starts and
// no wait waits.
class PeerProgram {
  public:
    PeerProgram(const std::string &dir, const std::string &command, const char *until);
    ~PeerProgram();
    PeerProgram(const PeerProgram &) = delete;
    PeerProgram &operator=(const PeerProgram &) = delete;

    // What it printed after that line, once it ended.
    std::string Rest();
    // The peer's next line, through its newline; false at its end or when
    // it fell silent.
    bool ReadLine(std::string *line);

    pid_t pid = -1;
    FILE *out = nullptr;
    int port = -1;
    std::string text;

  private:
    // Whether the peer printed more, or ended, within PeerWaitSeconds.
    bool OutputWithinWait();
};

} // namespace testsupport
