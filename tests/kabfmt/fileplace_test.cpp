// The place of an open file: recorded through a symbolic link as the
// target's, and opened again for a repair only where it still holds the
// file, never through a link put in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kabfmt/fileplace.h"
#include "support/scratch.h"

namespace {

using testsupport::ScratchDir;

CFilePlace PlaceOf(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    CFilePlace place = FilePlaceOf(fd, path);
    close(fd);
    return place;
}

TEST(FilePlace, ThroughALinkTheTargetIsPlaced) {
    ScratchDir dir;
    dir.Write("sub/real.kab", "archive");
    ASSERT_EQ(symlink("sub/real.kab", (dir / "l.kab").c_str()), 0);
    const CFilePlace place = PlaceOf(dir / "l.kab");
    EXPECT_EQ(place.leaf, "real.kab");
    struct stat sub;
    ASSERT_EQ(stat((dir / "sub").c_str(), &sub), 0);
    EXPECT_EQ(place.directoryInode, sub.st_ino);
}

// A repair without a descriptor of the archive opens it at its place: the
// file itself, never another that took its name, nor a link there.
TEST(FilePlace, OpenAtPlaceOpensOnlyThePlacedFile) {
    struct Row {
        const char *why;
        std::function<void(const ScratchDir &)> change;
        int error; // 0: opened
    };
    const Row rows[] = {
        {"unchanged", [](const ScratchDir &) {}, 0},
        {"another file under the name",
         [](const ScratchDir &d) {
             ASSERT_EQ(rename((d / "a.kab").c_str(), (d / "b.kab").c_str()), 0);
             d.Write("a.kab", "other");
         },
         ENOENT},
        {"a link to it under the name",
         [](const ScratchDir &d) {
             ASSERT_EQ(rename((d / "a.kab").c_str(), (d / "b.kab").c_str()), 0);
             ASSERT_EQ(symlink("b.kab", (d / "a.kab").c_str()), 0);
         },
         ELOOP},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        ScratchDir dir;
        dir.Write("a.kab", "archive");
        const CFilePlace place = PlaceOf(dir / "a.kab");
        row.change(dir);
        errno = 0;
        const int fd = OpenAtPlace(place);
        EXPECT_EQ(fd >= 0 ? 0 : errno, row.error);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "A", 1), 1);
            close(fd);
            EXPECT_EQ(dir.Read("a.kab"), "Archive");
        }
    }
}

} // namespace
