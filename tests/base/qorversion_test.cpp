// Version block: the program's own block, files scanned in 8 KiB chunks,
// markers and lines split across chunks, cut values and missing lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/rel/qorrel.h"
#include "base/rel/rel_internal.h"
#include "base/ver/qorversion.h"
#include "support/scratch.h"

namespace {

// The marker is assembled at run time so that this test program's own bytes
// hold no stray block lines.
std::string Line(const std::string &keyAndValue) {
    return std::string("#[%]") + "QOR" + keyAndValue + std::string(1, '\0');
}

// Owns the four malloc'd texts of one read. They start as null, so the destructor may free them
// after a failed read too.
struct VersionRead {
    int rc = -1;
    char *text[4] = {};
    uint32_t number = 0;
    uint32_t compat = 0;

    explicit VersionRead(const char *path, bool askNumbers = true) {
        // With askNumbers false both number pointers are null, which the function has to accept.
        rc = GetQORFileVersionEx(path, &text[0], &text[1], &text[2], &text[3], askNumbers ? &number : nullptr,
                                 askNumbers ? &compat : nullptr);
    }
    ~VersionRead() {
        for (char *t : text)
            std::free(t);
    }
    std::string operator[](int i) const { return text[i] != nullptr ? text[i] : "<null>"; }
};

std::string WriteFile(const std::string &name, const std::string &bytes) {
    // Static, so the directory outlives the call and the returned path stays usable.
    static testsupport::ScratchDir dir;
    dir.Write(name, bytes);
    return dir / name;
}

TEST(QorVersion, OwnBlock) {
    VersionRead own(nullptr);
    ASSERT_EQ(own.rc, 1);
    EXPECT_EQ(own[0], "7930, 100, 0, 0");
    EXPECT_EQ(own[1], "793, patch 100, changelist 0");
    EXPECT_EQ(own[2], "linuxx86_64");
    // The build date and time, as the release information has them.
    std::string when = rel_compile_time;
    // The date takes the first 11 characters of rel_compile_time and the time the rest; the block
    // puts a comma between them.
    EXPECT_EQ(own[3], "opt (" + when.substr(0, 11) + "," + when.substr(11) + ")");
    EXPECT_EQ(own.number, static_cast<uint32_t>(qorrelease2int(rel_release)));
    EXPECT_EQ(own.compat, 1u);

    // The program file carries the same block, found by scanning its bytes.
    VersionRead file("/proc/self/exe");
    ASSERT_EQ(file.rc, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(file[i], own[i]);
    EXPECT_EQ(file.number, own.number);
    EXPECT_EQ(file.compat, 1u);
}

TEST(QorVersion, ScannedFiles) {
    const std::string four =
        Line("FileVersion: 12, 3, 4, 5") + Line("ProductVersion: p") + Line("Platform: plat") + Line("SpecialBuild: s");
    // 8190 bytes plus "#[" fill the first 8192-byte chunk, so in "marker-split" the rest of the
    // marker opens the next one. In "line-split", 8180 bytes and 7 of marker leave 5, and the cut
    // falls after "FileV".
    const std::string junk(8190, 'x');
    // A later empty value does not replace an earlier one, and a level of 4294967295 reads as 0.
    // In "restart" a '#' inside a half-matched marker must begin a new match.
    const struct {
        const char *name;
        std::string bytes;
        int rc;
        uint32_t compat;
    } cases[] = {
        {"four", "head" + four + "tail", 1, 0},
        {"compat", four + Line("CompatibilityLevel: 7"), 1, 7},
        {"compat-empty", Line("CompatibilityLevel: ") + four, 1, 0},
        {"compat-max", four + Line("CompatibilityLevel: 4294967295"), 1, 0},
        {"marker-split", junk + "#[" + "%]QOR" + "Platform: plat" + std::string(1, '\0') + four, 1, 0},
        {"line-split", std::string(8180, '#') + four, 1, 0},
        {"restart", "#[%#[%]Q#" + four, 1, 0},
        {"missing", Line("FileVersion: 1") + Line("Platform: p") + Line("SpecialBuild: s"), 0, 0},
        {"empty-value", four + Line("ProductVersion: "), 1, 0},
        {"only-empty",
         Line("FileVersion: ") + Line("ProductVersion: p") + Line("Platform: p") + Line("SpecialBuild: s"), 0, 0},
    };
    for (const auto &c : cases) {
        VersionRead b(WriteFile(c.name, c.bytes).c_str());
        EXPECT_EQ(b.rc, c.rc) << c.name;
        // One required line absent or empty fails the whole read, and the texts that were found
        // are not handed out either.
        if (c.rc == 0) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(b.text[i], nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(b[0], "12, 3, 4, 5") << c.name;
        EXPECT_EQ(b[1], "p") << c.name;
        EXPECT_EQ(b[2], "plat") << c.name;
        // The number comes from the leading part of "12, 3, 4, 5".
        EXPECT_EQ(b.number, 12u) << c.name;
        EXPECT_EQ(b.compat, c.compat) << c.name;
    }
    VersionRead none("/nonexistent/file");
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none[0], "<null>");
}

TEST(QorVersion, LongValuesAreCut) {
    // 126 bytes counted from the key's first byte.
    const std::string value(200, 'v');
    const std::string bytes =
        Line("SpecialBuild: " + value) + Line("FileVersion: 1") + Line("ProductVersion: p") + Line("Platform: p");
    VersionRead b(WriteFile("long", bytes).c_str(), false);
    ASSERT_EQ(b.rc, 1);
    // The key "SpecialBuild: " takes 14 of the 126 bytes, so 112 of the 200 letters remain. The
    // lines after the cut one must still be found.
    EXPECT_EQ(b[3], std::string(126 - 14, 'v'));
    char *t[4];
    EXPECT_EQ(GetQORFileVersion(WriteFile("long2", bytes).c_str(), &t[0], &t[1], &t[2], &t[3]), 1);
    for (char *p : t)
        std::free(p);
}

} // namespace
