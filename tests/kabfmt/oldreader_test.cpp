// The old-format reader through its C interface: listing, test and
// extraction of archives from the test writer, with streams from zlib (LZH
// layout), our LZH compressor and our LZC encoder, -K archives, broken and
// hostile archives.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cs/cslib.h"
#include "kabfmt/old/oldkab.h"
#include "kabfmt/old/oldreader.h"
#include "kabfmt/oldfixture.h"
#include "support/scratch.h"

namespace {

using oldfixture::Dir;
using oldfixture::File;
using testsupport::ScratchDir;

struct Outcome {
    int ok = 0;
    int code = -1;
    std::string text;
    std::string out;
};

Outcome Finish(int ok, int code, char *text) {
    Outcome run;
    run.ok = ok;
    run.code = code;
    run.text = text ? text : "";
    std::free(text);
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

// iaxxkabl_KAB over "qorkab" and the arguments.
Outcome Kab(std::vector<std::string> args) {
    args.insert(args.begin(), "qorkab");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    int code = -1;
    char *text = nullptr;
    testing::internal::CaptureStdout();
    const int ok = iaxxkabl_KAB(static_cast<int>(argv.size()), argv.data(), &code, &text);
    return Finish(ok, code, text);
}

// A whole stream of our compressor (option: LZH or LZC).
std::string CsStream(const std::string &data, CsOption option) {
    std::string stream;
    std::string out(65536, '\0');
    auto in = reinterpret_cast<const unsigned char *>(data.data());
    int consumed = 0;
    int opt = option | CS_OPT_NEW_STREAM;
    for (;;) {
        int read = 0;
        int written = 0;
        const int rc =
            _CsCompr(static_cast<int>(data.size()), in + consumed, static_cast<int>(data.size()) - consumed,
                     reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(out.size()), opt, &read, &written);
        opt = option & ~CS_OPT_NEW_STREAM;
        if (rc < 0)
            throw std::runtime_error("compression failed");
        consumed += read;
        stream.append(out, 0, static_cast<std::size_t>(written));
        if (rc == CS_RC_END_OF_STREAM)
            return stream;
    }
}

std::string Text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i) + " of the old archive\n";
    return text.substr(0, size);
}

// Bytes that no compressor shrinks (a fixed sequence, the same every run).
std::string Noise(std::size_t size) {
    std::string noise(size, '\0');
    uint32_t x = 2463534242u;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return noise;
}

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

time_t TimeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OldReader, ListsWithVerboseOnly) {
    ScratchDir dir;
    oldfixture::Entry setuid = File("tools/run", Text(50), 04751);
    dir.Write("old.kab", oldfixture::Build({Dir("tools"), File("a.txt", Text(120)), setuid}));
    const std::string archive = dir / "old.kab";
    const Outcome quiet = Kab({"-tf", archive});
    EXPECT_EQ(quiet.ok, 1) << quiet.text;
    EXPECT_EQ(quiet.out, "");
    const Outcome verbose = Kab({"-tvf", archive});
    EXPECT_EQ(verbose.ok, 1) << verbose.text;
    EXPECT_EQ(verbose.out, "drwxr-xr-x          0  Dec 08 14:05   tools\n"
                           "-rw-r--r--        120  Dec 08 14:05   a.txt\n"
                           "-rwsr-x--x         50  Dec 08 14:05   tools/run\n");
}

// Every stream kind the reader meets: zlib's deflate in the LZH layout, our
// LZH compressor, our LZC encoder, an empty file; modes and times applied.
TEST(OldReader, ExtractsEveryStreamKind) {
    ScratchDir dir;
    const std::string text = Text(100000);
    oldfixture::Entry ours = File("d/ours.txt", text, 0600);
    ours.stored = CsStream(text, CS_OPT_LZH);
    oldfixture::Entry lzc = File("d/lzc.bin", Noise(30000), 0640);
    lzc.stored = CsStream(lzc.data, CS_OPT_LZC);
    oldfixture::Entry empty = File("d/empty", "");
    empty.time = 1000000000;
    dir.Write("old.kab", oldfixture::Build({Dir("d", 0750), File("d/zlib.txt", text), ours, lzc, empty}));
    const Outcome run = Kab({"-xvf", dir / "old.kab", "-R", dir / "out"});
    ASSERT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(run.out, "processing archive " + (dir / "old.kab") + "...\n" +
                           "x d\nx d/zlib.txt\nx d/ours.txt\nx d/lzc.bin\nx d/empty\n");
    EXPECT_EQ(dir.Read("out/d/zlib.txt"), text);
    EXPECT_EQ(dir.Read("out/d/ours.txt"), text);
    EXPECT_EQ(dir.Read("out/d/lzc.bin"), lzc.data);
    EXPECT_EQ(dir.Read("out/d/empty"), "");
    EXPECT_EQ(ModeOf(dir / "out/d"), 0750u);
    EXPECT_EQ(ModeOf(dir / "out/d/ours.txt"), 0600u);
    EXPECT_EQ(ModeOf(dir / "out/d/lzc.bin"), 0640u);
    EXPECT_EQ(TimeOf(dir / "out/d"), oldfixture::kTime) << "set after the files were written";
    EXPECT_EQ(TimeOf(dir / "out/d/zlib.txt"), oldfixture::kTime);
    EXPECT_EQ(TimeOf(dir / "out/d/empty"), 1000000000);
}

// -K archives: within pieces of 8192 bytes from position 8 every byte at a
// multiple of 10 after the piece's first position is complemented; 8200
// starts a piece and is left alone, 8210 is not.
TEST(OldReader, UndoesTheProtection) {
    ScratchDir dir;
    oldfixture::Entry big = File("big.bin", Noise(40000));
    big.stored = CsStream(big.data, CS_OPT_LZC);
    ASSERT_GT(big.stored->size(), 8210u);
    const std::vector<oldfixture::Entry> entries = {File("a.txt", Text(5000)), big};
    const std::string plain = oldfixture::Build(entries);
    const std::string guarded = oldfixture::Build(entries, true);
    const std::size_t start = plain.size() - big.stored->size();
    EXPECT_EQ(guarded[start + 10], static_cast<char>(~plain[start + 10]));
    EXPECT_EQ(guarded[start + 8200], plain[start + 8200]);
    EXPECT_EQ(guarded[start + 8210], static_cast<char>(~plain[start + 8210]));
    dir.Write("old.kab", guarded);
    const Outcome run = Kab({"-xf", dir / "old.kab", "-K", "anything", "-R", dir / "out"});
    ASSERT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(dir.Read("out/big.bin"), big.data);
    EXPECT_EQ(dir.Read("out/a.txt"), Text(5000));
    const Outcome unguarded = Kab({"-df", dir / "old.kab"});
    EXPECT_EQ(unguarded.ok, 0) << "without -K the streams do not decode";
}

TEST(OldReader, BrokenArchives) {
    const std::string text = Text(3000);
    const std::string stream = oldfixture::LzhStream(text);
    oldfixture::Entry lies = File("a.txt", text);
    lies.size = 10;
    lies.stored = "";
    oldfixture::Entry badCrc = File("a.txt", text);
    badCrc.crc = 12345;
    oldfixture::Entry damaged = File("a.txt", text);
    damaged.stored = stream.substr(0, 8) + std::string(stream.size() - 8, '\xff');
    // The stream is cut, but the next entry's bytes follow: the decoder
    // must not read into them, nor wait for more.
    oldfixture::Entry cut = File("a.txt", text);
    cut.stored = stream.substr(0, stream.size() / 2);
    oldfixture::Entry wrongSize = File("a.txt", text);
    wrongSize.size = text.size() - 1;
    const std::string cutArchive = oldfixture::Build({File("a.txt", text)});
    const struct {
        std::string archive;
        int code;
        std::string text;
    } cases[] = {
        {oldfixture::Build({lies}), 12, "format error in header"},
        {oldfixture::Build({badCrc}), 14, "checksum error a.txt"},
        {oldfixture::Build({damaged}), 13, "can't decompress "},
        {oldfixture::Build({cut, File("b.txt", text)}), 13, "can't decompress "},
        {oldfixture::Build({wrongSize}), 13, "can't decompress "},
        {cutArchive.substr(0, cutArchive.size() - 20), 37,
         "Archive seems to be corrupt (more bytes requested for decompress than are left in the archive); "
         "archive is "},
        {"F a.txt 644 x\n", 12, "format error in header"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        dir.Write("old.kab", c.archive);
        const Outcome run = Kab({"-df", dir / "old.kab"});
        EXPECT_EQ(run.ok, 0);
        EXPECT_EQ(run.code, c.code) << c.text;
        const std::string archivePath = c.text.back() == ' ' ? dir / "old.kab" : "";
        EXPECT_EQ(run.text, c.text + archivePath);
    }
}

TEST(OldReader, NamesWithBlanksNeedAllFiveNumbers) {
    ScratchDir dir;
    oldfixture::Entry spaced = File("my file.txt", Text(200));
    dir.Write("good.kab", oldfixture::Build({spaced}));
    Outcome run = Kab({"-tvf", dir / "good.kab"});
    EXPECT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(run.out, "-rw-r--r--        200  Dec 08 14:05   my file.txt\n");
    spaced.withCrc = false;
    dir.Write("bad.kab", oldfixture::Build({spaced}));
    run = Kab({"-tf", dir / "bad.kab"});
    EXPECT_EQ(run.code, 12);
    // Six fields without blanks: no CRC, nothing compared.
    oldfixture::Entry six = File("a.txt", Text(200));
    six.withCrc = false;
    six.data = Text(200);
    dir.Write("six.kab", oldfixture::Build({six}));
    run = Kab({"-df", dir / "six.kab"});
    EXPECT_EQ(run.ok, 1) << run.text;
}

// A failed entry leaves no partial file, and an existing file of its name
// keeps its content.
TEST(OldReader, FailureLeavesNoPartialFile) {
    ScratchDir dir;
    oldfixture::Entry badCrc = File("a.txt", Text(3000));
    badCrc.crc = 1;
    dir.Write("old.kab", oldfixture::Build({File("first.txt", "first\n"), badCrc}));
    dir.Write("out/a.txt", "unmodified");
    const Outcome run = Kab({"-xf", dir / "old.kab", "-R", dir / "out"});
    EXPECT_EQ(run.code, 14);
    EXPECT_EQ(dir.Read("out/a.txt"), "unmodified");
    EXPECT_EQ(dir.Read("out/first.txt"), "first\n");
    EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"a.txt", "first.txt"})) << "no temporary file";
}

// Absolute names and ".." stay inside the target, and nothing is written
// through a symbolic link below it; the victim outside is unchanged.
TEST(OldReader, HostileNamesStayInsideTheTarget) {
    ScratchDir dir;
    dir.Write("victim/file", "unmodified");
    const mode_t victimMode = ModeOf(dir / "victim");
    dir.Write("out/keep", "");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out/lnk").c_str()), 0);
    const std::string abs = dir / "victim/file";
    dir.Write("names.kab", oldfixture::Build({File(abs, "abs\n"), File("../../x", "up\n")}));
    Outcome run = Kab({"-xf", dir / "names.kab", "-R", dir / "out"});
    ASSERT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(dir.Read("out" + abs), "abs\n");
    EXPECT_EQ(dir.Read("out/x"), "up\n");
    dir.Write("link.kab", oldfixture::Build({File("lnk/file", "through the link\n")}));
    run = Kab({"-xf", dir / "link.kab", "-R", dir / "out"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.text, "can't create directory " + (dir / "out/lnk") + "\nToo many levels of symbolic links");
    dir.Write("dirlink.kab", oldfixture::Build({Dir("lnk", 0777)}));
    run = Kab({"-xf", dir / "dirlink.kab", "-R", dir / "out"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(dir.Read("victim/file"), "unmodified");
    EXPECT_EQ(ModeOf(dir / "victim"), victimMode);
}

TEST(OldReader, NoPathValidationTakesTheJoinedName) {
    ScratchDir dir;
    dir.Write("old.kab", oldfixture::Build({File("../beside.txt", "beside\n")}));
    const Outcome run = Kab({"-xf", dir / "old.kab", "-R", dir / "out/sub", "-xnopvalid"});
    ASSERT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(dir.Read("out/beside.txt"), "beside\n");
}

TEST(OldReader, NamedEntriesAreSelectedBelowTheTarget) {
    ScratchDir dir;
    dir.Write("old.kab", oldfixture::Build({Dir("d"), File("d/a", "a\n"), File("dx", "dx\n"), File("e", "e\n")}));
    const Outcome run = Kab({"-xvf", dir / "old.kab", "-R", dir / "out", "d"});
    ASSERT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(run.out, "processing archive " + (dir / "old.kab") + "...\nx d\nx d/a\n");
    EXPECT_FALSE(dir.Exists("out/dx"));
}

TEST(OldReader, PatternsAndEntryPoints) {
    ScratchDir dir;
    dir.Write("old1.kab", oldfixture::Build({File("one.txt", "1\n")}));
    dir.Write("old2.KAB", oldfixture::Build({File("two.txt", "2\n")}));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Outcome run = Kab({"-xvf", "old*.kab"});
    EXPECT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(run.out, "processing archive old1.kab...\nx one.txt\n");
    run = Kab({"-xgf", "OLD*.kab", "-R", "out"});
    EXPECT_EQ(run.ok, 1) << run.text;
    EXPECT_TRUE(dir.Exists("out/one.txt") && dir.Exists("out/two.txt")) << "case ignored";
    run = Kab({"-xf", "none*.kab"});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.text, "No such file or directory none*.kab");
    // The "." and ".." that a wildcard matches are passed over, as the
    // program passes over them; a name given as "." is read as it stands.
    run = Kab({"-xf", ".*"});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.text, "No such file or directory .*");
    run = Kab({"-xf", "."});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.text, "Is a directory .");
    ASSERT_EQ(chdir(cwd), 0);

    int code = -1;
    char *text = nullptr;
    uint64_t total = 0;
    EXPECT_EQ(iaxxkabl_UncomprArchiveBytes((dir / "old1.kab").c_str(), &total, &code, &text), 1);
    EXPECT_EQ(total, 2u);
    testing::internal::CaptureStdout();
    std::vector<std::string> seen;
    auto record = [](void *arg, KABextractCallbackData data) {
        static_cast<std::vector<std::string> *>(arg)->push_back(data.outputPath);
        return 0;
    };
    std::string args[] = {"qorkab", "-xf", dir / "old2.KAB", "-R", dir / "cb"};
    char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data()};
    run = Finish(iaxxkabl_KAB_Callback(5, argv, record, &seen, &code, &text), code, text);
    EXPECT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(seen, std::vector<std::string>{dir / "cb/two.txt"});
}

// A pattern's matches run in the order of their bytes; one that opens no
// regular file (a directory, a FIFO) is reported and passed over, the
// others run, and the call fails with the refusal; a match that fails
// otherwise still stops the runs.
TEST(OldReader, PatternMatchesRunInByteOrderPassingOverNoArchiveFiles) {
    ScratchDir dir;
    dir.Write("a.kab", oldfixture::Build({File("a.txt", "a\n")}));
    dir.Write("B.kab", oldfixture::Build({File("B.txt", "B\n")}));
    dir.Write("b.kab", "no archive\n");
    dir.Write("c.kab", oldfixture::Build({File("c.txt", "c\n")}));
    ASSERT_EQ(mkdir((dir / "a1.kab").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "a2.kab").c_str(), 0644), 0);
    const struct {
        const char *pattern;
        std::string out;
        int code; // 0: the call succeeds
        std::string text;
    } rows[] = {
        {"?.kab",
         "processing archive B.kab...\nx B.txt\nprocessing archive a.kab...\nx a.txt\n"
         "processing archive b.kab...\n",
         12, "format error in header"},
        {"a*.kab", "processing archive a.kab...\nx a.txt\nprocessing archive a1.kab...\nprocessing archive a2.kab...\n",
         6, "QORKAB: error opening a2.kab (error 6). Illegal seek"},
        {"?1.kab", "processing archive a1.kab...\n", 6, "QORKAB: error opening a1.kab (error 6). Is a directory"},
        // Rows that must still run whole.
        {"*c.kab", "processing archive c.kab...\nx c.txt\n", 0, ""},
        {"B*", "processing archive B.kab...\nx B.txt\n", 0, ""},
        {"a.kab", "processing archive a.kab...\nx a.txt\n", 0, ""},
    };
    // The texts without the scratch directory's path.
    const auto relative = [&dir](std::string text) {
        for (std::string::size_type at; (at = text.find(dir.path() + "/")) != std::string::npos;)
            text.erase(at, dir.path().size() + 1);
        return text;
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.pattern);
        const Outcome run = Kab({"-xvf", dir / row.pattern, "-R", dir / "out"});
        EXPECT_EQ(relative(run.out), row.out);
        EXPECT_EQ(run.ok, row.code == 0 ? 1 : 0);
        if (row.code != 0) {
            EXPECT_EQ(run.code, row.code);
        }
        EXPECT_EQ(relative(run.text), row.text);
    }
}

TEST(OldReader, FreeSpaceReport) {
    ScratchDir dir;
    dir.Write("old.kab", oldfixture::Build({File("a.txt", Text(5000)), File("sub/b.txt", Text(3000))}));
    const Outcome run = Kab({"-tsf", dir / "old.kab"});
    EXPECT_EQ(run.ok, 1) << run.text;
    EXPECT_EQ(run.out, "The extraction requires the following free space:\n    7 KBytes on .\n");
    const Outcome extract = Kab({"-xsf", dir / "old.kab", "-R", dir / "out"});
    EXPECT_EQ(extract.ok, 1) << extract.text;
}

// A failure raised inside the reader's helpers (here the free-space check
// meets a location deeper than its climb, which no file system knows) is the
// C function's result, not an exception through C code.
TEST(OldReader, HelperExceptionsBecomeTheResult) {
    ScratchDir dir;
    std::string deep;
    for (int level = 0; level < 120; ++level)
        deep += "d/";
    dir.Write("old.kab", oldfixture::Build({File(deep + "f.txt", Text(100))}));
    const std::vector<std::string> runs[] = {{"-xsf", dir / "old.kab", "-R", dir / "out"}, {"-tsf", dir / "old.kab"}};
    for (const std::vector<std::string> &args : runs) {
        SCOPED_TRACE(args[0]);
        const Outcome run = Kab(args);
        EXPECT_EQ(run.ok, 0);
        EXPECT_EQ(run.code, 100);
        EXPECT_EQ(run.text.rfind("QORKAB: statvfs returned error for ", 0), 0u) << run.text;
    }
}

// What the default archive name opens after the reader's first open.
enum class Swap { Fifo, Directory, Socket, Removed, Unreadable };

// Puts `swap` in the place of "DEFAULT.ZUL" in the working directory.
void SwapDefaultName(Swap swap) {
    if (swap == Swap::Unreadable) {
        EXPECT_EQ(chmod("DEFAULT.ZUL", 0), 0);
        return;
    }
    EXPECT_EQ(std::rename("DEFAULT.ZUL", "moved.kab"), 0);
    if (swap == Swap::Fifo) {
        EXPECT_EQ(mkfifo("DEFAULT.ZUL", 0600), 0);
    } else if (swap == Swap::Directory) {
        EXPECT_EQ(mkdir("DEFAULT.ZUL", 0700), 0);
    } else if (swap == Swap::Socket) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "DEFAULT.ZUL");
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        close(fd);
    }
}

// How the archive of a run is named.
enum class Named { Default, Typed, Matched };

// The default archive name that opens no archive when the reader opens it
// again (here before the first entry's data), whatever stands there now or
// made the open fail, is refused as the newer readers refuse it: error 6
// and the system's reason; so is a name a pattern matched where it opens
// no regular file.  A name given with -f is refused as before.
TEST(OldReader, ANameNobodyTypedThatOpensNoRegularFileIsRefused) {
    struct Row {
        const char *why;
        Swap swap;
        Named named;
        int code;
        const char *text;
    };
    const Row rows[] = {
        {"FIFO", Swap::Fifo, Named::Default, 6, "QORKAB: error opening DEFAULT.ZUL (error 6). Illegal seek"},
        {"directory", Swap::Directory, Named::Default, 6,
         "QORKAB: error opening DEFAULT.ZUL (error 6). Is a directory"},
        {"socket", Swap::Socket, Named::Default, 6,
         "QORKAB: error opening DEFAULT.ZUL (error 6). No such device or address"},
        {"removed", Swap::Removed, Named::Default, 6,
         "QORKAB: error opening DEFAULT.ZUL (error 6). No such file or directory"},
        {"unreadable", Swap::Unreadable, Named::Default, 6,
         "QORKAB: error opening DEFAULT.ZUL (error 6). Permission denied"},
        {"FIFO, matched", Swap::Fifo, Named::Matched, 6, "QORKAB: error opening DEFAULT.ZUL (error 6). Illegal seek"},
        {"directory, matched", Swap::Directory, Named::Matched, 6,
         "QORKAB: error opening DEFAULT.ZUL (error 6). Is a directory"},
        {"socket, matched", Swap::Socket, Named::Matched, 6,
         "QORKAB: error opening DEFAULT.ZUL (error 6). No such device or address"},
        {"FIFO, -f", Swap::Fifo, Named::Typed, 4, "Invalid argument DEFAULT.ZUL"},
        {"socket, -f", Swap::Socket, Named::Typed, 4, "No such device or address DEFAULT.ZUL"},
        {"removed, -f", Swap::Removed, Named::Typed, 4, "No such file or directory DEFAULT.ZUL"},
        {"removed, matched", Swap::Removed, Named::Matched, 4, "No such file or directory DEFAULT.ZUL"},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // Root reads a file whatever its mode.
        if (row.swap == Swap::Unreadable && geteuid() == 0)
            continue;
        ScratchDir dir;
        dir.Write("DEFAULT.ZUL", oldfixture::Build({File("a.txt", "a\n")}));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        auto swap = [](void *arg, KABextractCallbackData) {
            SwapDefaultName(*static_cast<const Swap *>(arg));
            return 0;
        };
        std::vector<std::string> args = {"qorkab", "-x", "-R", "out"};
        if (row.named != Named::Default)
            args.insert(args.end(), {"-f", row.named == Named::Typed ? "DEFAULT.ZUL" : "DEFAULT.Z*"});
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        Swap what = row.swap;
        int code = -1;
        char *text = nullptr;
        testing::internal::CaptureStdout();
        const int ok = row.named == Named::Matched ? iaxxkabl_KAB_Callback(static_cast<int>(argv.size()), argv.data(),
                                                                           swap, &what, &code, &text)
                                                   : iaxxkabl_KAB_Callback2(static_cast<int>(argv.size()), argv.data(),
                                                                            swap, &what, "DEFAULT.ZUL", &code, &text);
        const Outcome run = Finish(ok, code, text);
        ASSERT_EQ(chdir(cwd), 0);
        EXPECT_EQ(run.ok, 0);
        EXPECT_EQ(run.code, row.code);
        EXPECT_EQ(run.text, row.text);
        EXPECT_FALSE(dir.Exists("out/a.txt"));
    }
}

} // namespace
