// The time-stamp client's support: URL splitting, the message chain, the
// checking allocator, hex dumps and dump files (against coreutils' base64).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/trace_fixture.h"
#include "smf/oracle.h"
#include "smf/smfutil.h"

namespace {

std::string Text(const char *text) { return text != nullptr ? text : "<null>"; }

class SmfUtil : public tracetest::TraceFile {
  protected:
    void SetUp() override {
        tracetest::TraceFile::SetUp();
        SmfUtilActivateMemoryCheck(1);
    }
    void TearDown() override {
        if (messages.text != nullptr)
            SmfUtilFree(messages.text, __LINE__);
        EXPECT_EQ(SmfUtilCheckMemoryState(), 0) << "every allocation released, no tracking error";
        SmfUtilActivateMemoryCheck(0);
        SmfUtilSetTracefile(nullptr);
        tracetest::TraceFile::TearDown();
    }
    void Trace(int level) {
        Open(level);
        SmfUtilSetTracefile(tf);
    }
    SmfUtilMessageType messages{};
};

TEST_F(SmfUtil, SplitURL) {
    const struct {
        const char *url;
        int rc;
        const char *scheme = nullptr, *user = nullptr, *password = nullptr, *host = nullptr, *port = nullptr,
                   *path = nullptr, *clean = nullptr;
    } cases[] = {
        {"https://me:secret@tsa.example:8443/ts/query", 0, "https", "me", "secret", "tsa.example", "8443", "/ts/query",
         "https://tsa.example:8443/ts/query"},
        {"http://h/p@q", 0, "http", nullptr, nullptr, "h", nullptr, "/p@q", "http://h/p@q"}, // "@" of the path
        {"http://h", 0, "http", nullptr, nullptr, "h", nullptr, nullptr, "http://h"},
        {"http://h:80", 0, "http", nullptr, nullptr, "h", "80", nullptr, "http://h:80"},
        {"http://h/a:b", 0, "http", nullptr, nullptr, "h", nullptr, "/a:b", "http://h/a:b"}, // ":" of the path
        {"http://u:p@h", 0, "http", "u", "p", "h", nullptr, nullptr, "http://h"},
        // An IPv6 address in brackets: the port's colon follows the "]".
        {"http://[::1]:8443/p", 0, "http", nullptr, nullptr, "[::1]", "8443", "/p", "http://[::1]:8443/p"},
        {"http://u:p@[fe80::2]/a:b", 0, "http", "u", "p", "[fe80::2]", nullptr, "/a:b", "http://[fe80::2]/a:b"},
        {"http://[::1]", 0, "http", nullptr, nullptr, "[::1]", nullptr, nullptr, "http://[::1]"},
        {"http://[::1:8443/p", 1}, // no "]"
        {"http://[::1/p]", 1},     // its "]" in the path
        {"http://u@h/", 1},        // no colon before the at sign
        {"tsa.example/ts", 1},     // no scheme separator
        {nullptr, 1},
    };
    for (const auto &k : cases) {
        SmfUtilURLComponents *parts = nullptr;
        char *clean = nullptr;
        ASSERT_EQ(SmfUtilSplitURL(&messages, k.url, &parts, &clean), k.rc) << Text(k.url);
        if (k.rc != 0) {
            EXPECT_EQ(parts, nullptr);
            continue;
        }
        EXPECT_EQ(Text(parts->scheme), Text(k.scheme));
        EXPECT_EQ(Text(parts->user), Text(k.user));
        EXPECT_EQ(Text(parts->password), Text(k.password));
        EXPECT_EQ(Text(parts->host), Text(k.host));
        EXPECT_EQ(Text(parts->port), Text(k.port)) << k.url;
        EXPECT_EQ(Text(parts->path), Text(k.path)) << k.url;
        EXPECT_STREQ(clean, k.clean);
        SmfUtilReleaseURLComponents(parts);
        SmfUtilFree(clean, __LINE__);
    }
    // The refusals, newest first.
    EXPECT_STREQ(messages.text, "URL with value <NULL> is not permitted <-- URL \"tsa.example/ts\" does not have "
                                "scheme/host separator (://) <-- URL \"http://u@h/\" contains @-sign to indicate "
                                "user-password-embedding, but does not have :-sign to separate them <-- URL host "
                                "\"[::1\" opens an address with \"[\", but no \"]\" closes it <-- URL host "
                                "\"[::1:8443\" opens an address with \"[\", but no \"]\" closes it");
}

TEST_F(SmfUtil, ErrorsChainAndGoToTheTrace) {
    Trace(1);
    SmfUtilTrace(SMFUTIL_TRACE_ERROR, &messages, "%s", "first");
    SmfUtilTrace(SMFUTIL_TRACE_2, &messages, "not at level 1");
    SmfUtilTrace(SMFUTIL_TRACE_ERROR, &messages, "second");
    SmfUtilTrace(SMFUTIL_TRACE_1, &messages, "plain");
    const std::string long_(3000, 'x');
    SmfUtilTrace(SMFUTIL_TRACE_ERROR, &messages, "third %s", long_.c_str());
    EXPECT_EQ(std::string(messages.text), "third " + long_ + " <-- second <-- first");
    EXPECT_GE(messages.capacity, static_cast<int32_t>(std::strlen(messages.text) + 1));
    EXPECT_EQ((messages.capacity - 50) % 50, 0) << "grown from 50 in steps of 50";
    const std::string body = Body();
    EXPECT_NE(body.find("*** ERROR => SmfUtil: first ["), std::string::npos) << body;
    EXPECT_NE(body.find("SmfUtil: plain ["), std::string::npos) << body;
    EXPECT_EQ(body.find("not at level 1"), std::string::npos) << body;
}

TEST_F(SmfUtil, TrackingFindsDoubleFreesCorruptionAndLeaks) {
    char *text = static_cast<char *>(SmfUtilAlloc(SMFUTIL_CHARACTERS, 0, 4, __LINE__));
    std::memcpy(text, "abcd", 4);
    SmfUtilFree(text, __LINE__);
    EXPECT_EQ(SmfUtilCheckMemoryState(), 0);
    SmfUtilFree(text, __LINE__); // released before: reported, left alone
    EXPECT_EQ(SmfUtilCheckMemoryState(), 1);

    SmfUtilActivateMemoryCheck(1);
    auto *bytes = static_cast<unsigned char *>(SmfUtilAlloc(SMFUTIL_BYTES, 8, 0, __LINE__));
    bytes[8] = 0; // over the guard
    SmfUtilFree(bytes, __LINE__);
    EXPECT_EQ(SmfUtilCheckMemoryState(), 1);

    SmfUtilActivateMemoryCheck(1);
    void *kept = SmfUtilAlloc(SMFUTIL_BYTES, 8, 0, __LINE__);
    EXPECT_EQ(SmfUtilCheckMemoryState(), 1) << "still allocated at the checkpoint";
    SmfUtilActivateMemoryCheck(0);
    SmfUtilFree(kept, __LINE__);
    SmfUtilActivateMemoryCheck(1);
}

TEST_F(SmfUtil, HexDumpLines) {
    Trace(3);
    const unsigned char data[18] = {0x41, 0x0A, 0xC3, 0x7E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x7F};
    SmfUtilHextrace(&messages, data, sizeof data);
    SmfUtilHextrace(&messages, nullptr, 5);
    const std::string body = Body();
    EXPECT_NE(body.find("SmfUtil:     00000000 41 0A C3 7E 00 00 00 00 00 00 00 00 00 00 00 00  A..~............ ["),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("SmfUtil:     00000010 20 7F " + std::string(42, ' ') + "  .               ["),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Binary dump: Incoming data are NULL"), std::string::npos) << body;
}

TEST_F(SmfUtil, DumpFilesAreCountedAndNeverWrittenThroughALink) {
    Trace(3);
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::string data = smftest::RandomBytes(200, 3);
    // Links waiting under the names of the next seconds' first dumps.
    dir.Write("victim", "unchanged");
    const time_t now = std::time(nullptr);
    for (time_t t = now; t <= now + 2; ++t)
        ASSERT_EQ(symlink("victim", ("dev_smfutil_" + std::to_string(t) + "_0_sig.b64").c_str()), 0);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    SmfUtilWriteBinaryToFile(&messages, bytes, static_cast<uint32_t>(data.size()), "sig", "Signature");
    SmfUtilWriteBinaryToFile(&messages, bytes, static_cast<uint32_t>(data.size()), "sig", "Signature");
    std::filesystem::current_path(here);
    EXPECT_EQ(dir.Read("victim"), "unchanged");
    // The second dump of the same second is number 1, and is written.
    std::string written;
    for (time_t t = now; t <= now + 2 && written.empty(); ++t)
        if (dir.Exists("dev_smfutil_" + std::to_string(t) + "_1_sig.bin"))
            written = "dev_smfutil_" + std::to_string(t) + "_1_sig";
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(dir.Read(written + ".bin"), data);
    EXPECT_EQ(dir.Read(written + ".b64"), smftest::Filter("base64 -w 64", data));
    EXPECT_NE(Body().find("Created file \"" + written + ".b64\" with the Base64 represenatation of \"Signature\""),
              std::string::npos);
}

} // namespace
