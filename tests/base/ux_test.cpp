// Platform helpers: CPU facts from fixture texts and injected CPUID
// registers, the test-built guest library, affinity, the limit report and
// its buffers, the core-file size parameter, temporary files, regular files
// opened for writing and for reading, the wait for a file's lock, and
// closing descriptors.  What changes the process runs in a child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ending/ending.h"
#include "base/err/err.h"
#include "base/ux/ux_internal.h"
#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"
#include "base/ux/uxport.h"
#include "support/acl.h"
#include "support/needs.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

// Runs body in a child process and returns its exit code.
int InChild(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Registers of the injected CPUID.
struct FakeCpu {
    bool hypervisor = false;
    unsigned maxLeaf = 0x40000001;
    const char *first = "";
    const char *second = "";
};
FakeCpu fake;

void Registers(const char *signature, unsigned regs[4]) {
    char padded[12] = {};
    std::memcpy(padded, signature, std::min<size_t>(std::strlen(signature), 12));
    std::memcpy(&regs[1], padded, 4);
    std::memcpy(&regs[2], padded + 4, 4);
    std::memcpy(&regs[3], padded + 8, 4);
}

void FakeCpuid(unsigned leaf, unsigned regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 1)
        regs[2] = fake.hypervisor ? 1u << 31 : 0;
    else if (leaf == 0x40000000) {
        regs[0] = fake.maxLeaf;
        Registers(fake.first, regs);
    } else if (leaf == 0x40000100)
        Registers(fake.second, regs);
}

unsigned allowedMask = 0xFFFFFFFF; // processors 0..31
int FakeAffinity(unsigned char *mask, size_t bytes) {
    std::memset(mask, 0, bytes);
    std::memcpy(mask, &allowedMask, sizeof allowedMask);
    return 0;
}

class Platform : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = *UxISources();
        fake = FakeCpu();
        allowedMask = 0xFFFFFFFF;
        UxISources()->cpuid = FakeCpuid;
        UxISources()->affinity = FakeAffinity;
        unsetenv("QOR_GUEST_SPEED_MHZ");
        unsetenv("QOR_GUEST_LIMIT_MHZ");
    }
    void TearDown() override { *UxISources() = saved; }

    // Points the CPU facts at a cpuinfo text of processors given as
    // (physical id, core id) pairs; -1 leaves the physical id out.
    void CpuinfoOf(const std::vector<std::pair<int, int>> &processors) {
        std::string text = "vendor_id\t: test\n";
        for (size_t i = 0; i < processors.size(); ++i) {
            text += "processor\t: " + std::to_string(i) + "\n";
            text += "model name\t: Model " + std::to_string(i) + "  \n";
            if (processors[i].first >= 0)
                text += "physical id\t: " + std::to_string(processors[i].first) + "\n";
            text += "core id\t\t: " + std::to_string(processors[i].second) + "\n\n";
        }
        dir.Write("cpuinfo", text);
        cpuinfoPath = dir / "cpuinfo";
        UxISources()->cpuinfo = cpuinfoPath.c_str();
    }

    UxSources saved;
    testsupport::ScratchDir dir;
    std::string cpuinfoPath;
};

struct Facts {
    int rc = -1, started = 0, cores = 0, usable = 0, done = 0, sockets = -1;
    double scaled = 0;
    const char *error = nullptr;
    std::string model, system, hypervisor;

    Facts() {
        char *m = nullptr, *s = nullptr, *h = nullptr;
        rc = GetCPUInfo(&started, &cores, &usable, &scaled, &done, &error, &m, &s, &h, &sockets);
        model = m ? m : "<null>";
        system = s ? s : "<null>";
        hypervisor = h ? h : "<null>";
        std::free(m);
        std::free(s);
        std::free(h);
    }
};

TEST_F(Platform, CpuFactsFromCpuinfo) {
    const struct {
        const char *why;
        std::vector<std::pair<int, int>> processors;
        unsigned mask;
        int cores, sockets, usable;
    } cases[] = {
        {"no physical id: each processor its own socket", {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}, ~0u, 4, 4, 4},
        {"hyper-threads of two cores", {{0, 0}, {0, 0}, {0, 1}, {0, 1}}, ~0u, 2, 1, 2},
        {"two sockets", {{1, 0}, {0, 1}, {1, 1}, {0, 0}}, ~0u, 4, 2, 4},
        {"mask allows processors 0 and 1 of four cores", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 0x3, 4, 1, 2},
        {"mask allows two threads of one core", {{0, 0}, {0, 0}, {0, 1}, {0, 1}}, 0x3, 2, 1, 1},
        {"mask allows none of them", {{0, 0}, {0, 1}}, 0x100, 2, 1, 2},
        {"one processor", {{0, 0}}, ~0u, 1, 1, 1},
    };
    for (const auto &c : cases) {
        CpuinfoOf(c.processors);
        allowedMask = c.mask;
        Facts f;
        ASSERT_EQ(f.rc, 1) << c.why;
        EXPECT_EQ(f.cores, c.cores) << c.why;
        EXPECT_EQ(f.sockets, c.sockets) << c.why;
        EXPECT_EQ(f.usable, c.usable) << c.why;
        EXPECT_EQ(f.scaled, c.usable) << c.why;
        EXPECT_EQ(f.started, 1);
        EXPECT_EQ(f.done, 1);
        EXPECT_STREQ(f.error, "");
        EXPECT_EQ(f.model, "Model 0") << c.why;
        EXPECT_EQ(f.hypervisor, "");
        EXPECT_NE(f.system, "<null>");
    }
    UxISources()->cpuinfo = "/nonexistent/cpuinfo";
    Facts missing;
    EXPECT_EQ(missing.rc, 0);
    EXPECT_STREQ(missing.error, "fopen /proc/cpuinfo failed");
    // Outs not asked for are allowed.
    CpuinfoOf({{0, 0}});
    EXPECT_EQ(GetCPUInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Platform, HypervisorFromCpuid) {
    const struct {
        bool bit;
        unsigned maxLeaf;
        const char *first;
        const char *second;
        const char *named;    // GetVirtInfoFromCPUID
        const char *reported; // GetCPUInfo's hypervisor text
    } cases[] = {
        {false, 0x40000001, "KVMKVMKVM", "", "", ""},
        {true, 0x3FFFFFFF, "KVMKVMKVM", "", "", ""},
        {true, 0x40010000, "KVMKVMKVM", "", "", ""},
        {true, 0x40000001, "KVMKVMKVM", "", "KVM", "KVM"},
        {true, 0x40000001, "VMwareVMware", "", "VMware", ""},
        {true, 0x40000001, "Microsoft Hv", "KVMKVMKVM", "KVM", "KVM"},
        {true, 0x40000001, "Microsoft Hv", "XenVMMXenVMM", "Xen", "Xen"},
        {true, 0x40000001, "Microsoft Hv", "", "HyperV", "HyperV"},
        {true, 0x40000001, "SomethingNew", "", "Unknown", ""},
    };
    CpuinfoOf({{0, 0}, {0, 1}});
    for (const auto &c : cases) {
        fake = {c.bit, c.maxLeaf, c.first, c.second};
        EXPECT_STREQ(GetVirtInfoFromCPUID(), c.named) << c.first << "/" << c.second;
        if (std::strcmp(c.named, "Xen") == 0)
            continue;
        Facts f;
        EXPECT_EQ(f.hypervisor, c.reported) << c.first << "/" << c.second;
    }
    // Under Xen the online processors count, and no sockets.
    fake = {true, 0x40000001, "XenVMMXenVMM", ""};
    Facts xen;
    EXPECT_EQ(xen.rc, 1);
    EXPECT_EQ(xen.hypervisor, "Xen");
    EXPECT_EQ(xen.cores, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(xen.sockets, 0);
}

// The guest library is found on LD_LIBRARY_PATH, which the loader reads at
// process start: a test that needs it runs again in a child started with
// the fixture directory on the path.
bool FixturesOnLibraryPath() {
    const char *path = std::getenv("LD_LIBRARY_PATH");
    return path != nullptr && std::strstr(path, testsupport::TreePath(QOR_DL_FIXTURE_DIR).c_str()) != nullptr;
}

int RunAgainWithFixturesOnLibraryPath(const std::string &test) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("LD_LIBRARY_PATH", testsupport::TreePath(QOR_DL_FIXTURE_DIR).c_str(), 1);
        std::string filter = "--gtest_filter=" + test;
        execl("/proc/self/exe", "base_tests", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Platform, GuestLibraryScalesUsableCores) {
    if (!FixturesOnLibraryPath()) {
        EXPECT_EQ(RunAgainWithFixturesOnLibraryPath("Platform.GuestLibraryScalesUsableCores"), 0);
        return;
    }
    CpuinfoOf({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}});
    Facts plain; // the stand-in refuses to open a handle
    EXPECT_EQ(plain.hypervisor, "");
    EXPECT_EQ(plain.scaled, 8.0);

    setenv("QOR_GUEST_SPEED_MHZ", "2000", 1);
    setenv("QOR_GUEST_LIMIT_MHZ", "4000", 1);
    Facts limited; // a limit worth two cores
    EXPECT_EQ(limited.hypervisor, "VMware");
    EXPECT_EQ(limited.usable, 8);
    EXPECT_DOUBLE_EQ(limited.scaled, 2.0);

    setenv("QOR_GUEST_LIMIT_MHZ", "20000", 1);
    Facts generous; // ten cores' worth: no scaling
    EXPECT_EQ(generous.hypervisor, "VMware");
    EXPECT_DOUBLE_EQ(generous.scaled, 8.0);

    setenv("QOR_GUEST_SPEED_MHZ", "0", 1);
    Facts noSpeed;
    EXPECT_EQ(noSpeed.hypervisor, "");
}

// Without the guest library the CPU facts are found as ever, and the
// caller's error information stays what it was.
TEST_F(Platform, AMissingGuestLibraryLeavesTheErrorRecordAlone) {
    if (FixturesOnLibraryPath())
        GTEST_SKIP() << "the stand-in guest library is on the library path";
    CpuinfoOf({{0, 0}, {0, 1}});
    ASSERT_EQ(ErrSet("QX", 1, "caller.c", 12, "caller's error", 7, "detail %d", 3), ERR_OK);
    auto record = [] {
        char *data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ErrGetAttr(&data, &length), ERR_OK);
        return std::string(data != nullptr ? data : "", length);
    };
    const std::string before = record();
    Facts f;
    EXPECT_EQ(f.rc, 1);
    EXPECT_EQ(f.cores, 2);
    EXPECT_EQ(record(), before);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERROR), "caller's error");
    ErrClear();
}

TEST(PlatformAffinity, Binding) {
    EXPECT_EQ(SetCPUAffinity(nullptr), 0);
    EXPECT_EQ(SetCPUAffinity("4096"), 0);
    EXPECT_EQ(SetCPUAffinity("x y"), 0);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (!CPU_ISSET(0, &allowed) || !CPU_ISSET(1, &allowed))
        GTEST_SKIP() << "CPUs 0 and 1 are not both available here";
    EXPECT_EQ(InChild([] {
                  if (SetCPUAffinity(" 0 1 9999") != 1)
                      return 1;
                  cpu_set_t now;
                  sched_getaffinity(0, sizeof now, &now);
                  return CPU_COUNT(&now) == 2 && CPU_ISSET(0, &now) && CPU_ISSET(1, &now) ? 0 : 2;
              }),
              0);
}

TEST(PlatformReport, LimitsIntoBuffers) {
    // Unlimited stack and address space; as many open files as allowed, up
    // to 65,536.  Buffers come out in order 1, 2, 3 and then none.
    int code = InChild([] {
        struct rlimit files;
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max == RLIM_INFINITY || files.rlim_max > 65536 ? 65536 : files.rlim_max;
        struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setrlimit(RLIMIT_STACK, &unlimited) != 0 ||
            setrlimit(RLIMIT_AS, &unlimited) != 0)
            return 10;
        LINCheckMemorySettings();
        std::string out[4];
        int previous = 0;
        char *text = nullptr;
        while (int which = LinVARETrace(&text)) {
            if (which <= previous)
                return 1;
            out[which] = text;
            std::free(text);
            previous = which;
        }
        const std::string openFiles = "max open files: soft-limit = " + std::to_string(files.rlim_cur) + "\n";
        const std::string tooLow = "*** WARNING: resource limit value for 'max open files' too low (" +
                                   std::to_string(files.rlim_cur) + " < 32800)\n";
        bool lines = out[3].find("stack size: soft-limit = UNLIMITED\n") != std::string::npos &&
                     out[3].find("virtual memory: hard-limit = UNLIMITED\n") != std::string::npos &&
                     out[3].find(openFiles) != std::string::npos && out[3].find("Page Size: ") != std::string::npos &&
                     out[3].find("kernel.shmall = ") != std::string::npos;
        bool warnings = out[1].find("stack size") == std::string::npos &&
                        out[1].find("virtual memory") == std::string::npos &&
                        (out[1].find(tooLow) != std::string::npos) == (files.rlim_cur < 32800);
        return lines ? (warnings ? 0 : 3) : 2;
    });
    if (code == 10)
        GTEST_SKIP() << "limits cannot be raised here";
    EXPECT_EQ(code, 0);

    LINTrace2(1, 2, 3);
    char *text = nullptr;
    ASSERT_EQ(LinVARETrace(&text), 2);
    EXPECT_STREQ(text, "LinPhysMemMB = 1 MB\nLinSwapMB = 2 MB\nLinTmpfsMB = 3 MB\n");
    std::free(text);
    EXPECT_EQ(LinVARETrace(&text), 0);
}

TEST_F(Platform, MemoryFigures) {
    UxIForgetMemory();
    UxISources()->shmDir = "/proc/"; // not a tmpfs
    int swap = -1, tmpfs = -1;
    EXPECT_EQ(LinGetPhysMemMB(&swap, &tmpfs), 0);
    UxISources()->shmDir = "/dev/shm/";
    int physical = LinGetPhysMemMB(&swap, &tmpfs);
    if (physical == 0)
        GTEST_SKIP() << "no tmpfs on /dev/shm here";
    EXPECT_GT(tmpfs, 0);
    EXPECT_EQ(LinGetPhysMemMB(nullptr, nullptr), physical); // cached
    char *text = nullptr;
    int which;
    bool figures = false;
    while ((which = LinVARETrace(&text)) != 0) {
        figures = figures || (which == 2 && std::strstr(text, "LinPhysMemMB = ") == text);
        std::free(text);
    }
    EXPECT_TRUE(figures);
}

TEST(PlatformParams, CoreFileSize) {
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    const struct {
        const char *name;
        const char *value;
        int rc;
    } tests[] = {
        {"rdisp/core_file_size", "abc", -2},
        {"rdisp/core_file_size", "0", 0},
        {"rdisp/core_file_size", "default", 0},
        {"rdisp/core_file_size", "unlimited", 0},
        {"rdisp/other", "0", -2},
        {"rdisp/core_file_size", nullptr, -2},
    };
    for (const auto &t : tests)
        EXPECT_EQ(RlimitTestParam(t.name, t.value), t.rc) << t.value;
    struct rlimit after;
    getrlimit(RLIMIT_CORE, &after);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(InChild([] {
                  struct rlimit now;
                  if (RlimitSetParam("rdisp/core_file_size", "0") != 0 || getrlimit(RLIMIT_CORE, &now) != 0)
                      return 1;
                  return now.rlim_cur == 0 ? 0 : 2;
              }),
              0);
}

TEST(PlatformFiles, TemporaryFiles) {
    testsupport::ScratchDir dir;
    std::string path = dir / "abcdXXXXXX.txt";
    std::string tmpl = path;
    int fd = QOR_mkstemps(tmpl.data(), 4);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(tmpl.substr(0, tmpl.size() - 10), path.substr(0, path.size() - 10));
    EXPECT_EQ(tmpl.substr(tmpl.size() - 4), ".txt");
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char c : tmpl.substr(tmpl.size() - 10, 6))
        EXPECT_NE(alphabet.find(c), std::string::npos) << c;
    EXPECT_EQ(access(tmpl.c_str(), F_OK), 0);

    std::string again = path;
    fd = QOR_mkstempsR(again.data(), 4);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_NE(again, tmpl);

    for (const char *bad : {"abcdXXXXX.txt", "XXXXX.txt", "abcdXXXXXX.tx"}) {
        std::string t = dir / bad;
        errno = 0;
        EXPECT_EQ(QOR_mkstemps(t.data(), 4), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    errno = 0;
    EXPECT_EQ(QOR_mkstemps(nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    std::string missingDir = dir / "no/such/dirXXXXXX";
    EXPECT_EQ(QOR_mkstemps(missingDir.data(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The exclusive creates this process tried since RefuseExclusiveCreates,
// each refused with uxCreateRefusal.
std::atomic<int> uxCreatesTried{0}; // lock-free: a signal handler counts
int uxCreateRefusal = 0;
// Where set, what another process does at the moment of the first refusal:
// called in the signal handler, so only async-signal-safe calls.
void (*uxAtFirstRefusal)() = nullptr;

void UxRefuseTrappedCreate(int, siginfo_t *, void *context) {
    if (++uxCreatesTried == 1 && uxAtFirstRefusal != nullptr)
        uxAtFirstRefusal();
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RAX] = -uxCreateRefusal;
}

// From now on every exclusive create (openat with O_EXCL) of this process
// is counted and refused with `error`, as a directory the user may not
// write (EACCES), a read-only file system (EROFS) or a full one (ENOSPC)
// refuses it: a seccomp filter traps the call, which needs no privilege.
// True once in place.
bool UxRefuseExclusiveCreates(int error) {
    uxCreateRefusal = error;
    struct sigaction action {};
    action.sa_sigaction = UxRefuseTrappedCreate;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0)
        return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(uint64_t)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A directory that refuses a new name for another reason than a name in
// use refuses every other name alike: each maker of unique names gives up
// at its first try, with that reason.
TEST(PlatformFiles, UniqueNamesGiveUpAtTheFirstRefusal) {
    const struct {
        const char *maker;
        int (*make)(char *pathTemplate);
    } makers[] = {
        {"QOR_mkstemps", [](char *t) { return QOR_mkstemps(t, 0); }},
        {"QOR_mkstempsR", [](char *t) { return QOR_mkstempsR(t, 0); }},
        {"QorMakeUniqueAt", [](char *t) { return QorMakeUniqueAt(AT_FDCWD, t, 0, O_WRONLY | O_CLOEXEC, 0600); }},
    };
    const testsupport::ScratchDir dir;
    for (const auto &maker : makers) {
        for (const int error : {EACCES, EROFS, ENOSPC, EDQUOT}) {
            SCOPED_TRACE(std::string(maker.maker) + ": " + std::strerror(error));
            // The child's status: the creates tried (up to 250), or 255
            // where no filter could be set, 254 for another outcome.
            const int tried = InChild([&] {
                if (!UxRefuseExclusiveCreates(error))
                    return 255;
                std::string name = dir / "nXXXXXX";
                const int fd = maker.make(name.data());
                if (fd != -1 || errno != error)
                    return 254;
                return std::min(uxCreatesTried.load(), 250);
            });
            EXPECT_EQ(tried, 1);
        }
    }
}

// A unique name: the template in dir with its X replaced, the file opened
// with the flags and mode asked for; the names of threads that make them
// at once are all different.  What is a maker's name is told exactly.
TEST(PlatformFilesThreads, UniqueNamesInADirectory) {
    const testsupport::ScratchDir dir;
    const int at = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                char name[] = ".q-XXXXXX.part";
                const int fd = QorMakeUniqueAt(at, name, 5, O_WRONLY | O_CLOEXEC, 0640);
                if (fd < 0)
                    return;
                close(fd);
                made[t].emplace_back(name);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    close(at);
    std::set<std::string> names;
    for (const auto &list : made) {
        EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
        names.insert(list.begin(), list.end());
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
    const std::string one = *names.begin();
    EXPECT_TRUE(QorIsUniqueName(one.c_str(), ".q-XXXXXX.part", 5)) << one;
    struct stat st {};
    ASSERT_EQ(stat((dir / one).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640 & ~QorProcessUmask());

    const struct {
        const char *name;
        bool made;
        const char *why;
    } rows[] = {
        {".qor_copy_aZ09xy", true, "six letters and digits"},
        {".qor_copy_x", false, "a prefix of the form"},
        {".qor_copy_x.1", false, "a backup of a profile named as the prefix"},
        {".qor_copy_aZ09xy.1", false, "more behind the form"},
        {".qor_copy_aZ09x", false, "five"},
        {".qor_copy_aZ0_xy", false, "a character no maker uses"},
        {"_qor_copy_aZ09xy", false, "another prefix"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(QorIsUniqueName(row.name, ".qor_copy_XXXXXX", 0), row.made) << row.name << ": " << row.why;
}

// Only a regular file of one name is opened for writing, without waiting on
// a FIFO that has no reader; what it finds under the name stays untouched,
// and the user's own file written whole in the user's own directory is
// emptied where it stands.
TEST(PlatformFiles, RegularFileForWriting) {
    enum Kind { kNone, kFile, kLink, kFifo, kDirectory, kHardLink };
    const struct {
        Kind kind;
        bool append;
        int error;           // 0: opened
        const char *content; // afterwards, for a file
    } cases[] = {
        {kNone, false, 0, "new"},         {kFile, false, 0, "new"},          {kFile, true, 0, "oldnew"},
        {kLink, false, ELOOP, nullptr},   {kFifo, false, ENXIO, nullptr},    {kDirectory, false, EISDIR, nullptr},
        {kHardLink, true, EMLINK, "old"}, {kHardLink, false, EMLINK, "old"}, {kLink, true, ELOOP, nullptr},
    };
    for (const auto &c : cases) {
        testsupport::ScratchDir dir;
        const std::string path = dir / "f";
        dir.Write("victim", "old");
        const int made = c.kind == kLink        ? symlink("victim", path.c_str())
                         : c.kind == kFifo      ? mkfifo(path.c_str(), 0600)
                         : c.kind == kDirectory ? mkdir(path.c_str(), 0700)
                         : c.kind == kHardLink  ? link((dir / "victim").c_str(), path.c_str())
                                                : 0;
        ASSERT_EQ(made, 0) << c.kind;
        if (c.kind == kFile)
            dir.Write("f", "old");
        // The former file, held open: written whole, it is the file written.
        const int former = c.kind == kFile ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        errno = 0;
        const int fd = QorOpenRegularForWriting(path.c_str(), c.append, 0600);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1) << c.kind;
            EXPECT_EQ(errno, c.error) << c.kind;
            EXPECT_EQ(dir.Read("victim"), "old") << c.kind;
            continue;
        }
        ASSERT_GE(fd, 0) << c.kind;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.kind;
        EXPECT_EQ(write(fd, "new", 3), 3);
        close(fd);
        EXPECT_EQ(dir.Read("f"), c.content) << c.kind;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (c.kind == kNone) {
            EXPECT_EQ(st.st_mode & 0077, 0u);
        }
        if (former >= 0) {
            char held[8] = {};
            EXPECT_STREQ(pread(former, held, sizeof held - 1, 0) >= 0 ? held : "", c.append ? "oldnew" : "new");
            close(former);
        }
    }
    EXPECT_STREQ(QorRegularFileErrorText(EMLINK), "a file with other names (a hard link)");
}

// Where another user may change the directory, he links a file of his in
// under the name and unlinks it again, as fast as he can, while the name is
// opened and written whole over and over: his file never changes, whichever
// way each round goes.  How often the open wins is up to the scheduler (on a
// busy machine perhaps never), so each round's outcome is only counted, as
// one of those the race allows: a new file of our own, the linked file
// refused, or a name the attacker kept taking back; but the racer must have
// linked while the rounds ran, or no race took place.  The same user racing
// in a directory open to all stands for him where no other user can be
// taken on.
TEST(PlatformFiles, NameRacedWithALinkToAVictim) {
    constexpr uid_t kOther = 65534;
    const struct {
        mode_t mode;
        uid_t racer;
    } rows[] = {
        {0777, testsupport::LinkRacer::kSameUser},
        {0777, kOther},
        {01777, kOther},
    };
    for (const auto &row : rows) {
        if (row.racer == kOther && geteuid() != 0) {
            testsupport::SkipRow("needs root to race as another user");
            continue;
        }
        const std::string why =
            testsupport::Octal(row.mode) + (row.racer == kOther ? " another user" : " the same user");
        if (row.racer == kOther && testsupport::SkippedUnlessOthersReachScratch(why))
            continue;
        SCOPED_TRACE(why);
        testsupport::ScratchDir dir;
        dir.Write("racer/victim", "old");
        dir.Write("shared/keep", "");
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir / "shared").c_str(), row.mode), 0);
        if (row.racer == kOther) {
            ASSERT_EQ(chown((dir / "racer").c_str(), kOther, kOther), 0);
            ASSERT_EQ(chown((dir / "racer/victim").c_str(), kOther, kOther), 0);
        }
        const std::string path = dir / "shared/f";
        std::map<int, int> outcomes; // errno of the refusal, or 0 for an open
        {
            const testsupport::LinkRacer racer(dir / "racer/victim", path, row.racer);
            ASSERT_TRUE(racer.Started());
            const long linksBefore = racer.Links();
            const auto raced = [&] { return racer.Links() > linksBefore; };
            bool victimKept = true;
            for (int round = 0; victimKept && round < 4000; ++round) {
                // Where the racer never got the name while the rounds ran
                // (in the sticky directory it cannot take back a file of
                // ours), the last round gives it back and waits for its
                // link; a racer that links nothing in seconds of processor
                // time of its own fails the test.
                if (round == 3999 && !raced()) {
                    unlink(path.c_str());
                    const double since = racer.ProcessorSeconds();
                    while (!raced() && racer.ProcessorSeconds() - since < 2)
                        sched_yield();
                }
                errno = 0;
                const int fd = QorOpenRegularForWriting(path.c_str(), false, 0600);
                ++outcomes[fd >= 0 ? 0 : errno];
                if (fd >= 0) {
                    EXPECT_EQ(write(fd, "new", 3), 3);
                    close(fd);
                }
                victimKept = dir.Read("racer/victim") == "old";
                EXPECT_TRUE(victimKept) << "round " << round;
            }
            EXPECT_TRUE(raced()) << "the racer never linked while the name was written";
        }
        for (const auto &[error, count] : outcomes)
            EXPECT_TRUE(error == 0 || error == EMLINK || error == EEXIST) << count << " times " << strerror(error);
    }
}

// A file written whole stays where it stands, mode, owner and inode kept,
// where no one but the user can change the name: in the user's directory
// that no other user may write, even one the user may not write either, or
// in a sticky one; and the user's own file in a directory that the user
// may not write but another may.  Elsewhere it is made anew with no more
// permission than the file it replaces, whatever the umask; a missing file
// gets its mode within the umask.  A file the user may not write is
// refused wherever it stands.  Rows of an ordinary user run as uid 65534
// under root, where root's unlink would hide a refusal.
TEST(PlatformFiles, WholeWriteInPlaceOrAnew) {
    constexpr uid_t kOther = 65534;
    constexpr int kUnlessRoot = -1; // EACCES, but root may write
    const bool root = geteuid() == 0;
    enum Who { kUser, kAnother };
    const struct {
        const char *why;
        mode_t dirMode;
        Who dirOwner;
        bool exists;
        mode_t fileMode;
        Who fileOwner;
        bool ordinary; // the opener is an ordinary user
        int error;     // 0: opened
        bool inPlace;  // the same inode afterwards
        mode_t result; // mode afterwards
    } rows[] = {
        {"own directory", 0700, kUser, true, 0600, kUser, false, 0, true, 0600},
        {"own directory nobody may write", 0500, kUser, true, 0640, kUser, false, 0, true, 0640},
        {"sticky directory open to all", 01777, kUser, true, 0600, kUser, false, 0, true, 0600},
        {"directory open to all", 0777, kUser, true, 0600, kUser, false, 0, false, 0600},
        {"group's shared directory", 02775, kUser, true, 0664, kUser, false, 0, false, 0664},
        {"a file nobody may write", 0700, kUser, true, 0444, kUser, false, kUnlessRoot, true, 0444},
        {"a file nobody may write, in a directory open to all", 0777, kUser, true, 0444, kUser, false, kUnlessRoot,
         false, 0444},
        {"a file nobody may write, in a directory open to all, as an ordinary user", 0777, kUser, true, 0444, kUser,
         true, EACCES, false, 0444},
        {"missing", 0700, kUser, false, 0, kUser, false, 0, false, 0644},
        {"another user's file", 0700, kUser, true, 0640, kAnother, false, 0, false, 0640},
        {"another user's file in a sticky directory", 01777, kUser, true, 0644, kAnother, false, 0, false, 0644},
        {"another user's directory", 0755, kAnother, true, 0600, kUser, false, 0, !root, 0600},
        {"another user's directory, as an ordinary user", 0755, kAnother, true, 0600, kUser, true, 0, true, 0600},
        {"another group's shared directory, as an ordinary user", 02775, kAnother, true, 0664, kUser, true, 0, true,
         0664},
    };
    for (const auto &row : rows) {
        if ((row.dirOwner == kAnother || row.fileOwner == kAnother) && !root) {
            testsupport::SkipRow(std::string("needs root to give a file away: ") + row.why);
            continue;
        }
        // Under root an ordinary user's row runs as uid 65534, and the other
        // user is uid 65533.
        const uid_t opener = root && row.ordinary ? kOther : geteuid();
        if (opener != geteuid() && testsupport::SkippedUnlessOthersReachScratch(row.why))
            continue;
        SCOPED_TRACE(row.why);
        const uid_t another = opener == kOther ? kOther - 1 : kOther;
        const auto ownerOf = [&](Who who) { return who == kUser ? opener : another; };
        testsupport::ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string place = dir / "d";
        const std::string path = place + "/f";
        ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
        if (row.exists) {
            dir.Write("d/f", "old bytes");
            ASSERT_EQ(chmod(path.c_str(), row.fileMode), 0);
            ASSERT_EQ(chown(path.c_str(), ownerOf(row.fileOwner), static_cast<gid_t>(-1)), 0);
        }
        // Another user's directory is his group's too.
        ASSERT_EQ(chown(place.c_str(), ownerOf(row.dirOwner), row.dirOwner == kUser ? static_cast<gid_t>(-1) : another),
                  0);
        ASSERT_EQ(chmod(place.c_str(), row.dirMode), 0);
        // The former file, held open: emptied and written where it stands,
        // or left as it was, without a name.
        const int former = row.exists ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        // The opener's errno, 0 once it wrote; 255 where it could not become
        // its user.  The umask of the caller: 022 for a new file, never
        // widening one that is replaced.
        const int error = InChild([&] {
            if (opener != geteuid() && (setgroups(0, nullptr) != 0 || setresgid(opener, opener, opener) != 0 ||
                                        setresuid(opener, opener, opener) != 0))
                return 255;
            umask(row.exists ? 0 : 022);
            const int fd = QorOpenRegularForWriting(path.c_str(), false, 0666);
            return fd < 0 ? errno : write(fd, "new", 3) == 3 ? 0 : 254;
        });
        const int expected = row.error != kUnlessRoot ? row.error : opener == 0 ? 0 : EACCES;
        chmod(place.c_str(), 0700);
        if (expected != 0) {
            EXPECT_EQ(error, expected);
            close(former);
            EXPECT_EQ(dir.Read("d/f"), "old bytes");
            continue;
        }
        ASSERT_EQ(error, 0) << std::strerror(error);
        EXPECT_EQ(dir.Read("d/f"), "new");
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, row.result);
        EXPECT_EQ(after.st_uid, opener);
        if (former >= 0) {
            char held[16] = {};
            EXPECT_STREQ(pread(former, held, sizeof held - 1, 0) >= 0 ? held : "", row.inPlace ? "new" : "old bytes");
            close(former);
        }
    }
}

// A new file in place of another keeps that file's group, given before
// anything is written, so that the group's members keep what they had and
// gain nothing as others: root always, a member of the group too (uid
// 65533, of group 65533 and member of 65531), each in a set-group-ID
// directory of group 65532, whose group a new file there takes.  A user
// who may not give the file its group (not a member) keeps the group's
// members from gaining as others: others get no more than the group had.
TEST(PlatformFiles, WholeWriteAnewKeepsTheFormerGroup) {
    QOR_TEST_NEEDS_GETFACL();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files other groups and to run as other users";
    constexpr uid_t kUser = 65533;
    constexpr gid_t kMemberOf = 65531;
    constexpr gid_t kDirGroup = 65532;
    const struct {
        const char *why;
        uid_t writer;
        bool member; // the writer is a member of kMemberOf
        mode_t dirMode;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string list;  // set after the mode; empty: none
        mode_t narrowedTo; // 0: the access before kept, group too
    } rows[] = {
        {"root's 0604 file of group root", 0, false, 02775, 0, 0, 0604, "", 0},
        {"root's 0664 file of group root", 0, false, 02775, 0, 0, 0664, "", 0},
        {"root's file of group root with a list", 0, false, 02775, 0, 0, 0, "u::rw-,u:65530:r--,g::rw-,m::rw-,o::r--",
         0},
        {"a member's 0664 file of his group", kUser, true, 02777, kUser, kMemberOf, 0664, "", 0},
        {"a member's 0640 file of his group", kUser, true, 02777, kUser, kMemberOf, 0640, "", 0},
        {"a non-member's 0604 file of another group", kUser, false, 0777, kUser, kMemberOf, 0604, "", 0600},
        {"a non-member's 0664 file of another group", kUser, false, 0777, kUser, kMemberOf, 0664, "", 0604},
    };
    for (const auto &row : rows) {
        if (row.writer != 0 && testsupport::SkippedUnlessOthersReachScratch(row.why))
            continue;
        SCOPED_TRACE(row.why);
        testsupport::ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        dir.Write("d/f", "old");
        const std::string path = dir / "d/f";
        ASSERT_EQ(chown(path.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
        std::string why;
        const testsupport::AclSet set = testsupport::SetAccessLists({{path, row.list}}, &why);
        if (set == testsupport::AclSet::kNotKept)
            GTEST_SKIP() << why;
        ASSERT_EQ(set, testsupport::AclSet::kSet) << why;
        ASSERT_EQ(chown((dir / "d").c_str(), 0, kDirGroup), 0);
        ASSERT_EQ(chmod((dir / "d").c_str(), row.dirMode), 0);
        const std::string listBefore = testsupport::AccessListText(path);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const int error = InChild([&] {
            const gid_t member = kMemberOf;
            if (row.writer != 0 &&
                (setgroups(row.member ? 1 : 0, &member) != 0 || setresgid(row.writer, row.writer, row.writer) != 0 ||
                 setresuid(row.writer, row.writer, row.writer) != 0))
                return 255;
            const int fd = QorOpenRegularForWriting(path.c_str(), false, 0666);
            return fd < 0 ? errno : write(fd, "new", 3) == 3 ? 0 : 254;
        });
        ASSERT_EQ(error, 0) << std::strerror(error);
        EXPECT_EQ(dir.Read("d/f"), "new");
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "made anew";
        EXPECT_EQ(after.st_uid, row.writer);
        if (row.narrowedTo == 0) {
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
            EXPECT_EQ(testsupport::AccessListText(path), listBefore);
        } else {
            EXPECT_EQ(after.st_gid, row.writer);
            EXPECT_EQ(after.st_mode & 07777, row.narrowedTo);
        }
    }
}

// A new file in place of another has exactly that file's access: its
// access list, byte for byte, and its mode, or no list where it had none.
// A default list of the directory, which the kernel gives a file made
// there, is not left on it (its named entries would gain access), and a
// named entry below others or above the owning group stays (its user
// would otherwise gain or lose access).  `chmod 600` on a file with a list
// lowers only its mask.  A file of another group keeps its group and its
// owning group's entry.
TEST(PlatformFiles, WholeWriteAnewKeepsTheAccessList) {
    QOR_TEST_NEEDS_GETFACL();
    const std::string kDirDefault = "u::rwx,u:65533:rw-,g::r-x,g:65529:rwx,m::rwx,o::r-x";
    const struct {
        const char *why;
        mode_t mode;
        std::string list;  // set after the mode; empty: none
        mode_t chmodAfter; // 0: none
        std::string dirDefault;
        gid_t group; // the former file's group; -1: the user's
    } rows[] = {
        {"no list, in a directory with a default list", 0640, "", 0, kDirDefault, gid_t(-1)},
        {"a named user below others", 0, "u::rw-,u:65533:---,g::r--,m::r--,o::rw-", 0, "", gid_t(-1)},
        {"a named user above the group, in a directory with a default list", 0,
         "u::rw-,u:65533:rw-,g::---,m::rw-,o::---", 0, kDirDefault, gid_t(-1)},
        {"a named user's read, the group's none", 0, "u::rw-,u:65533:r--,g::---,m::r--,o::---", 0, "", gid_t(-1)},
        {"the group's entry wider than the mask chmod left", 0, "u::rw-,u:65533:r--,g::rw-,m::rw-,o::---", 0600, "",
         gid_t(-1)},
        {"the group's entry wider than the mask", 0, "u::rw-,g::rwx,m::r--,o::---", 0, "", gid_t(-1)},
        {"the group's entry, a mask of none", 0, "u::rw-,g::r--,m::---,o::r--", 0, "", gid_t(-1)},
        {"the group's entry within the mask", 0, "u::rw-,u:65533:rw-,g::r--,m::rw-,o::---", 0, "", gid_t(-1)},
        {"another group's file", 0, "u::rw-,u:65533:r--,g::rw-,m::rw-,o::r--", 0, "", 65534},
    };
    for (const auto &row : rows) {
        if (row.group != gid_t(-1) && geteuid() != 0) {
            testsupport::SkipRow(std::string("needs root to give a file another group: ") + row.why);
            continue;
        }
        SCOPED_TRACE(row.why);
        testsupport::ScratchDir dir;
        dir.Write("d/f", "old");
        const std::string path = dir / "d/f";
        ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), row.group), 0);
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
        std::string why;
        const testsupport::AclSet set = testsupport::SetAccessLists(
            {{path, row.list}, {dir / "d", row.dirDefault, testsupport::AclKind::kDefault}}, &why);
        if (set == testsupport::AclSet::kNotKept)
            GTEST_SKIP() << why;
        ASSERT_EQ(set, testsupport::AclSet::kSet) << why;
        if (row.chmodAfter != 0) {
            ASSERT_EQ(chmod(path.c_str(), row.chmodAfter), 0);
        }
        const std::string before = testsupport::AccessListText(path);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        const mode_t mode = st.st_mode & 07777;
        ASSERT_EQ(chmod((dir / "d").c_str(), 0777), 0);
        const int fd = QorOpenRegularForWriting(path.c_str(), false, 0666);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(write(fd, "new", 3), 3);
        close(fd);
        EXPECT_EQ(dir.Read("d/f"), "new");
        EXPECT_EQ(testsupport::AccessListText(path), before);
        const gid_t group = st.st_gid;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(dir.Names("d"), std::vector<std::string>{"f"}) << "nothing else is left in the directory";
    }
}

// The name a racer renames his file over at the first refused create.
std::string uxRacedFrom;
std::string uxRacedTo;

// Where no file can be made beside a file written whole (every exclusive
// create refused for want of room: no free inode or block, the quota
// spent), in a directory others may change, the user's own file is
// emptied where it stands, the same file with its mode; another user's
// file, even one all may write, is kept as it was and the open fails
// with the system's reason.  A racer who puts his file under the name at
// the moment the create is refused finds it kept: the open fails with
// that reason and looks no further.  Nothing is made or removed but what
// the racer did, and no second create is tried.
TEST(PlatformFiles, WholeWriteWithoutRoomBeside) {
    const uid_t user = geteuid();
    const uid_t another = user == 65534 ? 65533 : 65534;
    const struct {
        const char *why;
        uid_t owner;
        int refusal;
        bool raced;   // another file renamed over the name at the refusal
        bool written; // else refused with the refusal, the file kept
    } rows[] = {
        {"the user's own file", user, ENOSPC, false, true},
        {"the user's own file, the quota spent", user, EDQUOT, false, true},
        {"another user's file all may write", another, ENOSPC, false, false},
        {"another user's file all may write, the quota spent", another, EDQUOT, false, false},
        {"the user's own file, replaced by a racer's", user, ENOSPC, true, false},
    };
    for (const auto &row : rows) {
        if (row.owner != user && user != 0) {
            testsupport::SkipRow(std::string("needs root to give a file away: ") + row.why);
            continue;
        }
        SCOPED_TRACE(row.why);
        testsupport::ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        dir.Write("d/f", "old bytes");
        dir.Write("d/racer", "the racer's");
        const std::string path = dir / "d/f";
        ASSERT_EQ(chmod(path.c_str(), row.owner == user ? 0640 : 0666), 0);
        ASSERT_EQ(chown(path.c_str(), row.owner, static_cast<gid_t>(-1)), 0);
        // The racer is another user where the test may make one.
        if (user == 0) {
            ASSERT_EQ(chown((dir / "d/racer").c_str(), another, another), 0);
        }
        ASSERT_EQ(chmod((dir / "d").c_str(), 0777), 0);
        uxRacedFrom = dir / "d/racer";
        uxRacedTo = path;
        struct stat before {};
        ASSERT_EQ(stat((row.raced ? uxRacedFrom : path).c_str(), &before), 0);
        // The child's status: 0 once written, the errno of a refusal, 250
        // where other than one create was tried, 255 without the filter.
        const int status = InChild([&] {
            if (row.raced)
                uxAtFirstRefusal = [] { rename(uxRacedFrom.c_str(), uxRacedTo.c_str()); };
            if (!UxRefuseExclusiveCreates(row.refusal))
                return 255;
            const int fd = QorOpenRegularForWriting(path.c_str(), false, 0666);
            const int error = fd < 0 ? errno : write(fd, "new", 3) == 3 ? 0 : 254;
            return uxCreatesTried.load() == 1 ? error : 250;
        });
        EXPECT_EQ(status, row.written ? 0 : row.refusal) << std::strerror(status);
        const std::vector<std::string> names =
            row.raced ? std::vector<std::string>{"f"} : std::vector<std::string>{"f", "racer"};
        EXPECT_EQ(dir.Names("d"), names) << "nothing else is made or removed";
        struct stat after {};
        if (stat(path.c_str(), &after) != 0)
            continue;
        EXPECT_EQ(dir.Read("d/f"), row.written ? "new" : row.raced ? "the racer's" : "old bytes");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

// The lock of a free file is taken at once; the wait for one that another
// holds ends with the program's ending, noted in a child process.
TEST(PlatformFiles, LockWaitEndsWithTheProgram) {
    testsupport::ScratchDir dir;
    dir.Write("f", "");
    dir.Write("free", "");
    const int holder = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::string held = dir / "f";
    const std::string unheld = dir / "free";
    EXPECT_EQ(InChild([&] {
                  const int own = open(unheld.c_str(), O_RDONLY | O_CLOEXEC);
                  if (QorLockUntilEnding(own) != 0)
                      return 1;
                  const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
                  std::thread ending([] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      QorNoteEnding(SIGTERM);
                  });
                  const int rc = QorLockUntilEnding(fd);
                  const int error = errno;
                  ending.join();
                  return rc == -1 && error == EINTR ? 0 : 2;
              }),
              0);
    close(holder);
}

// An open held up by a lease on the file (here this process's own, on
// another descriptor) waits until the lease is given up, and gives a
// blocking descriptor unless a non-blocking one is asked for, with errno
// as it was; or it ends with the program's ending, EINTR.  The writers'
// opener waits the same way, for a file written whole where it stands or
// at its end.  In a child, as the kernel asks the holder with SIGIO and
// the ending stays noted.
std::atomic<bool> g_uxLeaseBreakAsked{false};

TEST(PlatformFiles, OpenPastALeaseWaitsForItsEndOrTheProgramsEnding) {
    testsupport::ScratchDir dir;
    dir.Write("f", "data");
    const std::string path = dir / "f";
    constexpr int kNoLease = 77;
    const int result = InChild([&] {
        std::signal(SIGIO, [](int) { g_uxLeaseBreakAsked = true; });
        const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
        // Opens under the lease on another thread; once the open met it,
        // `then` acts: the open's descriptor, its errno in `error`.
        const auto openUnderLease = [&](const std::function<int()> &opening, const std::function<void()> &then,
                                        int &error) {
            g_uxLeaseBreakAsked = false;
            if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0)
                _exit(kNoLease);
            int fd = -2;
            std::thread opener([&] {
                errno = ENOTTY;
                fd = opening();
                error = errno;
            });
            for (int wait = 0; wait < 20000 && !g_uxLeaseBreakAsked; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            then();
            opener.join();
            return fd;
        };
        const auto opening = [&](int flags) {
            return [&path, flags] { return QorOpenPastLeases(path.c_str(), flags); };
        };
        const auto release = [&] { fcntl(holder, F_SETLEASE, F_UNLCK); };
        int error = 0;
        const int blocking = openUnderLease(opening(O_RDONLY | O_CLOEXEC), release, error);
        if (blocking < 0 || error != ENOTTY || (fcntl(blocking, F_GETFL) & O_NONBLOCK) != 0)
            return 1;
        close(blocking);
        const int asked = openUnderLease(opening(O_RDONLY | O_NONBLOCK | O_CLOEXEC), release, error);
        if (asked < 0 || (fcntl(asked, F_GETFL) & O_NONBLOCK) == 0)
            return 2;
        close(asked);
        for (const bool append : {false, true}) {
            const int written =
                openUnderLease([&] { return QorOpenRegularForWriting(path.c_str(), append, 0600); }, release, error);
            if (written < 0 || write(written, "new", 3) != 3)
                return 4;
            close(written);
        }
        const int ended = openUnderLease(
            opening(O_RDONLY | O_CLOEXEC), [] { QorNoteEnding(SIGTERM); }, error);
        return ended == -1 && error == EINTR ? 0 : 3;
    });
    if (result == kNoLease)
        GTEST_SKIP() << "no lease can be taken here";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dir.Read("f"), "newnew");
}

// A lease whose holder gives it up and takes it again at every break holds
// an open up no longer than the kernel's lease-break time (here a fixture
// of one second) and a second more from the first break: the open then
// fails with EWOULDBLOCK, where it waited until a signal.  In a child, as
// the kernel asks the holder with SIGIO; an ending noted after 30 s cuts a
// wait that does not end.
std::atomic<int> g_uxLeaseBreaks{0};

TEST(PlatformFiles, OpenPastALeaseTakenAgainAtEveryBreakEnds) {
    testsupport::ScratchDir dir;
    dir.Write("f", "data");
    dir.Write("lease-break-time", "1\n");
    const std::string path = dir / "f";
    const std::string breakTime = dir / "lease-break-time";
    constexpr int kNoLease = 77;
    const int result = InChild([&] {
        UxISources()->leaseBreakTime = breakTime.c_str();
        std::signal(SIGIO, [](int) { ++g_uxLeaseBreaks; });
        const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0)
            return kNoLease;
        std::atomic<bool> done{false};
        std::thread holding([&] {
            for (int seen = 0; !done; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
                if (g_uxLeaseBreaks == seen)
                    continue;
                seen = g_uxLeaseBreaks;
                fcntl(holder, F_SETLEASE, F_UNLCK);
                fcntl(holder, F_SETLEASE, F_WRLCK);
            }
        });
        std::thread watchdog([&] {
            for (int wait = 0; wait < 3000 && !done; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done)
                QorNoteEnding(SIGTERM);
        });
        const int fd = QorOpenPastLeases(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int error = errno;
        done = true;
        holding.join();
        watchdog.join();
        if (fd >= 0)
            return 1;
        if (error == EINTR)
            return 2; // waited until the ending
        return error == EWOULDBLOCK && g_uxLeaseBreaks > 1 ? 0 : 3;
    });
    if (result == kNoLease)
        GTEST_SKIP() << "no lease can be taken here";
    EXPECT_EQ(result, 0);
}

// The voluntary context switches of the calling thread: each pause that
// sleeps is one.
long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A long wait wakes seldom, so that it costs little processor time however
// much each wake-up costs (a sanitizer's checks, a busy machine): the
// pauses between the tries grow to a tenth of a second.  Over a wait of two
// seconds on a lease, the waiting thread sleeps fewer than twenty times a
// second of the wait (the pauses take ten, and four short ones first),
// where a poll every 10 ms sleeps a hundred times, and still over forty on
// a machine so busy that each 10 ms sleep takes 25.  The sleeps are
// counted, not their processor time, which the sanitizers' fixed costs at
// load made as large as a poll's.
TEST(PlatformFiles, ALongWaitWakesSeldom) {
    testsupport::ScratchDir dir;
    dir.Write("f", "data");
    const std::string path = dir / "f";
    constexpr int kNoLease = 77;
    constexpr double kMostWakeupsPerSecond = 20;
    const int result = InChild([&] {
        std::signal(SIGIO, [](int) {});
        const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0)
            return kNoLease;
        std::thread giver([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            fcntl(holder, F_SETLEASE, F_UNLCK);
        });
        const auto start = std::chrono::steady_clock::now();
        const long before = VoluntarySwitches();
        const int fd = QorOpenPastLeases(path.c_str(), O_RDONLY | O_CLOEXEC);
        const long wakeups = VoluntarySwitches() - before;
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        giver.join();
        std::cout << "the wait of " << waited.count() << " s slept " << wakeups << " times" << std::endl;
        return fd < 0 ? 3 : wakeups < waited.count() * kMostWakeupsPerSecond ? 0 : 1;
    });
    if (result == kNoLease)
        GTEST_SKIP() << "no lease can be taken here";
    EXPECT_EQ(result, 0);
}

// Only a regular file is opened for reading, a link followed; a FIFO with
// no writer or a device in its place is refused at once, with a reason
// text of its own.
TEST(PlatformFiles, RegularFileForReading) {
    enum Kind { kNone, kFile, kLinkToFile, kFifo, kDirectory, kLinkToDevice };
    const struct {
        Kind kind;
        int error; // 0: opened
        const char *reason;
    } cases[] = {
        {kNone, ENOENT, "No such file or directory"},
        {kFile, 0, nullptr},
        {kLinkToFile, 0, nullptr},
        {kFifo, EINVAL, "not a regular file"},
        {kDirectory, EISDIR, "Is a directory"},
        {kLinkToDevice, EINVAL, "not a regular file"},
    };
    for (const auto &c : cases) {
        testsupport::ScratchDir dir;
        const std::string path = dir / "f";
        dir.Write("target", "data");
        const int made = c.kind == kFile           ? (dir.Write("f", "data"), 0)
                         : c.kind == kLinkToFile   ? symlink("target", path.c_str())
                         : c.kind == kFifo         ? mkfifo(path.c_str(), 0600)
                         : c.kind == kDirectory    ? mkdir(path.c_str(), 0700)
                         : c.kind == kLinkToDevice ? symlink("/dev/zero", path.c_str())
                                                   : 0;
        ASSERT_EQ(made, 0) << c.kind;
        // The name looked up from an open directory gives the same answer.
        const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        errno = 0;
        const int relative = QorOpenRegularForReading("f", directory);
        EXPECT_EQ(relative < 0 ? errno : 0, c.error) << c.kind;
        if (relative >= 0)
            close(relative);
        close(directory);
        errno = 0;
        std::FILE *stream = QorOpenRegularStream(path.c_str());
        if (c.error != 0) {
            EXPECT_EQ(stream, nullptr) << c.kind;
            EXPECT_EQ(errno, c.error) << c.kind;
            EXPECT_STREQ(QorRegularFileErrorText(errno), c.reason) << c.kind;
            continue;
        }
        ASSERT_NE(stream, nullptr) << c.kind;
        EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY) << c.kind;
        EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0) << c.kind;
        char text[8] = {};
        EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 4u);
        EXPECT_STREQ(text, "data");
        std::fclose(stream);
    }
}

int NoCloseRange(unsigned, unsigned) {
    errno = ENOSYS;
    return -1;
}

TEST(PlatformFiles, CloseFrom) {
    const struct {
        const char *why;
        bool closeRange;
        const char *fdDir;
    } ways[] = {
        {"close_range", true, "/proc/%d/fd"},
        {"descriptor listing", false, "/proc/%d/fd"},
        {"every number up to the table size", false, "/nonexistent/%d"},
    };
    for (const auto &w : ways) {
        int code = InChild([&w] {
            if (!w.closeRange)
                UxISources()->closeRange = NoCloseRange;
            UxISources()->fdDirFormat = w.fdDir;
            int fds[4];
            for (int &fd : fds)
                fd = dup(2);
            QorClosefrom(fds[2]);
            bool kept = fcntl(fds[0], F_GETFD) != -1 && fcntl(fds[1], F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
            bool closed = fcntl(fds[2], F_GETFD) == -1 && fcntl(fds[3], F_GETFD) == -1;
            return kept && closed ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << w.why;
    }
}

// A path into the directory that holds its last name and that name.
TEST(PlatformPaths, SplitIntoDirectoryAndName) {
    const struct {
        const char *path, *directory, *name;
    } rows[] = {
        {"a.kab", ".", "a.kab"},         {"d/a.kab", "d", "a.kab"}, {"/a.kab", "/", "a.kab"},
        {"/d/e/a.kab", "/d/e", "a.kab"}, {"d/", "d", ""},           {"", ".", ""},
    };
    for (const auto &row : rows) {
        const auto [directory, name] = QorSplitPath(row.path);
        EXPECT_EQ(directory, row.directory) << row.path;
        EXPECT_EQ(name, row.name) << row.path;
    }
}

TEST(PlatformMisc, SmallHelpers) {
    testsupport::ScratchDir dir;
    dir.Write("number", "123\n");
    dir.Write("text", "abc\n");
    unsigned long value = 0;
    EXPECT_EQ(procfs_get_ulong((dir / "number").c_str(), &value), 0);
    EXPECT_EQ(value, 123u);
    EXPECT_EQ(procfs_get_ulong((dir / "text").c_str(), &value), -2);
    EXPECT_EQ(procfs_get_ulong((dir / "missing").c_str(), &value), -1);

    EXPECT_EQ(Lin_libgcc_ok(), 1);
    UxportDummy();
    Linux_initialize_gmon();
    EXPECT_EQ(InChild([] {
                  pid_t pid = fork_Linux("child");
                  if (pid == 0)
                      _exit(7);
                  int status = 0;
                  waitpid(pid, &status, 0);
                  return WIFEXITED(status) && WEXITSTATUS(status) == 7 ? 0 : 1;
              }),
              0);
}

void AppendTwice(char **buffer, int *first, int *second, ...) {
    va_list args;
    va_start(args, second);
    *first = vsprintf_append_U(buffer, "%s-%d", args);
    va_end(args);
    va_start(args, second);
    *second = vsprintf_append_U(buffer, "%s-%d", args);
    va_end(args);
}

TEST(PlatformMisc, AppendFormatted) {
    char *buffer = nullptr;
    int first = 0, second = 0;
    AppendTwice(&buffer, &first, &second, "ab", 12);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 5);
    EXPECT_STREQ(buffer, "ab-12ab-12");
    std::free(buffer);
}

} // namespace
