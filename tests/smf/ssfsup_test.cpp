// SSF support without a library: code names and descriptions, the binding's
// result names, signer-entry texts, the key=value reader and the hex dump.
#include <cstdlib>
#include <cstring>

#include "base/trace_fixture.h"
#include "smf/ssfsup.h"

namespace {

// Pins exact texts and return codes, so a change of a single blank in an output fails here. The
// code tests compare tables of literals. The signer-entry tests build records with Entry and read
// the result through EntryText, which also frees it; the list test composes its expected text from
// EntryText, so it follows the entry format that EntryTexts pins. The reader test walks a scratch
// file from open to close. The dump tests open a trace at a chosen level first, dump into it and
// read the lines back.
TEST(SsfCodes, NamesAndDescriptions) {
    const struct {
        SSF_RC code;
        const char *name, *description;
    } cases[] = {
        {0, "SSF_API_OK", "Success"},
        {22, "SSF_API_UNKNOWN_SIGNER",
         "Signer is not known or not trusted *OR* Recipient not found (in address book/PSE)"},
        {44, "SSF_API_CRL_OUTDATED", "CRL is outdated (CurrentTime>CRL.nextUpdate)"},
        {204, "SSF_KRN_NOSSFLIB", "SSF Toolkit not available"},
        {335, "SSF_API_PKCS7_WITHOUT_TSTAMP", "supplied PKCS7 does not contain an RFC3161 TimeStamp"},
        {452, "SSF_API_CASIGN_FAILED", "Signing by the CA failed"}, // the last row
        {14, "Unknown SSF-RC 0x0000000e", "Unknown SSF-RC 0x0000000e"},
        {999, "Unknown SSF-RC 0x000003e7", "Unknown SSF-RC 0x000003e7"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(SsfErrorName(c.code), c.name);
        EXPECT_STREQ(SsfErrorDescription(c.code), c.description);
    }
}

// The name of code 14 is read only after the description of 999 was formatted. With one shared
// buffer it would by then end in 000003e7 instead of 0000000e.
TEST(SsfCodes, NamesAndDescriptionsOfUnknownCodesKeepTheirOwnBuffers) {
    const char *name = SsfErrorName(14);
    const char *description = SsfErrorDescription(999);
    EXPECT_NE(name, description);
    EXPECT_STREQ(name, "Unknown SSF-RC 0x0000000e");
}

TEST(SsfCodes, EveryKnownCodeHasADescription) {
    // Known codes are told by the missing "Unknown" prefix, so a new table row is covered without
    // a change here as long as its code is below 500; the highest one now is 452.
    for (SSF_RC code = 0; code < 500; ++code) {
        if (std::strncmp(SsfErrorName(code), "Unknown", 7) != 0) {
            EXPECT_STRNE(SsfErrorDescription(code), "") << code;
        }
    }
}

// The code 2 lies in a gap between known values and -1 below them; both get one fixed text without
// the number, unlike the unknown codes of SsfErrorName.
TEST(SsfCodes, BindingResultNames) {
    const struct {
        int code;
        const char *name;
    } cases[] = {{0, "SSF_SUP_OK"},     {1, "SSF_SUP_ALREADYLOADED"}, {5, "SSF_SUP_NOTALLFUNCTIONS"},
                 {10, "SSF_SUP_NOLIB"}, {2, "<unknown SUP RC>"},      {-1, "<unknown SUP RC>"}};
    for (const auto &c : cases)
        EXPECT_STREQ(SsfSupErrorName(c.code), c.name) << c.code;
}

// ---- signer-entry texts ----

SigRcpSsfInfo Entry(const char *id, const char *reserved, const char *profile, SSF_RC result) {
    // The cast only satisfies the record's non-const fields: the tests pass string literals, which
    // must not be written to.
    auto text = [](const char *t) { return const_cast<char *>(t); };
    auto length = [](const char *t) { return static_cast<uint32_t>(std::strlen(t)); };
    // Each text is followed by its length without the terminator. The fixed "1234" is the PIN that
    // EntryTexts searches the output for.
    return {text(id),     length(id), text(reserved), length(reserved), text(profile), length(profile),
            text("1234"), 4,          result};
}

std::string EntryText(const SigRcpSsfInfo *entry, SSF_RC *rc = nullptr) {
    // Starts as null so that a call which hands out no text is recognised below.
    char *text = nullptr;
    uint32_t length = 0;
    SSF_RC result = SsfPRISigRcpSsfInfo(entry, &text, &length);
    if (rc != nullptr)
        *rc = result;
    if (text == nullptr)
        return "<none>";
    std::string copy(text, length);
    // Holds only if a terminator follows directly after the reported length and no null byte comes
    // earlier.
    EXPECT_EQ(std::strlen(text), length);
    std::free(text);
    return copy;
}

TEST(SsfSignerTexts, EntryTexts) {
    const std::string title = "Signer/Recipient Security Information :\n";
    // A number in brackets is the field's length, and an empty field gets no line at all. The
    // result line drops a leading "SSF_API_": 22 gives UNKNOWN_SIGNER, while 51 keeps its whole
    // name.
    const struct {
        SigRcpSsfInfo entry;
        std::string text;
    } cases[] = {
        {Entry("CN=a", "20260101000000Z", "LTScatwhf", 22),
         title + "Id     : CN=a (4)\nReserved: 20260101000000Z (15)\nProfile: LTScatwhf (9)\n"
                 "Result : UNKNOWN_SIGNER\n"},
        {Entry("", "", "", 51), title + "Result : SSF_AUX_NOMEMORY\n"}, // no "SSF_API_" to cut
        {Entry("", "", "", 0), title + "Result : OK\n"},
        {Entry("", "", "", 14), title + "Result : Unknown SSF-RC 0x0000000e\n"},
    };
    for (const auto &c : cases) {
        std::string text = EntryText(&c.entry);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find("1234"), std::string::npos); // never the PIN
    }
    SSF_RC rc = 0;
    EXPECT_EQ(EntryText(nullptr, &rc), "<none>");
    EXPECT_EQ(rc, SSF_AUX_NOSIGRCPINFO);
}

TEST(SsfSignerTexts, ListTexts) {
    SigRcpSsfInfo first = Entry("A", "", "", 0), second = Entry("B", "", "", 31);
    // The tail is declared first because the head links to it; the order in the text is that of
    // the links.
    SigRcpSsfInfoList tail{nullptr, &second}, head{&tail, &first};
    char *text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(SsfPRISigRcpSsfInfoList(&head, &text, &length), SSF_API_OK);
    // Each entry text ends in a newline, so the "\n" before "2. " makes a blank line between the
    // entries.
    EXPECT_EQ(std::string(text, length),
              "SIGNER/RECIPIENT SECURITY INFORMATION LIST :\n\n1. " + EntryText(&first) + "\n2. " + EntryText(&second));
    std::free(text);
    EXPECT_EQ(SsfPRISigRcpSsfInfoList(nullptr, &text, &length), SSF_AUX_NOSIGRCPINFOLIST);
    // A node without an entry gives the entry's error code, not the list's.
    SigRcpSsfInfoList hollow{nullptr, nullptr};
    // Cleared because the pointer was freed above; the null check below needs a known start.
    text = nullptr;
    EXPECT_EQ(SsfPRISigRcpSsfInfoList(&hollow, &text, &length), SSF_AUX_NOSIGRCPINFO);
    EXPECT_EQ(text, nullptr);
}

// ---- key=value files ----

TEST(SsfIniFile, KeysAndValues) {
    testsupport::ScratchDir dir;
    // Three of the six lines are skipped: the one starting with '*', the empty one and the one
    // without '='. Keys come back in upper case with their leading blanks kept; values lose the
    // blanks around them but keep a tab or carriage return. The last line counts without a
    // newline.
    dir.Write("f.ini", "  name = value  \n*name=value\n\nno equals sign\nKey=\tv\r\nlast=x");
    FILE *f = SsfSupIniFileOpen((dir / "f.ini").c_str());
    ASSERT_NE(f, nullptr);
    char *key = nullptr, *value = nullptr;
    const struct { const char *key, *value; } expected[] = {{"  NAME", "value"}, {"KEY", "\tv\r"}, {"LAST", "x"}};
    for (const auto &e : expected) {
        ASSERT_EQ(SsfSupIniFileParse(f, &key, &value), 0);
        EXPECT_STREQ(key, e.key);
        EXPECT_STREQ(value, e.value);
    }
    // 1 reports the end of the file, where 0 meant a pair was read.
    EXPECT_EQ(SsfSupIniFileParse(f, &key, &value), 1);
    SsfSupIniFileClose(f);
    SsfSupIniFileClose(nullptr);
    EXPECT_EQ(SsfSupIniFileOpen((dir / "missing").c_str()), nullptr);
}

// ---- hex dump ----

class SsfDump : public tracetest::TraceFile {};

TEST_F(SsfDump, LinesOfSixteenBytes) {
    Open(2);
    unsigned char data[20];
    // Bytes 0 to 15 are the letters A to P, bytes 16 to 19 the unprintable 0x10 to 0x13, which the
    // text column shows as dots.
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(i < 16 ? 'A' + i : i);
    // 5 times 4 makes the 20 bytes: one full line and one of four bytes.
    SsfSupDumpMemory(data, 5, 4, tf);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "00000000  41 42 43 44  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50   ABCDEFGHIJKLMNOP");
    // The short line is padded so that its text column starts where the full line's does: 11 + 40
    // + 2 = 53 characters after the offset, like 50 + 3 above. Twelve blanks then fill the text to
    // 16.
    EXPECT_EQ(lines[1], "00000010  10 11 12 13" + std::string(51 - 11, ' ') + "  ...." + std::string(12, ' '));
}

TEST_F(SsfDump, NullPointerAndLowLevels) {
    Open(2);
    SsfSupDumpMemory(nullptr, 4, 1, tf);
    EXPECT_EQ(Lines(), std::vector<std::string>{"NULL pointer => hexdump not possible"});
    tracetest::ResetTrace();
    // At level 1 both the dump and the null-pointer message stay out of the trace.
    Open(1);
    SsfSupDumpMemory("abc", 3, 1, tf);
    SsfSupDumpMemory(nullptr, 3, 1, tf);
    EXPECT_TRUE(Lines().empty());
}

} // namespace
