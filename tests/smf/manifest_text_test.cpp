// The manifest text without the crypto library: the header and body lines
// written per file, the parser, the body search, per-file digests in read
// mode, local files, the comparison of two manifests and the text queries.
// Digests come from `openssl dgst` as the independent oracle.  The trace
// lines that recording writes at each trace level.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/ending/ending.h"
#include "base/trace_fixture.h"
#include "oracle.h"
#include "smf/smfctx_internal.h"
#include "smf/smfhash_internal.h"
#include "smf/smftext_internal.h"
#include "support/cputime.h"
#include "support/rerun.h"
#include "support/scratch.h"

namespace {

using smftest::Filter;
using testsupport::ThreadSeconds;

const std::string kHeader =
    "QOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7-TSTAMP\nBody: Digest | Name-Length | Name\n\n";

// A context as start-up leaves it: SHA256 files, "PKCS7-TSTAMP" with SHA256.
struct TextContext {
    std::unique_ptr<SmfAdminType> owned{new SmfAdminType()};
    explicit TextContext(const char *fileHash = "SHA256", const char *signatureHash = "SHA256") {
        owned->text = owned->textBuffer;
        GetHash(owned.get(), nullptr, 0, fileHash);
        owned->signatureFormat = strdup("PKCS7-TSTAMP");
        owned->signatureHash = strdup(signatureHash);
    }
    ~TextContext() { ManifestClose(owned.get()); }
    SmfAdminType *get() { return owned.get(); }
    SmfAdminType *operator->() { return owned.get(); }
    std::string Text() { return std::string(owned->text, owned->textLength); }
};

// A context holding a manifest text for reading, parsed.
struct Loaded : TextContext {
    explicit Loaded(const std::string &text, SMF_RC expected = SMF_OK) : TextContext() {
        std::free(owned->signatureFormat);
        std::free(owned->signatureHash);
        owned->signatureFormat = owned->signatureHash = nullptr;
        owned->fileHashId = owned->digestSize = 0;
        std::memcpy(owned->textBuffer, text.data(), text.size());
        owned->textLength = text.size();
        owned->mode = 2;
        EXPECT_EQ(ParseManifest(owned.get(), &state, 0), expected) << text;
    }
    int32_t state = 0;
};

SMF_RC AddFile(SmfAdminType *ctx, const std::string &name, const std::string &data, uint8_t partial = 0) {
    SmfFileType file{};
    SMF_RC rc = ManifestOpenFile(ctx, &file, name.data(), static_cast<uint32_t>(name.size()), partial);
    if (rc != SMF_OK)
        return rc;
    rc = ManifestUpdateFile(&file, reinterpret_cast<const unsigned char *>(data.data()),
                            static_cast<uint32_t>(data.size()));
    if (rc != SMF_OK)
        return rc;
    return ManifestCloseFile(&file);
}

std::string Sha256(const std::string &data) {
    std::string out = Filter("openssl dgst -sha256 -r", data);
    return out.substr(0, 64);
}

std::string LineWithDigest(const std::string &name, const std::string &digest) {
    char length[5];
    std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(name.size()));
    return digest + " " + length + " " + name + "\n";
}

std::string Line(const std::string &name, const std::string &data) { return LineWithDigest(name, Sha256(data)); }

// Parses a text of any size into the context, which takes a copy over.
void ParseInto(TextContext &c, const std::string &text) {
    auto *block = static_cast<char *>(std::malloc(text.size() + 1));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, text.data(), text.size());
    ManifestTakeText(c.get(), block, text.size());
    c->textLength = text.size();
    c->mode = 2;
    int32_t state = 0;
    ASSERT_EQ(ParseManifest(c.get(), &state, 0), SMF_OK);
}

// ---- writing ----

TEST(ManifestWrite, HeaderAndBodyLines) {
    TextContext c;
    ASSERT_EQ(AddFile(c.get(), "docs\\a.txt", "hello\n"), SMF_OK);
    ASSERT_EQ(AddFile(c.get(), "empty", ""), SMF_OK);
    const std::string first = Line("docs/a.txt", "hello\n");
    EXPECT_EQ(first.size(), 81u);
    EXPECT_EQ(first, "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03 000a docs/a.txt\n");
    EXPECT_EQ(kHeader.size(), 98u);
    EXPECT_EQ(c.Text(), kHeader + first + Line("empty", ""));
    EXPECT_EQ(c->headerLength, kHeader.size());
    EXPECT_EQ(c->bodyLength, c.Text().size() - kHeader.size());
    EXPECT_EQ(c->fileCount, 2u);
    EXPECT_EQ(c->mode, 1);
}

TEST(ManifestWrite, SignatureDigestNamedWhenItDiffers) {
    TextContext c("SHA1", "SHA512");
    ASSERT_EQ(AddFile(c.get(), "a", "x"), SMF_OK);
    EXPECT_NE(c.Text().find("Hash: SHA1\nSignature: PKCS7-TSTAMP,SHA512\n"), std::string::npos) << c.Text();
}

TEST(ManifestWrite, NonAsciiNamesCountUtf8Bytes) {
    TextContext c;
    const std::string name = "d\\\xe4.txt"; // a-umlaut in the process code page
    ASSERT_EQ(AddFile(c.get(), name, "x"), SMF_OK);
    EXPECT_NE(c.Text().find(" 0008 d/\xc3\xa4.txt\n"), std::string::npos) << c.Text();
}

TEST(ManifestWrite, NamesOverThirtyTwoKiBAreRefused) {
    TextContext c;
    EXPECT_EQ(AddFile(c.get(), std::string(32767, 'n'), "x"), SMF_OK);
    EXPECT_EQ(AddFile(c.get(), std::string(32768, 'n'), "x"), SMF_EINVARG);
}

TEST(ManifestWrite, TextGrowsOntoTheHeap) {
    TextContext c;
    const std::string name(1000, 'f');
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(AddFile(c.get(), name + std::to_string(i), "x"), SMF_OK);
    EXPECT_GT(c->capacity, 0u);
    EXPECT_EQ(c->text, c->heapText);
    EXPECT_EQ(c.Text().substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(c->bodyStart, c->text + kHeader.size());
    EXPECT_EQ(c->fileCount, 80u);
}

TEST(ManifestBuffer, GrowthRule) {
    const struct {
        uint64_t textLength, capacity, extra;
        int result;
        uint64_t newCapacity;
    } cases[] = {
        {100, 0, 65536 - 100 - 1, 1, 0},          // fits inline
        {100, 0, 65536 - 100, 1, 65436 + 131072}, // the comparison is strict
        {100, 0, 0, 1, 131072},                   // extra 0 always grows
    };
    for (const auto &c : cases) {
        TextContext ctx;
        std::memset(ctx->textBuffer, 'a', c.textLength);
        ctx->textLength = c.textLength;
        EXPECT_EQ(ExtendManifestBuffer(ctx.get(), c.extra), c.result);
        EXPECT_EQ(ctx->capacity, c.newCapacity);
        if (c.newCapacity != 0) {
            EXPECT_EQ(ctx.Text(), std::string(c.textLength, 'a'));
            EXPECT_EQ(ctx->textBuffer[0], '\0');
        }
    }
    EXPECT_EQ(ExtendManifestBuffer(nullptr, 1), 0);
}

// ---- parsing ----

TEST(ManifestParse, HeaderVariants) {
    const std::string body = Line("a", "x");
    const struct {
        std::string text;
        SMF_RC rc;
        int32_t state;
        const char *format, *hash;
        uint32_t files;
        const char *why;
    } cases[] = {
        {kHeader + body + "\n", 0, 4, "PKCS7-TSTAMP", "SHA256", 1, "the writer's text"},
        {"QOR-MANIFEST\nHash: SHA1\nSignature: PKCS7-TSTAMP,SHA512\nBody: x\n\n\n", 0, 4, "PKCS7-TSTAMP", "SHA512", 0,
         "digest after the comma, an empty body"},
        {"QOR-MANIFEST\nHash: SHA1\nSignature: PKCS7\nBody:\n\n\n", 0, 4, "PKCS7", "SHA1", 0, "no comma"},
        {"QOR-MAN\nHash:   SHA256\nSignature:PKCS7-TSTAMPX\nBody:\n\n" + body + "\n", 0, 4, "PKCS7-TSTAMP", "SHA256", 1,
         "short header word, blanks before the digest name only"},
        {"QOR-MANIFESTX\nHash: SHA256\n", 5, 6, nullptr, nullptr, 0, "wrong header word"},
        {"QOR-MANIFESTX\n", 0, 6, nullptr, nullptr, 0, "only a wrong header word"},
        {"QOR-MANIFEST\nHash: SHA256\nSig", 0, 3, nullptr, nullptr, 0, "ends inside a key"},
        {"QOR-MANIFEST\nHash: SHA256\nSignature: PKCS7,SHA512SHA512SHA512SHA512\nBody:\n\n\n", 0, 4, "PKCS7",
         "SHA512SHA512SHA", 0, "a long digest name is cut at 15 bytes"},
    };
    for (const auto &c : cases) {
        Loaded m(c.text, c.rc);
        EXPECT_EQ(m.state, c.state) << c.why;
        EXPECT_STREQ(m->signatureFormat, c.format) << c.why;
        EXPECT_STREQ(m->signatureHash, c.hash) << c.why;
        EXPECT_EQ(m->fileCount, c.files) << c.why;
    }
}

TEST(ManifestParse, LengthsAndSignaturePart) {
    const std::string body = Line("docs/a.txt", "hello\n") + Line("b", "");
    const std::string signature = "-----BEGIN SIGNATURE-----\nAAAA\n-----END SIGNATURE-----";
    Loaded m(kHeader + body + "\n" + signature);
    EXPECT_EQ(m->headerLength, kHeader.size());
    EXPECT_EQ(m->bodyLength, body.size() + 1);
    EXPECT_EQ(m->bodyStart, m->text + kHeader.size());
    EXPECT_EQ(std::string(m->signaturePart), signature);
    ASSERT_NE(m->bodyRecords, nullptr);
    ASSERT_EQ(m->fileCount, 2u);
    const SmfBodyRecord *lines = m->bodyRecords;
    EXPECT_EQ(std::string(ManifestListedName(m.get(), &lines[0]), lines[0].nameLength), "docs/a.txt");
    EXPECT_EQ(ManifestListedDigest(m.get(), &lines[0]), m->bodyStart);
    EXPECT_EQ(std::string(ManifestListedName(m.get(), &lines[1]), lines[1].nameLength), "b");
    EXPECT_EQ(ManifestListedDigest(m.get(), &lines[1]), m->bodyStart + Line("docs/a.txt", "hello\n").size());
    EXPECT_EQ(ManifestListedPlace(m.get(), &lines[1]), 1u);

    Loaded ending(kHeader + body + "\n");
    EXPECT_EQ(ending->signaturePart, ending->text + ending->textLength);
    Loaded extraLf(kHeader + body + "\n\n" + signature);
    EXPECT_EQ(extraLf->bodyLength, body.size() + 2);
    EXPECT_EQ(std::string(extraLf->signaturePart), signature);
}

TEST(ManifestParse, BodyLinesThatDoNotSplit) {
    const std::string digest = Sha256("x");
    const struct {
        std::string line;
        const char *why;
    } cases[] = {
        {digest + " 0001 a", "no LF at the end of the text"},
        {digest + " 0005 a\n", "the length points past the end"},
        {digest + " 8000 a\n", "a negative length"},
        {digest + " ffff a\n", "minus one"},
        {digest + "-0001 a\n", "no blank after the digest"},
        {digest + " 0001-a\n", "no blank after the length"},
        {digest + " 0002 a\n", "the LF is not where the length says"},
        {"ab\n", "a short line"},
    };
    for (const auto &c : cases) {
        Loaded m(kHeader + c.line, SMF_EINTERNAL);
        EXPECT_EQ(m->fileCount, 0u) << c.why;
    }
    Loaded upper(kHeader + digest.substr(0, 10) + "ABCDEF" + digest.substr(16) + " 000A 0123456789\n\n");
    EXPECT_EQ(upper->fileCount, 1u);
}

// ---- searching and reading ----

SMF_RC Find(SmfAdminType *ctx, const std::string &name, uint8_t partial, std::string *found) {
    SmfFileType record{};
    record.context = ctx;
    std::string copy = name;
    record.name = copy.data();
    record.nameLength = static_cast<uint32_t>(copy.size());
    SMF_RC rc = FindFileInBody(ctx, &record, partial);
    if (rc == SMF_OK) {
        const char *nameAt = record.line + 2 * ctx->digestSize + 6;
        *found = std::string(nameAt, std::strchr(nameAt, '\n') - nameAt);
    }
    return rc;
}

TEST(ManifestSearch, ExactAndTails) {
    Loaded m(kHeader + Line("x/a.txt", "1") + Line("ba.txt", "2") + Line("a.txt", "3") + "\n");
    const struct {
        std::string name;
        uint8_t partial;
        SMF_RC rc;
        const char *found;
    } cases[] = {
        {"x/a.txt", 0, 0, "x/a.txt"},
        {"a.txt", 0, 0, "a.txt"},
        {"a.txt", 1, 0, "x/a.txt"},           // an earlier tail wins over a later exact match
        {"long/path/ba.txt", 1, 0, "ba.txt"}, // the name ends with the line's name
        {"h/a.txt", 1, 0, "a.txt"},
        {"h/a.txt", 0, 17, ""},
        {"zzz", 1, 17, ""},
    };
    for (const auto &c : cases) {
        std::string found;
        EXPECT_EQ(Find(m.get(), c.name, c.partial, &found), c.rc) << c.name;
        if (c.rc == SMF_OK) {
            EXPECT_EQ(found, c.found) << c.name;
        }
    }
    Loaded empty(kHeader.substr(0, kHeader.size() - 1) + "\n\n\n");
    std::string found;
    EXPECT_EQ(Find(empty.get(), "a", 0, &found), SMF_EINTERNAL);
}

TEST(ManifestRead, DigestsOfFiles) {
    Loaded m(kHeader + Line("docs/a.txt", "hello\n") + Line("x/b.txt", "other") + Line("y/b.txt", "same") + "\n");
    EXPECT_EQ(AddFile(m.get(), "docs/a.txt", "hello\n"), SMF_OK);
    EXPECT_EQ(ManifestGetErrorCategory(m.get()), SMF_CATEGORY_OK);
    EXPECT_EQ(AddFile(m.get(), "docs/a.txt", "hellO\n"), SMF_EDIGEST);
    EXPECT_STREQ(ManifestGetLastError(m.get()), "Digest of file >docs/a.txt< is not correct");
    EXPECT_EQ(ManifestGetErrorCategory(m.get()), SMF_CATEGORY_ERROR);
    // A partial match binds to x/b.txt; the walk finds y/b.txt's digest.
    EXPECT_EQ(AddFile(m.get(), "b.txt", "same", 1), SMF_OK);
    EXPECT_EQ(AddFile(m.get(), "b.txt", "none", 1), SMF_EDIGEST);
}

// Reading, a name is looked up byte for byte: its digest is the one of the
// line that lists exactly it, never that of another spelling of the path.
TEST(ManifestRead, NamesAreLookedUpAsTheyStand) {
    const struct {
        std::string listed, opened;
        SMF_RC rc;
    } cases[] = {
        {Line("d/b.bin", "1") + Line("d\\b.bin", "2"), "d\\b.bin", SMF_EDIGEST},
        {Line("d\\b.bin", "2") + Line("d/b.bin", "1"), "d\\b.bin", SMF_EDIGEST},
        {Line("d/b.bin", "1") + Line("d\\b.bin", "2"), "d/b.bin", SMF_OK},
        {Line("d/b.bin", "1"), "d\\b.bin", SMF_EFILENOTFOUND},
    };
    for (const auto &c : cases) {
        Loaded m(kHeader + c.listed + "\n");
        EXPECT_EQ(AddFile(m.get(), c.opened, "1"), c.rc) << c.listed << c.opened;
        if (c.rc == SMF_EDIGEST) {
            EXPECT_STREQ(ManifestGetLastError(m.get()), "Digest of file >d\\b.bin< is not correct");
        }
    }
}

// Listed lines by name: the first line of a name wins and a repeat is
// told; a record opened on a line checks that line's digest under the
// line's own name, in any letter case of its hex digits.
TEST(ManifestRead, ListedLinesAndRepeats) {
    std::string upper = Line("u", "5");
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Loaded m(kHeader + Line("a", "1") + Line("b", "2") + Line("a", "3") + upper + "\n");
    const SmfBodyRecord *a = ManifestFindListedFile(m.get(), "a", 1);
    ASSERT_EQ(a, m->bodyRecords);
    EXPECT_EQ(ManifestFindListedFile(m.get(), "A", 1), nullptr);
    EXPECT_EQ(ManifestFindListedFile(m.get(), "ab", 2), nullptr);
    const SmfBodyRecord *repeat = ManifestFirstRepeatedFile(m.get());
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(ManifestListedPlace(m.get(), repeat), 2u);
    const struct {
        const char *name, *data;
        SMF_RC rc;
    } cases[] = {{"a", "1", SMF_OK}, {"a", "3", SMF_EDIGEST}, {"U", "5", SMF_OK}, {"U", "6", SMF_EDIGEST}};
    for (const auto &c : cases) {
        const SmfBodyRecord *line = ManifestFindListedFile(m.get(), c.name, 1);
        ASSERT_NE(line, nullptr) << c.name;
        SmfFileType file{};
        ASSERT_EQ(ManifestOpenListedFile(m.get(), &file, line), SMF_OK);
        EXPECT_EQ(file.name, ManifestListedName(m.get(), line));
        EXPECT_EQ(ManifestUpdateFile(&file, reinterpret_cast<const unsigned char *>(c.data), 1), SMF_OK);
        EXPECT_EQ(ManifestCloseFile(&file), c.rc) << c.name << c.data;
        EXPECT_EQ(file.name, nullptr);
    }
    EXPECT_EQ(ManifestOpenListedFile(m.get(), nullptr, a), SMF_EINVARG);
    Loaded once(kHeader + Line("a", "1") + Line("b", "2") + "\n");
    EXPECT_EQ(ManifestFirstRepeatedFile(once.get()), nullptr);
}

// A listed empty name opens as an empty name does: refused with its own
// reason, and the update and close of the record add none.
TEST(ManifestRead, ListedEmptyNameIsRefusedAsAnEmptyName) {
    Loaded m(kHeader + Line("", "1") + Line("a", "2") + "\n");
    const SmfBodyRecord *line = ManifestFindListedFile(m.get(), "", 0);
    ASSERT_NE(line, nullptr);
    SmfFileType file{};
    EXPECT_EQ(ManifestOpenListedFile(m.get(), &file, line), SMF_EINVARG);
    EXPECT_EQ(ManifestUpdateFile(&file, reinterpret_cast<const unsigned char *>("1"), 1), SMF_OK);
    EXPECT_EQ(ManifestCloseFile(&file), SMF_EFILENOTFOUND);
    EXPECT_STREQ(ManifestGetLastError(m.get()), "Invalid empty input file name passed");
    EXPECT_EQ(ManifestLastErrorCode(m.get()), SMF_EINVARG);
}

// A body of many lines: every name is found on its own line.
TEST(ManifestRead, ManyListedLines) {
    const std::string digest(64, 'a');
    std::string body;
    constexpr int kLines = 9000;
    for (int i = 0; i < kLines; ++i)
        body += LineWithDigest("d/f" + std::to_string(i), digest);
    TextContext m;
    ParseInto(m, kHeader + body + "\n");
    ASSERT_EQ(ManifestGetFileCounter(m.get()), static_cast<uint32_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        const std::string name = "d/f" + std::to_string(i);
        const SmfBodyRecord *line = ManifestFindListedFile(m.get(), name.data(), static_cast<uint32_t>(name.size()));
        ASSERT_NE(line, nullptr) << name;
        EXPECT_EQ(ManifestListedPlace(m.get(), line), static_cast<uint32_t>(i));
        EXPECT_EQ(std::string(ManifestListedName(m.get(), line), line->nameLength), name);
    }
    EXPECT_EQ(ManifestFindListedFile(m.get(), "d/f9000", 7), nullptr);
    EXPECT_EQ(ManifestFirstRepeatedFile(m.get()), nullptr);
}

// Two names "d/f<i>" of one index hash under this process's key, found by
// hashing names until two meet (400,000 names of 32-bit hashes hold about
// eighteen such pairs).
std::pair<std::string, std::string> NamesOfOneHash() {
    std::vector<std::pair<uint32_t, int>> hashes;
    for (int i = 0; i < 400000; ++i)
        hashes.emplace_back(SmfNameHash("d/f" + std::to_string(i)), i);
    std::sort(hashes.begin(), hashes.end());
    for (size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i].first == hashes[i - 1].first)
            return {"d/f" + std::to_string(hashes[i - 1].second), "d/f" + std::to_string(hashes[i].second)};
    return {};
}

// Two names of one index hash: each is found on its own line, read and
// compared with its own digest.
TEST(ManifestRead, NamesOfOneIndexHash) {
    const auto [x, y] = NamesOfOneHash();
    ASSERT_FALSE(x.empty());
    ASSERT_EQ(SmfNameHash(x), SmfNameHash(y));
    Loaded m(kHeader + Line(x, "1") + Line(y, "2") + "\n");
    for (const auto &[name, place] : {std::pair{x, 0u}, std::pair{y, 1u}}) {
        const SmfBodyRecord *line = ManifestFindListedFile(m.get(), name.data(), static_cast<uint32_t>(name.size()));
        ASSERT_NE(line, nullptr) << name;
        EXPECT_EQ(ManifestListedPlace(m.get(), line), place) << name;
    }
    EXPECT_EQ(ManifestFirstRepeatedFile(m.get()), nullptr);
    EXPECT_EQ(AddFile(m.get(), y, "2"), SMF_OK);
    EXPECT_EQ(AddFile(m.get(), x, "1"), SMF_OK);
    const struct {
        std::string external;
        SMF_RC rc;
    } cases[] = {{Line(y, "2") + Line(x, "1"), SMF_OK}, {Line(y, "1") + Line(x, "2"), SMF_EDIGEST}};
    for (const auto &c : cases) {
        Loaded internal(kHeader + Line(x, "1") + Line(y, "2") + "\n");
        Loaded external(kHeader + c.external + "\n");
        EXPECT_EQ(ManifestCompare(internal.get(), external.get()), c.rc) << c.external;
    }
}

TEST(ManifestRead, MissingFiles) {
    const struct {
        uint8_t partial;
        const char *message;
    } cases[] = {{0, "File >c.txt< was not found in manifest"},
                 {1, "File (partial search) >c.txt< was not found in manifest"}};
    for (const auto &c : cases) {
        Loaded m(kHeader + Line("a", "1") + "\n");
        SmfFileType file{};
        EXPECT_EQ(ManifestOpenFile(m.get(), &file, "c.txt", 5, c.partial), SMF_EFILENOTFOUND);
        EXPECT_STREQ(ManifestGetLastError(m.get()), c.message);
        EXPECT_EQ(ManifestUpdateFile(&file, reinterpret_cast<const unsigned char *>("x"), 1), SMF_EFILENOTFOUND);
        EXPECT_EQ(ManifestCloseFile(&file), SMF_EFILENOTFOUND);
        EXPECT_STREQ(ManifestGetLastError(m.get()), c.message); // no new message
        EXPECT_EQ(file.name, nullptr);
    }
}

TEST(ManifestRead, LocalFilesOfTheBody) {
    testsupport::ScratchDir dir;
    dir.Write("a", "1");
    dir.Write("b", "2");
    const std::string a = dir / "a", b = dir / "b";
    Loaded good(kHeader + Line(a, "1") + Line(b, "2") + "\n");
    int32_t state = SMF_PARSE_BODY;
    EXPECT_EQ(ParseManifest(good.get(), &state, 1), SMF_OK);
    EXPECT_EQ(state, SMF_PARSE_END);
    EXPECT_EQ(good->fileCount, 2u);

    Loaded changed(kHeader + Line(a, "1") + Line(b, "3") + "\n");
    state = SMF_PARSE_BODY;
    EXPECT_EQ(ParseManifest(changed.get(), &state, 1), SMF_EDIGEST);
    EXPECT_EQ(ManifestGetLastError(changed.get()), "Local File >" + b + "< digest is different to manifest");

    // A name that holds no regular file is refused with the reason, never
    // waited on (a FIFO with no writer) or read for ever (a device).
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    const struct {
        const char *name;
        const char *reason;
    } unread[] = {{"c", "2. No such file or directory"},
                  {"fifo", "22. not a regular file"},
                  {"zero", "22. not a regular file"},
                  {"sub", "21. Is a directory"}};
    for (const auto &c : unread) {
        Loaded missing(kHeader + Line(dir / c.name, "1") + "\n");
        state = SMF_PARSE_BODY;
        EXPECT_EQ(ParseManifest(missing.get(), &state, 1), SMF_EFILENOTFOUND) << c.name;
        EXPECT_EQ(ManifestGetLastError(missing.get()),
                  "Local File >" + dir / c.name + "< was not found. System error code " + c.reason);
    }
}

// ---- comparing ----

TEST(ManifestCompare, Cases) {
    const std::string a = Line("a", "1"), a2 = Line("a", "4"), b = Line("b", "2"), c = Line("c", "3");
    const std::string bUpper = [&] {
        std::string line = b;
        for (size_t i = 0; i < 64; ++i)
            line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        return line;
    }();
    const struct {
        std::string internal, external;
        SMF_RC rc;
        const char *message; // "" none
    } cases[] = {
        {a + b, a + b, 0, ""},
        {a + b, b + a, 0, ""},
        {a + b, a + bUpper, 0, ""},
        {a + b, a + Line("b", "9"), 10, "External manifest file >b< digest is different to internal manifest"},
        {a + b, a + c, 17, "External file >c< was not found in the internal manifest"},
        {a + b, a + a, 18, "The manifest content is not equal"}, // each line matches once
        // A name listed twice: its lines match in the order listed.
        {a + a2 + b, b + a + a2, 0, ""},
        {a + a2 + b, b + a2 + a, 10, "External manifest file >a< digest is different to internal manifest"},
        {a + a + b, a + b + b, 18, "The manifest content is not equal"},
        {a + b, a + b + "xyz", 18, "Incompatible content length of the internal(145) and external(148) manifest"},
        {a + b, c + Line("d", "4"), 17, "External file >c< was not found in the internal manifest"},
    };
    for (const auto &k : cases) {
        Loaded internal(kHeader + k.internal + "\n");
        Loaded external(kHeader + k.external + "\n", k.external.find("xyz") != std::string::npos ? 5 : 0);
        if (k.external.find("xyz") != std::string::npos)
            external->bodyLength = internal->bodyLength + 3;
        EXPECT_EQ(ManifestCompare(internal.get(), external.get()), k.rc) << k.external;
        EXPECT_EQ(ManifestGetLastError(internal.get()), std::string(k.message)) << k.external;
    }
}

TEST(ManifestCompare, DifferentFileCounts) {
    Loaded internal(kHeader + Line("a", "1") + Line("b", "2") + "\n");
    Loaded external(kHeader + Line("ab", "1") + Line("b", "2") + "\n");
    external->fileCount = 3;
    EXPECT_EQ(ManifestCompare(internal.get(), external.get()), SMF_EBODY_NOT_EQUAL);
    EXPECT_STREQ(ManifestGetLastError(internal.get()),
                 "Different size of files in the internal(2) and external(3) manifest");
}

// A manifest of `lines` files "d/f<i>" written here, and its body lines.
std::vector<std::string> WriteFiles(TextContext &written, int lines) {
    for (int i = 0; i < lines; ++i)
        EXPECT_EQ(AddFile(written.get(), "d/f" + std::to_string(i), std::to_string(i)), SMF_OK);
    std::vector<std::string> body;
    const std::string text = written.Text();
    for (size_t at = kHeader.size(), lf; at < text.size(); at = lf + 1) {
        lf = text.find('\n', at);
        body.push_back(text.substr(at, lf + 1 - at));
    }
    return body;
}

std::string Joined(const std::vector<std::string> &lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string());
}

// The internal manifest as written (a signer's) and as parsed (an
// archive's), the external one in another order: matched line by line
// through the index, in the processor time of a few parses (about seven
// here: the index's lookups miss the cache), where a walk of the body for
// each line took seconds.  The least of three runs counts.
TEST(ManifestCompare, AnyOrderCostsAFewParses) {
    constexpr int kLines = 20000;
    TextContext written;
    std::vector<std::string> body = WriteFiles(written, kLines);
    TextContext parsed;
    ParseInto(parsed, kHeader + Joined(body) + "\n");
    std::reverse(body.begin(), body.end());
    const std::string reversed = kHeader + Joined(body) + "\n";
    for (TextContext *internal : {&written, &parsed}) {
        double parse = 1e9, compare = 1e9;
        for (int round = 0; round < 3; ++round) {
            TextContext external;
            double start = ThreadSeconds();
            ParseInto(external, reversed);
            parse = std::min(parse, ThreadSeconds() - start);
            start = ThreadSeconds();
            EXPECT_EQ(ManifestCompare(internal->get(), external.get()), SMF_OK);
            compare = std::min(compare, ThreadSeconds() - start);
        }
        EXPECT_LT(compare, 16 * parse + 0.05) << (internal == &written ? "written" : "parsed");
    }
}

// `count` names whose hashes under an unkeyed hash, the standard library's
// that the index once took, fall into the first 64 places of an index of
// their count: an index by that hash holds them in one run of places, which
// every insertion and every lookup walks.
std::vector<std::string> NamesMeetingUnderAnUnkeyedHash(size_t count) {
    size_t places = 16;
    while (places * 3 < 4 * count)
        places *= 2;
    std::vector<std::string> names;
    for (std::string name = "c/0"; names.size() < count;) {
        if ((static_cast<uint32_t>(std::hash<std::string_view>()(name)) & (places - 1)) < 64)
            names.push_back(name);
        // The next decimal number behind "c/".
        size_t digit = name.size() - 1;
        while (name[digit] == '9')
            name[digit--] = '0';
        if (name[digit] == '/')
            name.insert(digit + 1, "1");
        else
            ++name[digit];
    }
    return names;
}

// Names chosen to meet in the index cost what other names cost: a
// comparison (index, lookups in another order) in the processor time of one
// of plain names, where the unkeyed hash made it quadratic (about a second
// for these 20,000 names).  The least of three runs counts.
TEST(ManifestCompare, NamesChosenToMeetInTheIndexCostAsOthers) {
    constexpr size_t kLines = 20000;
    const std::string digest(64, 'a');
    std::vector<std::string> plain;
    for (size_t i = 0; i < kLines; ++i)
        plain.push_back("d/f" + std::to_string(i));
    const auto compareCost = [&](const std::vector<std::string> &names) {
        std::string body, reversed;
        for (const std::string &name : names)
            body += LineWithDigest(name, digest);
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            reversed += LineWithDigest(*name, digest);
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            TextContext internal, external;
            ParseInto(internal, kHeader + body + "\n");
            ParseInto(external, kHeader + reversed + "\n");
            const double start = ThreadSeconds();
            EXPECT_EQ(ManifestCompare(internal.get(), external.get()), SMF_OK);
            best = std::min(best, ThreadSeconds() - start);
        }
        return best;
    };
    const double plainCost = compareCost(plain);
    const double chosenCost = compareCost(NamesMeetingUnderAnUnkeyedHash(kLines));
    EXPECT_LT(chosenCost, 3 * plainCost + 0.02) << "chosen " << chosenCost << " s, plain " << plainCost << " s";
}

// A run that is ending gets no verdict from a comparison of many lines:
// neither from the first external line (its internal lines are still
// being listed) nor from the last (the external lines are walked), nor
// from bodies equal byte for byte (compared a slice at a time).
TEST(ManifestCompare, EndingRunGetsNoVerdict) {
    QOR_TEST_IN_FRESH_PROCESS();
    constexpr int kLines = 20000; // over a MiB of lines
    TextContext written;
    std::vector<std::string> body = WriteFiles(written, kLines);
    TextContext parsed, equal;
    ParseInto(parsed, kHeader + Joined(body) + "\n");
    ParseInto(equal, kHeader + Joined(body) + "\n");
    std::reverse(body.begin(), body.end());
    std::vector<std::string> unlisted = body, changed = body;
    unlisted.front()[64 + 6 + 2] = 'x'; // "d/f19999" becomes "d/x19999"
    changed.back().replace(0, 64, std::string(64, 'a'));
    TextContext unlistedFirst, changedLast;
    ParseInto(unlistedFirst, kHeader + Joined(unlisted) + "\n");
    ParseInto(changedLast, kHeader + Joined(changed) + "\n");
    QorNoteEnding(SIGTERM);
    const struct {
        TextContext *internal, *external;
        const char *why;
    } cases[] = {{&written, &unlistedFirst, "first line, a written manifest"},
                 {&parsed, &changedLast, "last line, a parsed manifest"},
                 {&equal, &parsed, "equal bodies"}};
    for (const auto &c : cases) {
        EXPECT_EQ(ManifestCompare(c.internal->get(), c.external->get()), SMF_EINTERNAL) << c.why;
        EXPECT_STREQ(ManifestGetLastError(c.internal->get()), "The comparison of the manifests was ended by a signal")
            << c.why;
    }
}

// A run that is ending gets no finding from the index: its build over a
// long body gives up at once, where a whole build finds the name listed
// twice; and a comparison of that body with its lines in another order
// gives up at once too, before chaining the lines of each name, which
// hashes every name again as the build did.  Each costs a twentieth of a
// whole build at most.  Long names make the hashing the cost of a build;
// half a million short names make it the index's memory (8 MiB of table,
// and the comparison's 6 MB of places), which filled whole before the
// first look at the ending cost a fifth to two fifths of a build.
TEST(ManifestIndex, EndingRunGetsNoFinding) {
    QOR_TEST_IN_FRESH_PROCESS();
    const struct {
        const char *what, *hash;
        size_t digits;
        uint32_t lines; // and the first line once more
        std::string namePrefix;
    } rows[] = {{"long names", "SHA256", 64, 16000, std::string(1000, 'n')},
                {"many short names", "CRC32", 8, 500000, ""}};
    // The body of the row's lines and its repeat, in order or reversed.
    const auto text = [](const auto &row, bool reversed) {
        std::string header = kHeader;
        header.replace(header.find("SHA256"), 6, row.hash);
        std::string text = header;
        const std::string digest(row.digits, 'a');
        // Fresh memory is what a large text costs here: it is taken once.
        text.reserve(header.size() + (row.lines + 1) * (row.digits + 6 + row.namePrefix.size() + 8) + 1);
        for (uint32_t k = 0; k <= row.lines; ++k) {
            const uint32_t line = reversed ? row.lines - k : k;
            text += LineWithDigest(row.namePrefix + std::to_string(line == row.lines ? 0 : line), digest);
        }
        return text + "\n";
    };
    struct Contexts {
        TextContext whole, ended, external, externalEnded;
        double build = 0;
    };
    std::vector<std::unique_ptr<Contexts>> contexts;
    for (const auto &row : rows) {
        auto &c = *contexts.emplace_back(std::make_unique<Contexts>());
        const std::string inOrder = text(row, false), reversed = text(row, true);
        ParseInto(c.whole, inOrder);
        ParseInto(c.ended, inOrder);
        ParseInto(c.external, reversed);
        ParseInto(c.externalEnded, reversed);
        const double start = ThreadSeconds();
        const SmfBodyRecord *repeat = ManifestFirstRepeatedFile(c.whole.get());
        c.build = ThreadSeconds() - start;
        ASSERT_NE(repeat, nullptr) << row.what;
        EXPECT_EQ(ManifestListedPlace(c.whole.get(), repeat), row.lines) << row.what;
        EXPECT_EQ(ManifestCompare(c.whole.get(), c.external.get()), SMF_OK) << row.what;
    }

    QorNoteEnding(SIGTERM);
    for (size_t i = 0; i < std::size(rows); ++i) {
        Contexts &c = *contexts[i];
        double start = ThreadSeconds();
        EXPECT_EQ(ManifestFirstRepeatedFile(c.ended.get()), nullptr) << rows[i].what;
        EXPECT_LT(ThreadSeconds() - start, c.build / 20) << rows[i].what << ": a whole build " << c.build << " s";
        start = ThreadSeconds();
        EXPECT_EQ(ManifestCompare(c.whole.get(), c.externalEnded.get()), SMF_EINTERNAL) << rows[i].what;
        EXPECT_LT(ThreadSeconds() - start, c.build / 20) << rows[i].what << ": a whole build " << c.build << " s";
        EXPECT_STREQ(ManifestGetLastError(c.whole.get()), "The comparison of the manifests was ended by a signal")
            << rows[i].what;
    }
}

#ifndef sigev_notify_thread_id // an older C library names only its union member
#define sigev_notify_thread_id _sigev_un._tid
#endif

// The ending sent while the index is built: SIGTERM from a timer on the
// building thread's processor time, whose handler notes the ending as the
// program's does and keeps that time.
std::atomic<double> g_endingNotedAt{0};
static_assert(std::atomic<double>::is_always_lock_free, "the handler needs a lock-free store");
extern "C" void NoteEndingAndItsTime(int number) {
    g_endingNotedAt.store(ThreadSeconds());
    QorNoteEnding(number);
}
// Sends SIGTERM to the calling thread once it has spent `seconds` more of
// processor time, while the timer lives.
class EndingAfterProcessorTime {
  public:
    explicit EndingAfterProcessorTime(double seconds) {
        struct sigaction action {};
        action.sa_handler = NoteEndingAndItsTime;
        sigemptyset(&action.sa_mask);
        EXPECT_EQ(sigaction(SIGTERM, &action, nullptr), 0);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGTERM;
        event.sigev_notify_thread_id = gettid();
        EXPECT_EQ(timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer_), 0);
        // A nanosecond more: a time of zero would disarm the timer.
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(seconds);
        when.it_value.tv_nsec = static_cast<long>((seconds - static_cast<double>(when.it_value.tv_sec)) * 1e9) + 1;
        EXPECT_EQ(timer_settime(timer_, 0, &when, nullptr), 0);
    }
    ~EndingAfterProcessorTime() { timer_delete(timer_); }
    EndingAfterProcessorTime(const EndingAfterProcessorTime &) = delete;
    EndingAfterProcessorTime &operator=(const EndingAfterProcessorTime &) = delete;

  private:
    timer_t timer_{};
};

// A run ended while the index of a million names is being built gets no
// finding, and within a tenth of a whole build's processor time of the
// signal, wherever in the build it comes (the part of a whole build spent
// before it is the parameter).  The table's fresh pages cost a fault each
// at their first touch, most of a build where faults are dear: touched at
// random by the inserts, nearly all of them fell between the build's first
// two looks at the ending.
class ManifestIndexEndedDuringTheBuild : public ::testing::TestWithParam<double> {};

TEST_P(ManifestIndexEndedDuringTheBuild, GivesUpWithinATenthOfABuild) {
    QOR_TEST_IN_FRESH_PROCESS();
    constexpr uint32_t kLines = 1000000; // and the first name once more
    std::string text = kHeader;
    text.replace(text.find("SHA256"), 6, "CRC32");
    text.reserve(text.size() + (kLines + 1) * 26);
    for (uint32_t line = 0; line <= kLines; ++line)
        text += LineWithDigest("d/f" + std::to_string(line % kLines), "0123abcd");
    text += "\n";
    TextContext whole, ended;
    ParseInto(whole, text);
    ParseInto(ended, text);
    double start = ThreadSeconds();
    ASSERT_NE(ManifestFirstRepeatedFile(whole.get()), nullptr);
    const double build = ThreadSeconds() - start;

    const SmfBodyRecord *finding = nullptr;
    double returned = 0;
    {
        EndingAfterProcessorTime ending(GetParam() * build);
        start = ThreadSeconds();
        finding = ManifestFirstRepeatedFile(ended.get());
        returned = ThreadSeconds();
    }
    const double notedAt = g_endingNotedAt.load();
    ASSERT_TRUE(notedAt > start && notedAt < returned)
        << "the ending came after the build (" << returned - start << " s), a whole build " << build << " s";
    EXPECT_EQ(finding, nullptr);
    EXPECT_LT(returned - notedAt, build / 10) << "the ending came " << notedAt - start << " s into the build, a whole "
                                              << "build " << build << " s";
}

INSTANTIATE_TEST_SUITE_P(Points, ManifestIndexEndedDuringTheBuild, ::testing::Values(0.02, 0.5),
                         [](const ::testing::TestParamInfo<double> &point) {
                             return point.param < 0.1 ? std::string("AmongTheFirstTouches") : std::string("Midway");
                         });

// A run that is ending gets no verdict from the signature check of a long
// manifest: the search for the END line of a long signature block and its
// Base64 decoding, and the parse of a long body, give up within a slice,
// where the whole check took four times as long at least; the parse that
// gave up is no finding on the text.  The contexts take the text over, as
// the program's do: it is checked where it lies.
TEST(ManifestVerify, EndingRunGetsNoVerdictFromALongManifest) {
    QOR_TEST_IN_FRESH_PROCESS();
    const std::string block = "-----BEGIN SIGNATURE-----\n", end = "AAAA\n-----END SIGNATURE-----";
    // `head`, then `line` up to 32 MiB, then `tail`, built in place: fresh
    // memory is what a large text costs here.
    const auto repeated = [](const std::string &head, const std::string &line, const std::string &tail) {
        std::string text = head;
        text.reserve((32u << 20) + line.size() + tail.size());
        while (text.size() < (32u << 20))
            text += line;
        return text += tail;
    };
    struct {
        const char *what;
        std::string text;
        double wholeCheck = 0;
    } rows[] = {
        {"a long signature block", repeated(kHeader + Line("a", "1") + "\n" + block, std::string(64, 'A') + "\n", end)},
        {"a long body", repeated(kHeader, Line("a", "1"), "\n" + block + end)}};
    const auto check = [](const std::string &text) {
        TextContext c;
        auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
        EXPECT_NE(copy, nullptr);
        std::memcpy(copy, text.data(), text.size());
        ManifestTakeText(c.get(), copy, text.size());
        const double start = ThreadSeconds();
        EXPECT_EQ(ManifestVerify(c.get(), copy, static_cast<uint32_t>(text.size()), nullptr, nullptr, nullptr, 0),
                  QorEndingSignal() != 0 ? SMF_EINTERNAL : SMF_ESSFLIB) // no crypto library is bound
            << ManifestGetLastError(c.get());
        if (QorEndingSignal() != 0) {
            EXPECT_STREQ(ManifestGetLastError(c.get()), "The signature check was ended by a signal");
        }
        return ThreadSeconds() - start;
    };
    for (auto &row : rows)
        row.wholeCheck = check(row.text);
    QorNoteEnding(SIGTERM);
    for (const auto &row : rows)
        EXPECT_LT(check(row.text), row.wholeCheck / 4) << row.what << ": a whole check " << row.wholeCheck << " s";
}

// SipHash-2-4 as its authors' reference gives it (key 00..0f, the message
// the first n bytes of 00 01 02 ...): the index's hash is the keyed function
// and no look-alike whose outputs a signer could predict.
TEST(ManifestIndex, KeyedHashIsSipHash) {
    const SmfHashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::string message;
    for (char c = 0; c < 15; ++c)
        message += c;
    EXPECT_EQ(SmfKeyedHash(key, ""), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(SmfKeyedHash(key, message), 0xa129ca6149be45e5ULL);
}

// The index's key is drawn in each process, so that no choice of names
// meets in the index of every run: the hashes of four names, as two fresh
// processes of this test print them, differ.  They are 32 bits each: a
// key drawn anew repeats all four by chance once in 2^128.
TEST(ManifestIndex, KeyIsDrawnInEachProcess) {
    constexpr const char *kPrint = "QOR_TEST_PRINT_NAME_HASHES";
    constexpr const char *kMark = "name hashes:";
    if (std::getenv(kPrint) != nullptr) {
        std::printf("%s", kMark);
        for (const char *name : {"", "a", "docs/a.txt", "c/0"})
            std::printf(" %08x", SmfNameHash(name));
        std::printf("\n");
        return;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string program(self, static_cast<size_t>(length));
    const auto printed = [&] {
        const std::string out = smftest::Shell(std::string(kPrint) + "=1 '" + program +
                                               "' --gtest_filter=ManifestIndex.KeyIsDrawnInEachProcess");
        const size_t at = out.find(kMark);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    const std::string first = printed(), second = printed();
    ASSERT_NE(first, "");
    EXPECT_NE(first, second);
}

// ---- queries ----

TEST(ManifestQueries, EmptyAndFilled) {
    TextContext fresh;
    EXPECT_EQ(ManifestGetFile(fresh.get()), nullptr);
    EXPECT_STREQ(ManifestGetLastError(fresh.get()), "Empty manifest content");
    EXPECT_EQ(ManifestLastErrorCode(fresh.get()), SMF_EINTERNAL);
    EXPECT_EQ(ManifestGetFileLength(fresh.get()), 0u); // the first error was dropped
    EXPECT_STREQ(ManifestGetLastError(fresh.get()), "Empty manifest content");
    EXPECT_STREQ(ManifestFileHashAlgorithm(fresh.get()), "SHA256");

    Loaded m(kHeader + Line("a", "1") + "\n");
    EXPECT_EQ(ManifestGetFile(m.get()), m->text);
    EXPECT_EQ(ManifestGetFileLength(m.get()), m->textLength);
    EXPECT_EQ(ManifestGetFileCounter(m.get()), 1u);
    EXPECT_EQ(ManifestGetFileList(m.get()), m->bodyRecords);
}

// ---- trace ----

// Each recorded message writes an error line from trace level 1: the
// message, or a line of the site's own in its place, or none where the
// site must stay quiet.  Matches in read mode show from level 3, a close
// whose open found nothing from level 2.
TEST(ManifestTrace, LinesOfEachLevel) {
    constexpr int kNever = 4;
    const struct {
        const char *text;
        int from; // the lowest trace level that shows it
    } lines[] = {
        {"Invalid file hash algorithm supplied", kNever}, // the parser's digest name: no line
        {"Error in haInit 4, Hash AlgId 0 [", 1},         // the site's line: result and digest id
        {"Manifest (update) context handle null. [", 1},  // nothing to record in, traced only
        {"Manifest (close) context handle null. [", 1},
        {"Digest of file >docs/a.txt< is not correct [", 1},
        {"File >c.txt< was not found in manifest [", 1},
        {"File (close) (name is null) not found in manifest", kNever},
        {"File not found in manifest\n", 2},
        {"SMF: Hash found for entry >docs/a.txt< \n", 3},
        {"SMF: Hash found for (partial search) entry >b.txt< \n", 3},
        {"SMF: Format must be PKCS7-TSTAMP  [", 1},
        {"Invalid SSF format supplied", kNever},
    };
    for (int level = 1; level <= 3; ++level) {
        testsupport::ScratchDir dir;
        tf = CTrcInit((dir / "dev_ruvidezever.trc").c_str(), 1, level);
        {
            TextContext unknownDigest("NOPE");
            EXPECT_EQ(AddFile(unknownDigest.get(), "a", "x"), SMF_EDIGESTLIB);
        }
        EXPECT_EQ(ManifestUpdateFile(nullptr, nullptr, 0), SMF_EINVARG);
        EXPECT_EQ(ManifestCloseFile(nullptr), SMF_EINVARG);
        {
            Loaded m(kHeader + Line("docs/a.txt", "hello\n") + Line("x/b.txt", "other") + Line("y/b.txt", "same") +
                     "\n");
            EXPECT_EQ(AddFile(m.get(), "docs/a.txt", "hello\n"), SMF_OK);
            EXPECT_EQ(AddFile(m.get(), "docs/a.txt", "hellO\n"), SMF_EDIGEST);
            EXPECT_EQ(AddFile(m.get(), "b.txt", "same", 1), SMF_OK);
            SmfFileType file{};
            EXPECT_EQ(ManifestOpenFile(m.get(), &file, "c.txt", 5, 0), SMF_EFILENOTFOUND);
            EXPECT_EQ(ManifestCloseFile(&file), SMF_EFILENOTFOUND);
        }
        {
            TextContext plain;
            ASSERT_EQ(AddFile(plain.get(), "a", "x"), SMF_OK);
            std::free(plain->signatureFormat);
            plain->signatureFormat = strdup("PKCS7");
            EXPECT_EQ(ManifestSign(plain.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), SMF_EINVARG);
        }
        tracetest::ResetTrace();
        const std::string trace = dir.Read("dev_ruvidezever.trc");
        for (const auto &l : lines)
            EXPECT_EQ(trace.find(l.text) != std::string::npos, level >= l.from)
                << "level " << level << ": " << l.text << "\n"
                << trace;
    }
}

} // namespace
