// Targets below an extraction root: links on the way are refused, never
// followed; the operations on the last component do not follow a link
// there; with links followed the walk resolves names as the system does.
#include "kabfmt/safepath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

using testsupport::ScratchDir;

constexpr char kVictimText[] = "unmodified";

class TargetPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.Write("victim/file", kVictimText);
        chmod((dir / "victim").c_str(), 0755);
        ASSERT_EQ(mkdir((dir / "root").c_str(), 0755), 0);
        ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "root/lnk").c_str()), 0);
    }
    // A target below root, links refused unless `follow`.
    std::string Below(const std::string &name) const { return dir / ("root/" + name); }

    void ExpectVictimUnchanged() const {
        EXPECT_EQ(dir.Read("victim/file"), kVictimText);
        struct stat st;
        ASSERT_EQ(stat((dir / "victim").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_FALSE(dir.Exists("victim/new"));
        EXPECT_FALSE(dir.Exists("victim/sub"));
    }

    ScratchDir dir;
};

TEST_F(TargetPathTest, LinkOnTheWayIsRefusedWithItsName) {
    for (const char *name : {"lnk/new", "lnk/sub/new", "lnk/file"}) {
        SCOPED_TRACE(name);
        CTargetPath target(Below(name), dir / "root", false);
        try {
            target.OpenParent(true);
            ADD_FAILURE() << "walked through the link";
        } catch (const CLinkInPathExcept &refused) {
            EXPECT_EQ(refused.GetMsg(), "QORKAB: can not create directory " + Below("lnk") +
                                            " (error 3). Too many levels of symbolic links");
            EXPECT_EQ(refused.GetCode(), 3);
        }
    }
    ExpectVictimUnchanged();
}

TEST_F(TargetPathTest, LastComponentLinkIsNeverFollowed) {
    CTargetPath link(Below("lnk"), dir / "root", false);
    ASSERT_TRUE(link.OpenParent(false));
    struct stat st;
    ASSERT_TRUE(link.Stat(st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(link.SetMode(0700));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(link.SetTimes(1000)); // the link's own time
    EXPECT_FALSE(link.MakeDirToFill(0755));
    EXPECT_EQ(link.OpenForWriting(), -1);
    ExpectVictimUnchanged();
    EXPECT_TRUE(link.Remove());
    EXPECT_FALSE(dir.Exists("root/lnk"));
    ExpectVictimUnchanged();
}

TEST_F(TargetPathTest, MissingDirectoriesAreMadeAndTemporaryFileRenamed) {
    CTargetPath target(Below("a/b/f"), dir / "root", false);
    ASSERT_TRUE(target.OpenParent(true));
    std::string tempName;
    const int fd = target.CreateUnique(tempName);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "data", 4), 4);
    close(fd);
    EXPECT_EQ(tempName.size(), target.Name().size() + 6);
    EXPECT_EQ(tempName.compare(0, target.Name().size(), target.Name()), 0);
    CTargetPath temp(tempName, dir / "root", false);
    ASSERT_TRUE(temp.OpenParent(false));
    EXPECT_TRUE(temp.SetMode(0640));
    EXPECT_TRUE(temp.RenameTo(target));
    EXPECT_EQ(dir.Read("root/a/b/f"), "data");
    EXPECT_FALSE(temp.Exists());
}

TEST_F(TargetPathTest, MissingParentWithoutCreateReportsNoEntry) {
    CTargetPath target(Below("none/f"), dir / "root", false);
    EXPECT_FALSE(target.OpenParent(false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(dir.Exists("root/none"));
}

// A directory the archive stores is made with its stored access bits less
// the umask and the owner's rwx added, so that the extraction can fill it;
// the sticky bit is kept from the start, the set-user-ID and set-group-ID
// bits wait for the end.  A umask that takes an owner bit does not shut the
// extraction out, nor does the change of mode that makes up for it clear
// the bit a set-group-ID parent passed on.
TEST_F(TargetPathTest, StoredDirectoryIsMadeWithItsModeAndTheOwnersAccess) {
    const struct {
        mode_t umask;
        uint32_t stored;
        mode_t made;
    } cases[] = {
        {022, S_IFDIR | 0700, 0700}, {022, 0775, 0755},   {002, 0775, 0775},   {027, 0755, 0750},    {077, 0777, 0700},
        {022, 0500, 0700},           {002, 0555, 0755},   {022, 07775, 01755}, {0277, 0750, 0700},   {0777, 0555, 0700},
        {0577, 0775, 0700},          {000, 01777, 01777}, {002, 01777, 01775}, {0277, 01750, 01700},
    };
    const mode_t before = umask(022);
    for (const bool setgidParent : {false, true}) {
        struct stat root;
        ASSERT_EQ(chmod((dir / "root").c_str(), setgidParent ? 02755 : 0755), 0);
        ASSERT_EQ(stat((dir / "root").c_str(), &root), 0);
        if (setgidParent && (root.st_mode & S_ISGID) == 0) {
            ADD_FAILURE() << "the set-group-ID bit does not hold on " << dir / "root";
            break;
        }
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto &c = cases[i];
            SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask << ", stored 0" << c.stored
                                            << (setgidParent ? ", set-group-ID parent" : ""));
            // Each run reads the umask once, at its first directory;
            // emptying the journal ends the run.
            CDirModeJournal::Clear();
            umask(c.umask);
            CTargetPath made(Below((setgidParent ? "g" : "d") + std::to_string(i)), dir / "root", false);
            ASSERT_TRUE(made.OpenParent(false));
            EXPECT_TRUE(made.MakeDirToFill(c.stored));
            struct stat st;
            ASSERT_EQ(stat(made.Name().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.made | (setgidParent ? S_ISGID : 0));
        }
    }
    umask(before);
    CDirModeJournal::Clear();
}

TEST_F(TargetPathTest, FollowedLinksResolveAsTheSystemDoes) {
    CTargetPath target(Below("lnk/new"), dir / "root", true);
    ASSERT_TRUE(target.OpenParent(true));
    const int fd = target.OpenForWriting();
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(dir.Exists("victim/new"));
}

TEST_F(TargetPathTest, RootIsMadeAndFollowed) {
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "rootlink").c_str()), 0);
    CTargetPath viaLink(dir / "rootlink/f", dir / "rootlink", false);
    EXPECT_TRUE(viaLink.OpenParent(false)) << "the user chose the root";
    CTargetPath fresh(dir / "new/root/f", dir / "new/root", false);
    ASSERT_TRUE(fresh.OpenParent(true));
    EXPECT_TRUE(dir.Exists("new/root"));
}

} // namespace
