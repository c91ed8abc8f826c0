// Parameter store: levels, profiles, substitution, the instance number and
// path composition.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/ending/ending.h"
#include "param_fixture.h"
#include "support/sanitized.h"

namespace {
using namespace paramtest;

TEST_F(ParamStore, LevelsOfDefaultProfileInstanceProfileAndCommandLine) {
    Write(dir_ + "/DEFAULT.PFL", "rdisp/TRACE = 2\nDIR_SEP = /\nonly/default = d\n");
    Write(dir_ + "/X_D00_h", "EXETYPE = dbg\nonly/profile = p\nQORSYSTEMNAME = QRK\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/X_D00_h", "trace=3"});
        EXPECT_STREQ(qorgparam("rdisp/TRACE"), "3");
        EXPECT_STREQ(qorgdefparam("rdisp/TRACE"), "2");
        char *l11, *l13, *l21, *l23, *l24, *l31, *l32, *l33, *l34, *v;
        std::uint8_t d24, d34;
        qorgfparam("EXETYPE", &l11, &l13, &l21, &l23, &l24, &d24, &l31, &l32, &l33, &l34, &d34, &v);
        for (char *table : {l11, l13, l21, l23, l24})
            EXPECT_STREQ(table, "run");
        for (char *prof : {l31, l32, l33, l34, v})
            EXPECT_STREQ(prof, "dbg");
        EXPECT_EQ(d24, 1);
        EXPECT_EQ(d34, 1);
        qorgfparam("only/profile", &l11, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, &v);
        EXPECT_STREQ(l11, "[not_in_qorparam]");
        EXPECT_STREQ(v, "p");
        EXPECT_STREQ(qorgparam("only/default"), "d");
        EXPECT_STREQ(qorgparam("QORSYSTEMNAME"), "QRK");
        EXPECT_STREQ(qorgparam("DIR_INSTALL"), "/usr/qor/QRK/SYS");
        EXPECT_EQ(qorgparam("no/such/name"), nullptr);
        qorgfparam("no/such/name", &l11, nullptr, nullptr, nullptr, nullptr, &d24, nullptr, nullptr, nullptr, nullptr,
                   nullptr, &v);
        EXPECT_EQ(l11, nullptr);
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(d24, 0);
    });
}

TEST_F(ParamStore, VectorsHiddenTuplesAndUncountedLookups) {
    InChild(err_, [&] {
        Start({});
        EXPECT_STREQ(qorgparam("qor/server_port_0"), "PROT=HTTP,PORT=0");
        EXPECT_STREQ(qorgparam("qor/server_port_1"), "PROT=HTTPS,PORT=0");
        EXPECT_EQ(qorgparam("qor/server_port"), nullptr);
        name_value_tupel *t = qorfparam("EXETYPE");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(qorparam_set_valid(t, 0), 0);
        EXPECT_EQ(qorgparam("EXETYPE"), nullptr);
        EXPECT_EQ(qorfparam("EXETYPE"), nullptr);
        EXPECT_EQ(qorgdefparam("EXETYPE"), nullptr);
        unsigned char byte = 1;
        t->valid = reinterpret_cast<std::uintptr_t>(&byte);
        EXPECT_STREQ(qorgparam("EXETYPE"), "run");
        EXPECT_EQ(qorparam_set_valid(t, 0), 0);
        EXPECT_EQ(byte, 0);
        EXPECT_EQ(qorgparam("EXETYPE"), nullptr);
        EXPECT_EQ(qorparam_set_valid(nullptr, 1), -4);
        // Reading the counter counts itself once; the "$" lookup between not.
        int before = std::atoi(qorgparam("__QORPROFILE_CALLS"));
        qorgparam("$X");
        EXPECT_EQ(std::atoi(qorgparam("__QORPROFILE_CALLS")), before + 1);
    });
}

TEST_F(ParamStore, InstanceNumber) {
    const char *const kEnvError = "prog=>qorparam(9): environment variable $QORSYSTEM format error.\n";
    struct Case {
        const char *env; // NULL: unset
        const char *profile;
        const char *arg;
        const char *expect;
        const char *message; // on standard error; NULL: no format error at all
    } cases[] = {
        {nullptr, "", nullptr, "00", nullptr},
        {"7", "", nullptr, "00", kEnvError},
        {"123", "", nullptr, "00", kEnvError},
        {"07", "", nullptr, "07", nullptr},
        {nullptr, "QORSYSTEM = 42\n", nullptr, "42", nullptr},
        {nullptr, "QORSYSTEM = 42\n", "nr=13", "13", nullptr},
        // $$ takes two characters: a number of any other form is refused
        // and the next source decides.
        {nullptr, "QORSYSTEM = 42\n", "nr=7", "42", "prog=>qorparam: commandline argument nr=7 format error.\n"},
        {"07", "", "SYSNR=123", "07", "prog=>qorparam: commandline argument SYSNR=123 format error.\n"},
        {nullptr, "", "nr=x1", "00", "prog=>qorparam: commandline argument nr=x1 format error.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : c.profile) + (c.arg ? c.arg : ""));
        Write(dir_ + "/P", std::string("QORSYSTEMNAME = S\nX = a$$b\n") + c.profile);
        InChild(err_, [&] {
            if (c.env)
                setenv("QORSYSTEM", c.env, 1);
            std::vector<std::string> args{"pf=" + dir_ + "/P"};
            if (c.arg)
                args.push_back(c.arg);
            Start(args);
            EXPECT_EQ(std::string(qorgparam("X")), std::string("a") + c.expect + "b");
            EXPECT_EQ(std::string(qorgparam("INSTANCE_NAME")), std::string("D") + c.expect);
        });
        const std::string err = Slurp(err_);
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("format error"), std::string::npos) << err;
    }
}

TEST_F(ParamStore, ComposeDsSpec) {
    struct Case {
        const char *dir;
        const char *file;
        const char *kind;
        std::size_t size;
        const char *out;
        int rc;
    } cases[] = {
        {"/a", "b", nullptr, 10, "/a/b", 0},   {"/a", "b", "QORonNT", 10, "/a\\b", 0},
        {"/a", "b", nullptr, 4, "/a/", -1},    {"", "b", nullptr, 10, "b", 0},
        {"/a", "", "QORonOS400", 10, "/a", 0}, {"/a", "b", "QORonVMS", 10, "", -1},
    };
    InChild(err_, [&] {
        Start({});
        for (const Case &c : cases) {
            char out[16] = "";
            EXPECT_EQ(ComposeDsSpec(c.dir, c.file, c.kind, out, c.size), c.rc) << c.dir << c.file;
            EXPECT_STREQ(out, c.out);
        }
        char out[4];
        EXPECT_EQ(ComposeDsSpec(nullptr, "b", nullptr, out, 4), -1);
        EXPECT_EQ(ComposeDsSpec("/a", "b", nullptr, out, 0), -1);
    });
}

} // namespace

namespace {

class ParamProfile : public ParamStore {};

TEST_F(ParamProfile, LineReader) {
    std::string longline = "L = " + std::string(4996, 'x');
    // A byte-order mark that begins at the 4,095th byte vanishes as in a
    // short line; the kept bytes end with what follows it.
    std::string markline = "B = " + std::string(4090, 'b') + "\xEF\xBB\xBF" + "cc";
    Write(dir_ + "/f", "  a \t=  b c \t\r\na=b=c\n=x\n# c = d\nno equals\nm\xEF\xBB\xBFid = v\xEF\xBB\xBF"
                       "1\n" +
                           longline + "\n" + markline + "\nnext = ok\nlast = e");
    struct Row {
        const char *name;
        std::string value;
    } rows[] = {{"a", "b c"},
                {"a", "b=c"},
                {"x", "x"},
                {"mid", "v1"},
                {"L", longline.substr(4, 4091)},
                {"B", std::string(4090, 'b') + "c"},
                {"next", "ok"},
                {"last", "e"}};
    FILE *f = std::fopen((dir_ + "/f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char name[4096], value[4096], collect[64] = "";
    for (const Row &r : rows) {
        ASSERT_EQ(ReadParameterLine(f, name, value, collect, sizeof collect), 1);
        EXPECT_STREQ(name, r.name);
        EXPECT_EQ(std::string(value), r.value);
    }
    EXPECT_EQ(ReadParameterLine(f, name, value, collect, sizeof collect), 0);
    EXPECT_STREQ(collect, "# c = d\nno equals\n");
    std::fclose(f);
}

TEST_F(ParamProfile, RedefinitionsAndPercentageShares) {
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nX = 1\nX = 2\nPHYS_MEMSIZE = 50%\nCPU_CORES = 50%\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        EXPECT_STREQ(qorgparam("X"), "2");
        EXPECT_EQ(qorfparam("X")->instance_redefinitions, 1u);
        std::int64_t mem = 0;
        int cores = GetQORPARAM_HardwareInfo(&mem, nullptr);
        ASSERT_GT(mem, 0);
        EXPECT_EQ(std::atol(qorgparam("PHYS_MEMSIZE")), static_cast<long>(mem / 2) / 1048576);
        EXPECT_EQ(std::atoi(qorgparam("CPU_CORES")), cores / 2);
        // Shares far beyond the machine are written whole, not wrapped.
        Write(dir_ + "/big", "CPU_CORES = 2000000000%\nPHYS_MEMSIZE = 2000000000%\n");
        FILE *f = std::fopen((dir_ + "/big").c_str(), "r");
        char name[4096], value[4096];
        ASSERT_EQ(ReadParameterLine(f, name, value, nullptr, 0), 1);
        EXPECT_EQ(std::string(value), std::to_string(20000000L * cores));
        ASSERT_EQ(ReadParameterLine(f, name, value, nullptr, 0), 1);
        EXPECT_EQ(std::string(value),
                  std::to_string(static_cast<long>(2000000000 * static_cast<double>(mem) / 100.0 / 1048576.0)));
        std::fclose(f);
    });
}

TEST_F(ParamProfile, Substitution) {
    // A reference name can outgrow its 4096-byte buffer only through
    // substitution: H's name becomes 6000 characters long and is refused.
    std::string huge = "N = " + std::string(3000, 'n') + "\nH = $($(N)$(N))\n";
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nA = $(B)\nB = $(A)\nC = x$(C)\nE = [%(QOR_UNSET_VAR)]\nF = y%(X\n"
                       "K = k\nT[k] = v\nR = $(T[$(K)])\nM = $(missing)\n" +
                           huge);
    InChild(err_, [&] {
        unsetenv("QOR_UNSET_VAR");
        Start({"pf=" + dir_ + "/P"});
        EXPECT_STREQ(qorgparam("C"), "x$(C)");
        EXPECT_STREQ(qorgparam("E"), "[]");
        EXPECT_STREQ(qorgparam("F"), "y%(X");
        EXPECT_STREQ(qorgparam("R"), "v");
        EXPECT_STREQ(qorgparam("M"), "$(missing)");
        EXPECT_EQ(std::string(qorgparam("H")), "$(" + std::string(6000, 'n') + ")");
    });
    std::string err = Slurp(err_);
    EXPECT_TRUE(err.find("qorparam(?)") != std::string::npos || err.find("qorparam(12)") != std::string::npos) << err;
    EXPECT_NE(err.find("prog=>qorparam(13): C = x$(C) recursive.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("prog=>qorparam(15): F: ')' missing.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("prog=>qorparam(14): missing (ref.by M) missing.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("prog=>qorparam(14): reference in H longer than 4095 characters.\n"), std::string::npos);
}

// The file position of the open file `path` in process `pid`, -1 while
// the process holds no such file.
long long ProfileReadPosition(pid_t pid, const std::string &path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(fd.path(), error) != path)
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
        std::string key;
        long long position = -1;
        info >> key >> position; // "pos:" comes first
        return position;
    }
    return -1;
}

// The processor time process `pid` has used, in seconds.
double ProcessorSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) // fields 3 to 13 precede utime
        fields >> field;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The peak resident memory of process `pid`, in KiB.
long PeakResidentKibOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

extern "C" void NoteProfileEnding(int signal) { QorNoteEnding(signal); }

// A DEFAULT.PFL of one line of 64 GiB (holes, no disk) is read keeping at
// most a line's buffer: past the first GiB, where a reader that held the
// line would have run out of its 1.5 GB of address space, the reader holds
// little memory, and SIGTERM ends the read in little processor time.
TEST_F(ParamProfile, HugeLineIsReadInLittleMemoryAndEndsOnSigterm) {
    Write(dir_ + "/P", "QORSYSTEMNAME = S\n");
    Write(dir_ + "/DEFAULT.PFL", "L = " + std::string(5000, 'x'));
    const std::string profile = std::filesystem::canonical(dir_ + "/DEFAULT.PFL");
    ASSERT_EQ(truncate(profile.c_str(), 64LL << 30), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // ulimit -v 1500000; the sanitizers reserve far more address space.
        if (!testsupport::kSanitized) {
            const rlimit limit{1500000L * 1024, 1500000L * 1024};
            setrlimit(RLIMIT_AS, &limit);
        }
        struct sigaction action {};
        action.sa_handler = NoteProfileEnding;
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        // The child never returns into the test runner.
        try {
            Start({"pf=" + dir_ + "/P"});
            qorgparam("L");
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    // Waits until the read is past the first GiB; a child that ends before
    // fails below.  The bound only keeps a broken reader from holding the
    // test.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 12000 && !(ended = waitpid(pid, &status, WNOHANG) == pid); ++i) {
        if (ProfileReadPosition(pid, profile) > (1LL << 30))
            break;
        usleep(10000);
    }
    ASSERT_FALSE(ended) << "the reader ended before SIGTERM, " << ChildEnd(status);
    EXPECT_LT(PeakResidentKibOf(pid), 256 * 1024);
    const double before = ProcessorSecondsOf(pid);
    kill(pid, SIGTERM);
    rusage usage{};
    for (int i = 0; i < 2000 && !(ended = wait4(pid, &status, WNOHANG, &usage) == pid); ++i)
        usleep(10000);
    if (!ended) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    }
    ASSERT_TRUE(ended) << "the read went on past SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ChildEnd(status);
    const double total = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(total - before, 1.0);
}

} // namespace

namespace {

class ParamFiles : public ParamStore {};

TEST_F(ParamFiles, DefaultProfileBesideInstanceProfileAndRebuild) {
    Write(dir_ + "/DEFAULT.PFL", "QORSYSTEMNAME = QRK\nX = $(Y)-$$\nY = y\nDIR_PROFILE = /elsewhere\n");
    Write(dir_ + "/A_D00_h", "Z = a\n");
    Write(dir_ + "/B_D00_h", "Z = b\nQORSYSTEM = 55\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/A_D00_h", "-v", "a=b"});
        EXPECT_STREQ(qorgparam("X"), "y-00");
        EXPECT_STREQ(qorgparam("Z"), "a");
        EXPECT_EQ(std::string(qorgparam("__QORPROFILE_DEFAULT")), dir_ + "/DEFAULT.PFL");
        EXPECT_EQ(std::string(qorgparam("QORPROFILE_IN_EFFECT")), dir_ + "/A_D00_h");
        EXPECT_STREQ(qorgparam("__QORPROFILE_n_DEFAULT"), "00004");
        int argc = 0;
        char **argv = nullptr;
        qorargrem(&argc, &argv);
        ASSERT_EQ(argc, 3);
        EXPECT_STREQ(argv[1], "-v");
        EXPECT_STREQ(argv[2], "a=b");
        EXPECT_EQ(argv[3], nullptr);
        std::string other = dir_ + "/B_D00_h";
        qorparam_readfile(other.c_str(), 1);
        EXPECT_STREQ(qorgparam("Z"), "b");
        EXPECT_STREQ(qorgparam("X"), "y-55");
        EXPECT_STREQ(qorgparam("qor/server_port_1"), "PROT=HTTPS,PORT=0");
    });
    std::string err = Slurp(err_);
    EXPECT_NE(err.find("qorparam: \"DIR_PROFILE\": must not be in \"" + dir_ + "/DEFAULT.PFL\"\n"), std::string::npos)
        << err;
}

TEST_F(ParamFiles, MissingProfileAndSkippedNames) {
    static const char *const skip[] = {"S", nullptr};
    Write(dir_ + "/P", "S = skipped\nT = kept\n");
    InChild(err_, [&] {
        qorgsetskip_names(skip);
        Start({"pf=" + dir_ + "/nonexistent"});
        EXPECT_EQ(qorgparam("T"), nullptr);
        qorparam_readfile((dir_ + "/P").c_str(), 0);
        EXPECT_EQ(qorgparam("S"), nullptr);
        EXPECT_STREQ(qorgparam("T"), "kept");
    });
    std::string err = Slurp(err_);
    EXPECT_NE(err.find("prog=>qorparam(2): fopenU(\"" + dir_ +
                       "/nonexistent\",\"r\"): No such file or directory\n"
                       "prog=>No Profile used.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("prog=>qorparam: QORSYSTEMNAME neither in Profile nor in Commandline\n"), std::string::npos);
}

// A profile that is not a regular file is refused at once, as one that
// cannot be opened: named as the instance profile, or as a start profile
// merged with its instance profile.  A FIFO that no one writes would hold
// an open that waits for a writer: the child's alarm ends such a wait, and
// the test fails with the signal.
TEST_F(ParamFiles, ProfileOfAnotherKindIsRefusedAtOnce) {
    Write(dir_ + "/ABC_D00_h", "QORSYSTEMNAME = S\nI = instance\n");
    ASSERT_EQ(mkfifo((dir_ + "/START_D00_h").c_str(), 0600), 0);
    std::string pf = "pf=" + dir_ + "/START_D00_h";
    const struct {
        const char *how;
        void (*start)(int, char **);
    } cases[] = {{"read", qorargv}, {"merged", qorargv_mergeprofiles}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        InChild(err_, [&] {
            std::vector<char *> argv = {const_cast<char *>("prog"), pf.data(), nullptr};
            alarm(20);
            c.start(2, argv.data());
            EXPECT_EQ(qorgparam("I"), nullptr); // the store is built at the first look-up
            alarm(0);
        });
        EXPECT_NE(Slurp(err_).find("prog=>qorparam(2): fopenU(\"" + dir_ +
                                   "/START_D00_h\",\"r\"): not a regular file\nprog=>No Profile used.\n"),
                  std::string::npos)
            << Slurp(err_);
    }
}

// An instance profile under another process's lease: the read ends on
// SIGTERM, as one of a profile that cannot be opened.
TEST_F(ParamFiles, ProfileUnderALeaseEndsOnSigterm) {
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nA = 1\n");
    const bool leased = EndsOnSigtermUnderLease(dir_ + "/P", err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        EXPECT_EQ(qorgparam("A"), nullptr);
    });
    if (!leased)
        GTEST_SKIP() << "no lease can be taken here";
    EXPECT_NE(Slurp(err_).find("prog=>No Profile used.\n"), std::string::npos) << Slurp(err_);
}

TEST_F(ParamFiles, CommandLineArguments) {
    InChild(err_, [&] {
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        std::vector<std::string> args{"pf=X_D00_h", "trace=2=3", "NR=42", "-v"};
        for (int i = 0; i < 18; ++i)
            args.push_back("wp=" + std::to_string(i));
        Start(args);
        char *v = nullptr;
        ASSERT_EQ(Arg_Present("QORPROFILE", &v), 1);
        EXPECT_EQ(std::string(v), dir_ + "/X_D00_h");
        EXPECT_STREQ(qorgparam("rdisp/TRACE"), "2");
        EXPECT_STREQ(qorgparam("QORSYSTEM"), "42");
        EXPECT_STREQ(qorgparam("rdisp/wp_no_dia"), "0");
        int argc = 0;
        char **argv = nullptr;
        qorargrem(&argc, &argv);
        EXPECT_EQ(argc, 2);
    });
    EXPECT_NE(Slurp(err_).find("prog=>qorparam: too many commandline arguments\n"), std::string::npos);
}

} // namespace

namespace {

TEST_F(ParamFiles, ProgramDefaults) {
    Write(dir_ + "/DEFAULT.PFL", "QORSYSTEMNAME = S\nrdisp/wp_no_btc = 5\n");
    static const QOR_PARAM_PAIR pairs[] = {
        {"EXETYPE", "prog"}, {"rdisp/wp_no_btc", "3"}, {"new/one", "n"}, {nullptr, nullptr}};
    for (std::uint8_t override : {0, 1}) {
        InChild(err_, [&] {
            ASSERT_EQ(qorsetparam(pairs, override), 0);
            EXPECT_EQ(qorsetparam(pairs, override), -3);
            Start({"pf=" + dir_ + "/none"});
            EXPECT_STREQ(qorgparam("EXETYPE"), override ? "run" : "prog");
            EXPECT_STREQ(qorgparam("rdisp/wp_no_btc"), override ? "5" : "3");
            EXPECT_STREQ(qorgparam("new/one"), "n");
            EXPECT_EQ(qorsetparam(pairs, 0), -1);
        });
    }
    InChild(err_, [&] {
        Start({});
        EXPECT_EQ(qorsetparam(pairs, 0), -2);
    });
}

TEST_F(ParamFiles, FormulasAreRoundedHalfAwayFromZero) {
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nA = (7/2)\nB = (-7/2)\nC = ($(A) * 2)\nD = (1/0)\nE = (1 2)\n"
                       "F = (1e300)\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        struct {
            const char *name;
            const char *value;
        } rows[] = {{"A", "4"}, {"B", "-4"}, {"C", "7"}, {"D", "(1/0)"}, {"E", "(1 2)"}, {"F", "(1e300)"}};
        for (auto &r : rows)
            EXPECT_STREQ(qorgparam(r.name), r.value) << r.name;
        char *final_value = nullptr;
        qorgfparam("A", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &final_value,
                   nullptr, nullptr);
        EXPECT_STREQ(final_value, "4");
        long mem = std::atol(qorgparam("PHYS_MEMSIZE"));
        EXPECT_EQ(std::atol(qorgparam("em/initial_size_MB")), std::lround(mem * 0.7));
    });
    std::string err = Slurp(err_);
    EXPECT_NE(err.find("Ingnoring invalid formula result: D=(1/0)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Ingnoring invalid formula: E=(1 2)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Ingnoring invalid formula result: F=(1e300)\n"), std::string::npos) << err;
}

class ParamStoreThreads : public ParamStore {};

void *LookUpX(void *out) {
    const char *value = qorgparam("X");
    *static_cast<std::string *>(out) = value ? value : "<null>";
    return nullptr;
}

// Substitution keeps its buffers off the stack: twenty references, each one
// step deeper (as deep as references to parameters go), are replaced on a
// thread with a 192 KB stack.
TEST_F(ParamStoreThreads, ManyReferencesFitASmallThreadStack) {
    std::string refs;
    for (int i = 0; i < 20; ++i)
        refs += "$(A)";
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nA = a\nX = " + refs + "\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, 192 * 1024), 0);
        std::string got;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, LookUpX, &got), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(got, std::string(20, 'a'));
    });
    EXPECT_EQ(Slurp(err_).find("recursive"), std::string::npos);
}

} // namespace
