// File-system utilities against a scratch directory: scans, file kinds,
// directories, modes and times, free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "kabfmt/cutils.h"
#include "kabfmt/except.h"
#include "support/scratch.h"

using testsupport::ScratchDir;

namespace {

// Runs a test inside the scratch directory, so relative patterns resolve there.
class InScratch : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[kPathBufferSize];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_oldCwd = cwd;
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(m_oldCwd.c_str()), 0); }

    ScratchDir m_dir;
    std::string m_oldCwd;
};

// What GetFileInformation writes, and the call that writes it.
struct FileInformation {
    uint32_t mode = 0;
    int64_t size = 0;
    uint32_t high = 0;
    int64_t mtime = 0;
    uint32_t spare = 0;
    uint32_t reserved = 0;
    bool Get(const strFileData *data, const std::string &name, bool follow, ExaminedFile *examined = nullptr) {
        return CUtils::GetFileInformation(data, name, mode, size, high, mtime, spare, reserved, follow, examined);
    }
};

// Every name a scan of `path` yields, with the directory the record holds.
std::set<std::string> ScanAll(const std::string &path, std::string *directory = nullptr) {
    std::set<std::string> names;
    strFileData data;
    FindHandle handle = CUtils::FileFindFirst(path, data);
    if (handle == nullptr)
        return names;
    do {
        names.insert(data.name);
    } while (CUtils::FileFindNext(handle, data));
    EXPECT_EQ(CUtils::LastError(), CUtils::kNoMoreFiles);
    if (directory != nullptr)
        *directory = data.directory;
    EXPECT_TRUE(CUtils::FileFindClose(handle));
    return names;
}

TEST_F(InScratch, ScanSelectsByPatternInTheNamedDirectory) {
    m_dir.Write("src/a.c", "");
    m_dir.Write("src/b.c", "");
    m_dir.Write("src/b.h", "");
    m_dir.Write("a.c", "");

    std::string directory;
    EXPECT_EQ(ScanAll("src/*.c", &directory), (std::set<std::string>{"a.c", "b.c"}));
    EXPECT_EQ(directory, "src/");
}

TEST_F(InScratch, ScanOfANameWithoutSlashLooksInTheCurrentDirectory) {
    m_dir.Write("file.txt", "");
    m_dir.Write("file.txt2", "");
    std::string directory;
    EXPECT_EQ(ScanAll("file.txt", &directory), (std::set<std::string>{"file.txt"}));
    EXPECT_EQ(directory, "./");
}

TEST_F(InScratch, DotAndStarListEverythingIncludingDotEntries) {
    m_dir.Write(".hidden", "");
    m_dir.Write("x", "");
    const std::set<std::string> all{".", "..", ".hidden", "x"};
    EXPECT_EQ(ScanAll("."), all);
    EXPECT_EQ(ScanAll("*"), all);
}

TEST(FileFind, AbsoluteNameScansTheRoot) {
    std::string directory;
    EXPECT_EQ(ScanAll("/etc", &directory), (std::set<std::string>{"etc"}));
    EXPECT_EQ(directory, "/");
}

TEST(FileFind, NoMatchOrNoDirectoryGivesNoHandle) {
    ScratchDir dir;
    strFileData data;
    EXPECT_EQ(CUtils::FileFindFirst(dir / "none*", data), nullptr);
    EXPECT_EQ(CUtils::FileFindFirst(dir / "missing/x", data), nullptr);
}

TEST(FileFind, RecordsTheKindOfEachEntry) {
    ScratchDir dir;
    dir.Write("f", "data");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("f", (dir / "l").c_str()), 0);

    struct KindCase {
        const char *name;
        int kind;
    };
    for (const KindCase c : {KindCase{"f", CUtils::kKindRegular}, KindCase{"d", CUtils::kKindDirectory},
                             KindCase{"l", CUtils::kKindLink}}) {
        strFileData data;
        FindHandle handle = CUtils::FileFindFirst(dir / c.name, data);
        ASSERT_NE(handle, nullptr) << c.name;
        EXPECT_EQ(CUtils::DetermineFlType(data), c.kind) << c.name;
        CUtils::FileFindClose(handle);
    }
}

TEST(FileFind, PathLongerThanTheLimitRaisesNameTooLong) {
    ScratchDir dir;
    dir.Write("a1", "");
    dir.Write("a2", "");
    strFileData data;
    FindHandle handle = CUtils::FileFindFirst(dir / "a*", data);
    ASSERT_NE(handle, nullptr);
    // Redundant slashes name the same directory but make the path too long.
    data.directory += std::string(kMaxPathLen, '/');
    try {
        CUtils::FileFindNext(handle, data);
        ADD_FAILURE() << "no exception";
    } catch (const CExcept &e) {
        EXPECT_EQ(e.GetCode(), 100);
        EXPECT_EQ(e.GetMsg().rfind("QORKAB: name too long " + data.directory, 0), 0u);
    }
    CUtils::FileFindClose(handle);
}

// The matches that vanish after the directory was read (removed by the
// visit of the first one, read from the scan's buffer afterwards) are
// passed over: the scan raises nothing, stores no status and goes on to
// the last match, which is still there.
TEST(FileFind, EachPassesOverNamesGoneAndStoresNoStatus) {
    ScratchDir dir;
    for (const char *name : {"f1", "f2", "f3", "f4", "f5"})
        dir.Write(name, "");
    const std::vector<std::string> order = dir.NamesInReadOrder(".");
    ASSERT_EQ(order.size(), 5u);
    static int stored;
    stored = 0;
    const ExitStatusSink former = InstallExitStatusSink([](int code) { stored = code; });
    std::vector<std::string> visited;
    CUtils::FileFindEach(dir / "f*", [&](const strFileData &data) {
        visited.emplace_back(data.name);
        if (visited.size() == 1)
            for (std::size_t i = 1; i + 1 < order.size(); ++i)
                unlink((dir / order[i]).c_str());
    });
    InstallExitStatusSink(former);
    EXPECT_EQ(visited, (std::vector<std::string>{order.front(), order.back()}));
    EXPECT_EQ(stored, 0);
}

// The matches that vanish after the directory was read (removed once the
// first match is taken, read from the scan's buffer afterwards): a scan
// for names passes over them to the last match and ends as a scan ends;
// the walk's scan yields each of them by its name as a name that names
// nothing, which is not looked at again (a file made under the name since
// is not taken for it), and goes on to the last match.
TEST(FileFind, AMatchGoneIsNoMatchForNamesAndNoNameForTheWalk) {
    for (const ScanPurpose purpose : {ScanPurpose::kNames, ScanPurpose::kWalk}) {
        SCOPED_TRACE(purpose == ScanPurpose::kNames ? "names" : "walk");
        ScratchDir dir;
        for (const char *name : {"f1", "f2", "f3", "f4"})
            dir.Write(name, "");
        const std::vector<std::string> order = dir.NamesInReadOrder(".");
        ASSERT_EQ(order.size(), 4u);
        strFileData data;
        FindHandle handle = CUtils::FileFindFirst(dir / "f*", data, purpose);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(data.name, order.front());
        for (std::size_t i = 1; i + 1 < order.size(); ++i)
            ASSERT_EQ(unlink((dir / order[i]).c_str()), 0);
        for (std::size_t i = 1; purpose == ScanPurpose::kWalk && i + 1 < order.size(); ++i) {
            ASSERT_TRUE(CUtils::FileFindNext(handle, data));
            EXPECT_EQ(data.name, order[i]);
            EXPECT_EQ(CUtils::DetermineFlType(data), CUtils::kKindNoName);
            dir.Write(order[i], "made since");
            errno = 0;
            EXPECT_FALSE(FileInformation().Get(&data, dir / order[i], true));
            EXPECT_EQ(errno, ENOENT);
        }
        EXPECT_TRUE(CUtils::FileFindNext(handle, data));
        EXPECT_EQ(data.name, order.back());
        EXPECT_EQ(CUtils::DetermineFlType(data), CUtils::kKindRegular);
        EXPECT_FALSE(CUtils::FileFindNext(handle, data));
        EXPECT_EQ(CUtils::LastError(), CUtils::kNoMoreFiles);
        CUtils::FileFindClose(handle);
    }
}

// A match that cannot be examined otherwise (here its path, made longer
// than the system takes by redundant slashes, which the look must use
// whole) ends a scan for names as a read error does, with the look's
// error; the walk's scan raises, naming the match.
TEST(FileFind, AMatchThatCannotBeExaminedEndsANamesScanAndRaisesInTheWalk) {
    for (const ScanPurpose purpose : {ScanPurpose::kNames, ScanPurpose::kWalk}) {
        SCOPED_TRACE(purpose == ScanPurpose::kNames ? "names" : "walk");
        ScratchDir dir;
        dir.Write("a1", "");
        dir.Write("a2", "");
        strFileData data;
        FindHandle handle = CUtils::FileFindFirst(dir / "a*", data, purpose);
        ASSERT_NE(handle, nullptr);
        data.directory += std::string(PATH_MAX, '/');
        if (purpose == ScanPurpose::kNames) {
            EXPECT_FALSE(CUtils::FileFindNext(handle, data));
            EXPECT_EQ(CUtils::LastError(), ENAMETOOLONG);
        } else {
            try {
                CUtils::FileFindNext(handle, data);
                ADD_FAILURE() << "no exception";
            } catch (const CExcept &e) {
                EXPECT_EQ(e.GetCode(), 100 + ENAMETOOLONG);
                EXPECT_EQ(e.GetMsg().rfind("QORKAB: stat() failed for " + data.directory, 0), 0u);
            }
        }
        CUtils::FileFindClose(handle);
    }
}

// The whole scan takes what the walk archives: "." and ".." where a
// wildcard matched them (the working directory as the ".." of "t/*") are
// passed over, and taken only where the pattern names them as they are.
TEST(FileFind, EachPassesOverDotEntriesThatAWildcardMatched) {
    ScratchDir dir;
    dir.Write("t/a", "");
    dir.Write("t/.h", "");
    const struct {
        const char *pattern;
        std::set<std::string> visited;
    } rows[] = {
        {"t/*", {"a", ".h"}}, {"t/.*", {".h"}}, {"t/?", {"a"}}, {"t/.", {"."}}, {"t/..", {".."}},
    };
    for (const auto &row : rows) {
        std::set<std::string> visited;
        CUtils::FileFindEach(dir / row.pattern, [&](const strFileData &data) { visited.insert(data.name); });
        EXPECT_EQ(visited, row.visited) << row.pattern;
    }
}

TEST(TargetFileType, KindsOfWhatANamePointsTo) {
    ScratchDir dir;
    dir.Write("f", "");
    ASSERT_EQ(symlink("f", (dir / "good").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);

    EXPECT_EQ(CUtils::TargetFileType(dir / "f"), CUtils::kKindRegular);
    EXPECT_EQ(CUtils::TargetFileType(dir.path()), CUtils::kKindDirectory);
    EXPECT_EQ(CUtils::TargetFileType(dir / "good"), CUtils::kKindRegular);
    EXPECT_EQ(CUtils::TargetFileType(dir / "dangling"), CUtils::kKindDanglingLink);
    EXPECT_EQ(CUtils::TargetFileType("/dev/null"), CUtils::kKindOther);
    EXPECT_EQ(CUtils::TargetFileType(""), CUtils::kKindNoName);
}

TEST(TargetFileType, MissingPathRaisesAccessError) {
    ScratchDir dir;
    try {
        CUtils::TargetFileType(dir / "missing");
        ADD_FAILURE() << "no exception";
    } catch (const CAccessExcept &e) {
        EXPECT_EQ(e.GetCode(), 100 + ENOENT);
        EXPECT_EQ(e.GetMsg().rfind("QORKAB: access() failed for " + dir / "missing", 0), 0u);
    }
}

TEST(CreateDir, OneLevelOnly) {
    ScratchDir dir;
    EXPECT_TRUE(CUtils::CreateDir(dir / "a"));
    EXPECT_TRUE(CUtils::CreateDir(dir / "a")) << "an existing directory is fine";
    EXPECT_FALSE(CUtils::CreateDir(dir / "b/c")) << "no parent";

    struct stat st;
    ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FileAttributes, SizeModeAndTime) {
    ScratchDir dir;
    dir.Write("f", "12345");
    ASSERT_EQ(symlink("f", (dir / "l").c_str()), 0);

    double size = -1;
    EXPECT_TRUE(CUtils::GetSizeOfFile(dir / "l", size)) << "follows the link";
    EXPECT_EQ(size, 5.0);
    EXPECT_FALSE(CUtils::GetSizeOfFile(dir / "missing", size));
    EXPECT_EQ(size, 5.0) << "untouched on failure";

    CUtils::SetFileMode(dir / "f", 0100640);
    CUtils::SetFileDateWrapper(dir / "f", 0100640, 1000000000, 0);
    uint32_t mode = 0, high = 7, spare = 9, reserved = 7;
    int64_t fileSize = 0, mtime = 0;
    ASSERT_TRUE(CUtils::GetFileInformation(nullptr, dir / "f", mode, fileSize, high, mtime, spare, reserved, true));
    EXPECT_EQ(mode, 0100640u);
    EXPECT_EQ(fileSize, 5);
    EXPECT_EQ(mtime, 1000000000);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(spare, 9u) << "left untouched";

    ASSERT_TRUE(CUtils::GetFileInformation(nullptr, dir / "l", mode, fileSize, high, mtime, spare, reserved, false));
    EXPECT_EQ(mode & CUtils::kTypeMask, CUtils::kTypeLink) << "lstat without follow";
    EXPECT_FALSE(
        CUtils::GetFileInformation(nullptr, dir / "missing", mode, fileSize, high, mtime, spare, reserved, true));
}

TEST(FileAttributes, LinkModesAreLeftAlone) {
    ScratchDir dir;
    // A link mode on a missing name would fail if anything were attempted.
    EXPECT_NO_THROW(CUtils::SetFileMode(dir / "missing", 0120777));
    EXPECT_NO_THROW(CUtils::SetFileDateWrapper(dir / "missing", 0120777, 0, 0));
    EXPECT_THROW(CUtils::SetFileMode(dir / "missing", 0100644), CChgModExcept);
    EXPECT_THROW(CUtils::SetFileDateWrapper(dir / "missing", 0100644, 0, 0), CChgDateExcept);
}

TEST(FileSystem, FreeSpaceAndSameFileSystem) {
    ScratchDir dir;
    EXPECT_GT(CUtils::GetDiskFreeSpace(dir.path()), 0.0);
    EXPECT_EQ(CUtils::GetDiskFreeSpace(dir / "missing"), -1.0);
    EXPECT_TRUE(CUtils::CmpFS(dir.path(), dir.path()));
    EXPECT_THROW(CUtils::CmpFS(dir.path(), dir / "missing"), CExcept);
}

TEST(FileSystem, ExistsDeleteAndIsLink) {
    ScratchDir dir;
    dir.Write("f", "");
    ASSERT_EQ(symlink("f", (dir / "l").c_str()), 0);
    EXPECT_TRUE(CUtils::IsLink(dir / "l"));
    EXPECT_FALSE(CUtils::IsLink(dir / "f"));
    EXPECT_FALSE(CUtils::IsLink(""));
    EXPECT_THROW(CUtils::IsLink(dir / "missing"), CAccessExcept);

    EXPECT_TRUE(CUtils::ExistsFile(dir / "l"));
    EXPECT_TRUE(CUtils::DeleteFile(dir / "f"));
    EXPECT_FALSE(CUtils::ExistsFile(dir / "l")) << "a dangling link does not exist";
    EXPECT_FALSE(CUtils::DeleteFile(dir / "f"));
}

TEST(ErrorText, EmptyWithoutAnError) {
    errno = 0;
    EXPECT_EQ(CUtils::GetErrorText(), "");
    errno = ENOENT;
    EXPECT_EQ(CUtils::GetErrorText(), "No such file or directory");
    errno = 0;
}

// A file the walk examined is opened only as that file: what took its name
// since (another file, a link, a FIFO) is never read in its place, whether
// the walk examined the name in its scan or alone, following links or not.
TEST(OpenRecorded, OpensOnlyTheFileExamined) {
    ScratchDir dir;
    dir.Write("other", "other");
    struct Case {
        const char *why;
        bool followed;
        bool scanned;
        // What takes the name "f" (a regular file, examined) after the look:
        // "" nothing, or "file", "link", "fifo".
        const char *then;
        int expected; // 0: the descriptor; else the result
    };
    const Case cases[] = {
        {"unchanged, -r", false, true, "", 0},
        {"unchanged, links followed", true, true, "", 0},
        {"unchanged, examined alone", true, false, "", 0},
        {"another file", false, true, "file", CUtils::kReplaced},
        {"another file, examined alone", true, false, "file", CUtils::kReplaced},
        {"a link, -r", false, true, "link", CUtils::kReplaced},
        {"a link, links followed", true, true, "link", CUtils::kReplaced},
        {"a link, -r, examined alone", false, false, "link", CUtils::kReplaced},
        {"a link, links followed, examined alone", true, false, "link", CUtils::kReplaced},
        {"a FIFO", false, true, "fifo", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        unlink((dir / "f").c_str());
        dir.Write("f", "examined");
        strFileData data;
        FindHandle scan = c.scanned ? CUtils::FileFindFirst(dir / "f", data) : nullptr;
        ASSERT_EQ(scan != nullptr, c.scanned);
        ExaminedFile examined;
        ASSERT_TRUE(FileInformation().Get(c.scanned ? &data : nullptr, dir / "f", c.followed, &examined));
        // Made beside the examined file and renamed over it: a new file
        // cannot take the examined file's inode.
        const std::string then = c.then;
        const std::string next = dir / "next";
        if (then == "file") {
            dir.Write("next", "another");
        } else if (then == "link") {
            ASSERT_EQ(symlink("other", next.c_str()), 0);
        } else if (then == "fifo") {
            ASSERT_EQ(mkfifo(next.c_str(), 0600), 0);
        }
        if (!then.empty()) {
            ASSERT_EQ(rename(next.c_str(), (dir / "f").c_str()), 0);
        }
        const int fd = CUtils::OpenRecorded(examined, dir / "f");
        if (c.expected == 0) {
            ASSERT_GE(fd, 0);
            char bytes[16] = {};
            EXPECT_EQ(read(fd, bytes, sizeof bytes), 8);
            EXPECT_STREQ(bytes, "examined");
            close(fd);
        } else {
            EXPECT_EQ(fd, c.expected);
        }
        if (scan != nullptr)
            CUtils::FileFindClose(scan);
    }
}

} // namespace
