// Command-line start: recorded arguments, host facts, alternative paths,
// and start profiles with their instance profiles.
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <cstring>
#include <ctime>

#include "param/qorparam_internal.h"
#include "param_fixture.h"

namespace {
using namespace paramtest;

// Drives the start of a program from its argument vector and checks what the parameter store
// answers afterwards. A test first writes the profile files it needs under dir_, then starts the
// store inside an InChild body, through Start or one of the qorargv calls, and only then asks the
// getters. Messages go to err_, and the tests that expect one read it after the body has ended.
// Guessing an instance profile needs no started store, so that test mostly calls the function
// directly.
class ParamArgs : public ParamStore {};

TEST_F(ParamArgs, RecordedArgumentsAndTheirTexts) {
    // This makes 1998 characters, which is refused as a single argument. The 1995 character
    // arguments of the next test are still taken, so the two tests together hold the limit between
    // these lengths.
    std::string huge = "pf=" + std::string(1995, 'x');
    InChild(err_, [&] {
        // The oversized argument is a second "pf=" placed after the good one. As it is refused,
        // QORPROFILE must keep the first path.
        Start({"pf=/p/X_D00_h", "-v", "name=A B", huge, "exe=dbg"});
        char *v = nullptr;
        ASSERT_EQ(Arg_Present("QORPROFILE", &v), 1);
        EXPECT_STREQ(v, "/p/X_D00_h");
        ASSERT_EQ(Arg_Present("QORSYSTEMNAME", &v), 1);
        EXPECT_STREQ(v, "A B");
        EXPECT_EQ(Arg_Present("QORDBHOST", &v), 0);
        int argc = 0;
        char **argv = nullptr;
        qorargrem(&argc, &argv);
        // What stays for the program is its name, the unknown "-v" and the refused oversized
        // argument. The three recognised ones are taken out.
        ASSERT_EQ(argc, 3);
        EXPECT_STREQ(argv[0], "prog");
        EXPECT_STREQ(argv[1], "-v");
        EXPECT_EQ(argv[2], huge);
        // Each recognised argument is followed by one blank, and one that contains a blank is put
        // in quotes. The count below covers these three recognised arguments, not the three left
        // in argv.
        EXPECT_STREQ(qorgparam("QORARGV"), "pf=/p/X_D00_h \"name=A B\" exe=dbg ");
        EXPECT_STREQ(qorgparam("QORARGC"), "3");
        EXPECT_STREQ(qorgparam("EXETYPE"), "dbg");
        qorgetarg();
    });
    EXPECT_NE(Slurp(err_).find("prog=>qorparam: commandline argument too large\n"), std::string::npos);
}

// Recognised arguments whose joined text would pass 4088 characters are
// dropped whole: not recorded, not joined, not left to the program.
TEST_F(ParamArgs, AnArgumentThatDoesNotFitTheJoinedTextIsDropped) {
    // Each of the three long arguments has 1995 characters, 1996 with its blank. Two make 3992, a
    // third would make 5988 and pass 4088, while "exe=dbg " brings the text to just 4000 and fits.
    const std::string name = "name=" + std::string(1990, 'n');
    const std::string db = "dbhost=" + std::string(1988, 'd');
    const std::string ms = "mshost=" + std::string(1988, 'm');
    InChild(err_, [&] {
        Start({name, db, ms, "exe=dbg"});
        char *v = nullptr;
        EXPECT_EQ(Arg_Present("QORSYSTEMNAME", &v), 1);
        EXPECT_EQ(Arg_Present("QORDBHOST", &v), 1);
        EXPECT_EQ(Arg_Present("QORMSHOST", &v), 0) << "reported as dropped";
        EXPECT_EQ(Arg_Present("EXETYPE", &v), 1) << "a short one still fits";
        int argc = 0;
        // The count can be asked for without the vector. It is 1, the program name, so the dropped
        // argument is not handed back either.
        qorargrem(&argc, nullptr);
        EXPECT_EQ(argc, 1);
        EXPECT_STREQ(qorgparam("QORARGV"), (name + " " + db + " exe=dbg ").c_str());
        EXPECT_STREQ(qorgparam("QORARGC"), "3");
        // The parameter may be absent or have a value from elsewhere, so the check is just that
        // the dropped text did not reach it. The pointer is streamed on failure, when it cannot be
        // null.
        const char *msHost = qorgparam("QORMSHOST");
        EXPECT_TRUE(msHost == nullptr || std::string(msHost).find("mmm") == std::string::npos) << msHost;
    });
    EXPECT_NE(Slurp(err_).find("prog=>qorparam: too much commandline arguments.\n"), std::string::npos);
}

TEST_F(ParamArgs, HostFacts) {
    InChild(err_, [&] {
        Start({});
        char host[256] = "";
        ASSERT_EQ(gethostname(host, sizeof host), 0);
        // strcspn gives the length up to the first dot, or the whole length when there is none, so
        // both forms of host name yield the short one.
        std::string shortname(host, std::strcspn(host, "."));
        EXPECT_EQ(qorgparam("QORLOCALHOST"), shortname);
        std::string fqdn = qorgparam("QORFQDN");
        // With an empty domain the full name must equal the short name, without a trailing dot.
        EXPECT_EQ(qorgparam("QORLOCALHOSTFULL"), fqdn.empty() ? shortname : shortname + "." + fqdn);
        EXPECT_EQ(std::string(processor_count_text), std::to_string(sysconf(_SC_NPROCESSORS_CONF)));
        struct sysinfo info;
        ASSERT_EQ(sysinfo(&info), 0);
        // The cast makes the multiplication 64 bits wide before the unit is applied. Shifting by
        // 20 turns bytes into whole megabytes, rounded down.
        EXPECT_EQ(std::string(memory_mb_text),
                  std::to_string((static_cast<unsigned long long>(info.totalram) * info.mem_unit) >> 20));
    });
}

TEST_F(ParamArgs, ProcessorList) {
    struct Case {
        const char *text;
        const char *count;
    } cases[] = {
        {"processor\t: 0\nvendor\t: x\nprocessor\t: 1\n", "2"},
        {"processor\t: 0\nprocessor\t: 7\nprocessor\t: 3\n", "4"}, // the last line wins
        {"processor\t: 5", "1"},                                   // one character after ": "
        {"processor:5\n", "1"},
        {"model\t: 9\n", "1"},
    };
    InChild(err_, [&] {
        for (const Case &c : cases) {
            // The text is set back to "1" each round because a file without a usable processor
            // line leaves it alone. Otherwise the "4" of the second case, last number 3 plus one,
            // would show up in the third.
            std::snprintf(processor_count_text, sizeof processor_count_text, "1");
            Write(dir_ + "/cpuinfo", c.text);
            read_processor_list((dir_ + "/cpuinfo").c_str());
            EXPECT_STREQ(processor_count_text, c.count) << c.text;
        }
        // A file that cannot be opened also leaves the earlier text in place.
        read_processor_list((dir_ + "/none").c_str());
        EXPECT_STREQ(processor_count_text, "1");
    });
}

TEST_F(ParamArgs, AlternativePaths) {
    Write(dir_ + "/alt.pfl", "from/default = d\n");
    Write(dir_ + "/alt_profile", "QORSYSTEMNAME = S\nfrom/profile = p\n");
    InChild(err_, [&] {
        // No file is written at this path. The values come from the two alternative files, yet the
        // path named on the command line is still the one reported as in effect.
        std::string named = "pf=" + dir_ + "/named";
        std::vector<char *> argv = {const_cast<char *>("prog"), named.data(), nullptr};
        qorargv2(2, argv.data(), (dir_ + "/alt.pfl").c_str(), (dir_ + "/alt_profile").c_str());
        EXPECT_STREQ(qorgparam("from/default"), "d");
        EXPECT_STREQ(qorgparam("from/profile"), "p");
        EXPECT_EQ(qorgparam("__QORPROFILE_DEFAULT"), dir_ + "/alt.pfl");
        EXPECT_EQ(qorgparam("QORPROFILE_IN_EFFECT"), dir_ + "/named");
    });
}

TEST_F(ParamArgs, GuessedInstanceProfile) {
    Write(dir_ + "/ABC_D00_h", "");
    Write(dir_ + "/START_E00_h", "");
    ASSERT_EQ(mkdir((dir_ + "/XYZ_F00_h").c_str(), 0755), 0);
    struct Case {
        std::string arg;
        const char *expect; // NULL: no guess
    } cases[] = {
        {"pf=" + dir_ + "/START_D00_h", "ABC_D00_h"},
        {"pf=" + dir_ + "/START_E00_h", nullptr}, // the start profile exists
        {"pf=" + dir_ + "/START_F00_h", nullptr}, // only a directory matches
        {"pf=" + dir_ + "/START_G00_h", nullptr}, // nothing matches
        {"pf=" + dir_ + "/BEGIN_D00_h", nullptr},
        {"profile=" + dir_ + "/START_D00_h", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv = {const_cast<char *>("prog"), const_cast<char *>(c.arg.c_str()), nullptr};
        // The caller owns the returned text and frees it; a null result can go to free as well.
        char *guess = qorargv_guessprofile(2, argv.data());
        if (c.expect)
            EXPECT_EQ(guess ? std::string(guess) : "NULL", "pf=" + dir_ + "/" + c.expect);
        else
            EXPECT_EQ(guess, nullptr) << c.arg;
        std::free(guess);
    }
    std::vector<char *> argv = {const_cast<char *>("prog"), nullptr};
    EXPECT_EQ(qorargv_guessprofile(1, argv.data()), nullptr);
    InChild(err_, [&] {
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // A name without a directory is searched for in the current one, and the result then
        // carries "./".
        std::vector<char *> rel = {const_cast<char *>("prog"), const_cast<char *>("pf=START_D00_h"), nullptr};
        char *guess = qorargv_guessprofile(2, rel.data());
        EXPECT_STREQ(guess, "pf=./ABC_D00_h");
        std::free(guess);
    });
}

TEST_F(ParamArgs, MergedStartProfileFollowsNoPlantedLink) {
    // The last line has no line end and the start profile opens with a byte order mark. Plain
    // joining would run "I = i" into the next line, so the merge has to separate the two and drop
    // the mark.
    Write(dir_ + "/ABC_D00_h", "QORSYSTEMNAME = S\nA = instance\nI = i");
    Write(dir_ + "/START_D00_h", "\xEF\xBB\xBF"
                                 "A = start\nS = s\n");
    Write(dir_ + "/victim", "unmodified");
    InChild(err_, [&] {
        // Links planted at the names this process would try first.
        std::vector<std::string> planted;
        // Links are planted for the current second and the two after it, as the clock may move on
        // before the merge picks its name.
        for (long t = std::time(nullptr); t <= std::time(nullptr) + 2; ++t) {
            std::string name = "/tmp/" + std::to_string(getpid()) + "_" + std::to_string(t) + "_0.pfl";
            ASSERT_EQ(symlink((dir_ + "/victim").c_str(), name.c_str()), 0);
            planted.push_back(name);
        }
        std::string start = "pf=" + dir_ + "/START_D00_h";
        std::vector<char *> argv = {const_cast<char *>("prog"), start.data(), nullptr};
        qorargv_mergeprofiles(2, argv.data());
        // A is set in both profiles, and the start profile wins over the instance profile.
        EXPECT_STREQ(qorgparam("A"), "start");
        EXPECT_STREQ(qorgparam("I"), "i");
        EXPECT_STREQ(qorgparam("S"), "s");
        // The planted links must go before the search for leftovers, which would otherwise find
        // them and take them for files of the merge.
        for (const std::string &p : planted)
            unlink(p.c_str());
        std::string leftover = "/tmp/" + std::to_string(getpid()) + "_";
        for (long t = std::time(nullptr) - 5; t <= std::time(nullptr); ++t)
            for (int k = 0; k < 10; ++k)
                EXPECT_NE(access((leftover + std::to_string(t) + "_" + std::to_string(k) + ".pfl").c_str(), F_OK), 0);
    });
    // A write through one of the links would have changed this file, so its text shows that the
    // merge went to another name.
    EXPECT_EQ(Slurp(dir_ + "/victim"), "unmodified");
}

TEST_F(ParamArgs, MergeWithoutInstanceProfileReadsTheNamedOne) {
    Write(dir_ + "/START_D00_h", "QORSYSTEMNAME = S\nA = start\n");
    InChild(err_, [&] {
        std::string start = "pf=" + dir_ + "/START_D00_h";
        std::vector<char *> argv = {const_cast<char *>("prog"), start.data(), nullptr};
        // No other file has the "_D00_h" ending, so there is nothing to merge and the named
        // profile is read alone.
        qorargv_mergeprofiles(2, argv.data());
        EXPECT_TRUE(is_qorparam_initialized());
        EXPECT_STREQ(qorgparam("A"), "start");
    });
}

} // namespace
