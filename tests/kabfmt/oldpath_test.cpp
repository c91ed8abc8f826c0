// Path handling of the old-format reader: normalising, joining, rebuilding,
// splitting and selecting, as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kabfmt/old/oldpath.h"
#include "kabfmt/old/oldrecords.h"

namespace {

// NormalizePath changes the text in place, so it gets a writable copy. path must not be null here;
// the null case is tested by a direct call.
std::string Normalized(const char *path) {
    std::string text = path;
    NormalizePath(text.data());
    // Going through c_str() ends the result at the NUL that NormalizePath wrote. Returning text
    // itself would keep the old length and the bytes behind the NUL, and the comparison would
    // fail.
    return text.c_str();
}

TEST(OldPath, NormalizePath) {
    // In "a/b/../../c" the first /.. removes b and leaves "a/../c"; now a starts the text, so the
    // second /.. stays.
    const struct {
        const char *in;
        const char *out;
        const char *why;
    } cases[] = {
        {"a\\b\\c", "a/b/c", "backslashes become slashes"},
        {"a//b", "a/b", "runs of separators collapse"},
        {"x/a/../b", "x/b", "a component before /.. goes"},
        {"a/../b", "a/../b", "the component before /.. starts the text"},
        {"/a/../b", "/a/../b", "the separator before it is the first character"},
        {"/../x", "/../x", "/.. at the start stays"},
        {"C:/x/y/../z", "C:/x/z", "only the path proper after the drive"},
        {"a/./b", "a/b", "/. components go"},
        {"a/.", "a", "/. at the end goes"},
        {"a/.b", "a/.b", "a name beginning with a dot stays"},
        {"./a", "a", "one leading ./ goes"},
        {"ab/", "ab", "a trailing slash of 3 characters goes"},
        {"a/", "a/", "shorter than 3 characters"},
        {"a/b/../../c", "a/../c", "resolving stops at the first component"},
        {"a/b/...", "a/b/...", "three dots are a name"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Normalized(c.in), c.out) << c.why;
    EXPECT_EQ(NormalizePath(nullptr), nullptr);
}

TEST(OldPath, CreateFilename) {
    // An absolute name, or one on another drive than the base, replaces the base. On the same
    // drive the name loses its "C:" and is joined: "C:/data" and "C:f" give "C:/data/f". An empty
    // or null base adds no slash in front.
    const struct {
        const char *base;
        const char *name;
        const char *out;
    } cases[] = {
        {"/data", "sub/f", "/data/sub/f"},
        {"/data", "/abs/f", "/abs/f"},
        {"D:/data", "C:f", "C:f"},
        {"C:/data", "C:f", "C:/data/f"},
        {"", "f", "f"},
        {nullptr, "a//b", "a/b"},
    };
    char out[4096];
    for (const auto &c : cases) {
        ASSERT_NE(CreateFilename(c.base, c.name, out, sizeof out), nullptr) << c.name;
        EXPECT_STREQ(out, c.out);
    }
    // "ab/cd" has 5 characters: it fits 6 bytes with its NUL, not 5.
    EXPECT_NE(CreateFilename("ab", "cd", out, 6), nullptr);
    // "ab/cde" has 6 characters and needs 7 bytes with its NUL: the call fails rather than cutting
    // the name.
    EXPECT_EQ(CreateFilename("ab", "cde", out, 6), nullptr);
    // Only the base may be null, not the name.
    EXPECT_EQ(CreateFilename("ab", nullptr, out, 6), nullptr);
}

TEST(OldPath, TransformPath) {
    EXPECT_STREQ(TransformPath("."), "");
    EXPECT_STREQ(TransformPath("a/b/c"), "a/b/c");
    EXPECT_STREQ(TransformPath("/a//b/"), "a/b");
    EXPECT_STREQ(TransformPath("x/../y"), "x/../y");
    // 300 characters are cut to 255 before anything else.
    const std::string longPath(300, 'a');
    EXPECT_EQ(std::strlen(TransformPath(longPath.c_str())), 255u);
}

TEST(OldPath, SplitPath) {
    // The split is at the last slash. "/c" has an empty directory while "c" has none, so callers
    // must tell "" from null.
    const struct {
        const char *path;
        const char *dir; // null: none
        const char *file;
    } cases[] = {
        {"a/b/c", "a/b", "c"}, {"c", nullptr, "c"}, {"a/", "a", ""}, {"/c", "", "c"}, {"", nullptr, ""},
    };
    for (const auto &c : cases) {
        char *dir = nullptr;
        char *file = nullptr;
        ASSERT_EQ(SplitPath(c.path, &dir, &file), 1);
        if (c.dir)
            EXPECT_STREQ(dir, c.dir) << c.path;
        else
            EXPECT_EQ(dir, nullptr) << c.path;
        EXPECT_STREQ(file, c.file) << c.path;
        // Both parts belong to the caller; dir may be null, which free accepts.
        std::free(dir);
        std::free(file);
    }
    // A value other than null, never followed, so that the check below proves that SplitPath
    // stores null when it fails.
    char *dir = reinterpret_cast<char *>(1);
    EXPECT_EQ(SplitPath(nullptr, &dir, nullptr), 0);
    EXPECT_EQ(dir, nullptr);
}

TEST(OldPath, DoesFilenameMatchSelectsTheNameAndWhatIsBelow) {
    FileInfo *list = InitFileInfo("sub", "dir");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->outputPath, "dir/sub");
    EXPECT_EQ(DoesFilenameMatch(list, "dir/sub"), 1);
    // A longer path matches only if a slash or backslash follows the listed name, so "dir/subx" is
    // not taken as lying below "dir/sub".
    EXPECT_EQ(DoesFilenameMatch(list, "dir/sub/x"), 1);
    EXPECT_EQ(DoesFilenameMatch(list, "dir/sub\\x"), 1);
    EXPECT_EQ(DoesFilenameMatch(list, "dir/subx"), 0);
    EXPECT_EQ(DoesFilenameMatch(nullptr, "dir/sub"), 0);
    FreeFileInfo(list);
}

TEST(OldPath, InitFileInfoFailsWhenTheJoinDoesNotFit) {
    // 4092 + "/" + "name" are 4097 characters, one more than fits.
    const std::string base(4092, 'b');
    EXPECT_EQ(InitFileInfo("name", base.c_str()), nullptr);
    // Without a base the name is still normalised, but there is no output path: "./x//y" loses its
    // "./" and one slash.
    FileInfo *info = InitFileInfo("./x//y", nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "x/y");
    EXPECT_EQ(info->outputPath, nullptr);
    FreeFileInfo(info);
}

} // namespace
