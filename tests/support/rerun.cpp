#include "support/rerun.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "support/scratch.h"

namespace testsupport {
namespace {

// Set in the child's environment: the test runs its checks there.
constexpr const char *kMarker = "QOR_TEST_RERUN_CHILD";
constexpr const char *kNsswitch = "/etc/nsswitch.conf";
constexpr const char *kHosts = "/etc/hosts";
// Exit status of a child that could not isolate itself.
constexpr int kNoIsolation = 77;

// The machine's lookup order with hosts answered from /etc/hosts only.
std::string HostsFromFilesOnly() {
    std::ifstream in(kNsswitch);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("hosts:", 0) != 0)
            out << line << '\n';
    out << "hosts: files\n";
    return out.str();
}

sockaddr_in Ipv4(const char *text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

// The loopback up, and 224.0.0.0/4 routed to it, so that a group joined on
// the "any" interface is joined there.
bool LoopbackUpWithMulticast() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    rtentry route{};
    sockaddr_in dst = Ipv4("224.0.0.0"), mask = Ipv4("240.0.0.0");
    std::memcpy(&route.rt_dst, &dst, sizeof dst);
    std::memcpy(&route.rt_genmask, &mask, sizeof mask);
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    ok = ok && ioctl(fd, SIOCADDRT, &route) == 0;
    close(fd);
    return ok;
}

// The machine's /etc/hosts with the test's lines after it.
std::string HostsWith(const std::string &lines) {
    std::ifstream in(kHosts);
    std::ostringstream out;
    out << in.rdbuf() << '\n' << lines << '\n';
    return out.str();
}

// In the forked child: new namespaces and the private lookup order (and
// hosts file, when one is given) over the machine's.
bool Isolate(const std::string &nsswitch, const std::string &hosts) {
    return unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(nsswitch.c_str(), kNsswitch, nullptr, MS_BIND, nullptr) == 0 &&
           (hosts.empty() || mount(hosts.c_str(), kHosts, nullptr, MS_BIND, nullptr) == 0) && LoopbackUpWithMulticast();
}

} // namespace

bool InRerunChild(Rerun how, std::string *why, const std::string &hosts) {
    if (std::getenv(kMarker))
        return true;
    const bool isolate = how == Rerun::kLoopbackNetwork;
    if (isolate && geteuid() != 0) {
        *why = "needs root for a network namespace of its own";
        return false;
    }
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::unique_ptr<ScratchDir> dir;
    std::string nsswitch, hostsFile;
    if (isolate) {
        dir = std::make_unique<ScratchDir>();
        dir->Write("nsswitch.conf", HostsFromFilesOnly());
        nsswitch = *dir / "nsswitch.conf";
        if (!hosts.empty()) {
            dir->Write("hosts", HostsWith(hosts));
            hostsFile = *dir / "hosts";
        }
    }
    // Everything the child needs is made before the fork.
    std::string program = "/proc/self/exe", marker = std::string(kMarker).append("=1");
    std::vector<char *> argv{program.data(), filter.data(), nullptr};
    std::vector<char *> envp{marker.data()};
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (isolate && !Isolate(nsswitch, hostsFile))
            _exit(kNoIsolation);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "no child process for " << filter;
        return false;
    }
    if (isolate && WIFEXITED(status) && WEXITSTATUS(status) == kNoIsolation)
        *why = "no network namespace of its own could be made";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the test failed in its child process (status " << status << ")";
    return false;
}

} // namespace testsupport
