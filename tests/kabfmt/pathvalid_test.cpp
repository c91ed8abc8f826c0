// Sanitising of extraction paths: the result is relative, has no empty, "."
// or ".." components, and keeps every legal name byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "kabfmt/cutils.h"

namespace {

struct PathCase {
    const char *input;
    const char *expected;
    const char *why;
};

const PathCase kCases[] = {
    {"", "", "empty stays empty"},
    {"/abs/x", "abs/x", "leading / removed"},
    {"///abs/x", "abs/x", "every leading / removed"},
    {"C:\\dir\\f", "\\dir\\f", "drive prefix removed; backslash is no separator"},
    {"C:/dir/f", "dir/f", "drive prefix and the / after it removed"},
    {"dir/a:b", "dir/a:b", "a colon inside a name is kept"},
    {"x/a:1", "x/a:1", "distinct names with colons stay distinct"},
    {"./a/./b", "a/b", "dot components dropped"},
    {"a//b///c/", "a/b/c", "empty components dropped"},
    {"../../x", "x", ".. at the root is dropped"},
    {"a/../../b", "b", ".. never climbs above the root"},
    {"a/b/../c", "a/c", ".. cancels the component before it"},
    {"a/..", "", "nothing left"},
    {"..", "", "nothing left"},
    {"../..", "", "nothing left"},
    {"/..", "", "absolute .. stays inside"},
    {"a/.../b", "a/.../b", "three dots are a name"},
    {"a/b./c", "a/b./c", "a name ending in a dot keeps it"},
    {"a/.", "a", "a trailing dot component is dropped"},
    {"..\\x", "..\\x", "backslash is part of the name"},
    {"a/..b/c", "a/..b/c", "a name beginning with .. is a name"},
};

TEST(ValidateFilePath, TableOfPaths) {
    for (const PathCase &c : kCases) {
        std::string path = c.input;
        CUtils::ValidateFilePath(path);
        EXPECT_EQ(path, c.expected) << "input '" << c.input << "': " << c.why;
    }
}

TEST(ValidateFilePath, NeverLeavesTheExtractionDirectory) {
    const char *hostile[] = {"../etc/passwd", "/../../etc/passwd", "a/../../../etc/passwd", "C:../x",
                             "./../x",        "a/./../../x"};
    for (const char *input : hostile) {
        std::string path = input;
        CUtils::ValidateFilePath(path);
        EXPECT_NE(path.rfind('/', 0), 0u) << input;
        EXPECT_EQ(path.find(".."), std::string::npos) << input << " -> " << path;
    }
}

} // namespace
