// Entry names as the archive tool converts them: a name's bytes read as the
// process code page (1100) go to UTF-8 for the archive and come back from
// it on extraction.  Every name made of the repertoire of a code page that
// converts, in its own bytes and in UTF-8, and random bytes, come back
// unchanged, and what is stored is UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "hexbytes.h"
#include "iconv_oracle.h"
#include "rscp/rscp.h"
#include "rscp/rscpf5.h"

namespace {

using namespace rscptest;

// Longest name part a file system takes.
constexpr std::size_t kNameBytes = 255;

class EntryNames : public ConvTest {
  protected:
    // The name stored and the name extracted from it; false when either
    // conversion fails.
    static bool RoundTrip(const std::string &name, std::string *stored, std::string *back) {
        std::string utf8(6 * name.size() + 1, '\0');
        uint32_t n = 0;
        if (UcsToUtf8s(utf8.data(), static_cast<int32_t>(utf8.size()), &n, name.c_str()) != 0)
            return false;
        stored->assign(utf8.data(), n);
        std::string out(name.size() + 1, '\0');
        if (Utf8sToUcs(out.data(), static_cast<int32_t>(out.size()), &n, stored->c_str()) != 0)
            return false;
        back->assign(out.data(), n);
        return true;
    }

    // Whether the name comes back unchanged as valid UTF-8; the first
    // failures are reported.
    static bool Unchanged(const std::string &name, const char *what) {
        static IconvConverter utf8Check("UTF-32BE", "UTF-8");
        std::string stored, back;
        const bool converted = RoundTrip(name, &stored, &back);
        const bool ok = converted && back == name && !utf8Check(stored).empty();
        EXPECT_TRUE(ok) << what << ": " << HexText(name) << " stored as " << HexText(stored) << ", back "
                        << HexText(back);
        return ok;
    }

    // The codes of the page that read as a character, in the page's bytes
    // and in UTF-8: every byte and, for multi-byte and Unicode pages, every
    // two-byte code with a lead from 81.
    static void Repertoire(const char *codePage, std::vector<std::string> *own, std::vector<std::string> *utf8) {
        rscpCObj_t o = Object(codePage, "4110", 0, 0, 0, 1, 1);
        const char *row = rscpf5gi_get_f5_codepage(codePage);
        const bool multiByte =
            row != nullptr && (std::strncmp(row + 7, "03", 2) == 0 || std::strncmp(row + 7, "06", 2) == 0);
        std::vector<std::string> codes;
        for (int b = 1; b < 256; ++b)
            codes.emplace_back(1, static_cast<char>(b));
        if (multiByte)
            for (int lead = 0x81; lead <= 0xFE; ++lead)
                for (int trail = 0x21; trail <= 0xFE; ++trail)
                    codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        for (const std::string &code : codes) {
            const Converted r = Convert(o, code, 32);
            if (r.rc != 0 || r.out.empty() || r.out.find('\0') != std::string::npos)
                continue;
            own->push_back(code);
            utf8->push_back(r.out);
        }
    }

    // The parts joined into names of at most kNameBytes bytes.
    static std::vector<std::string> Names(const std::vector<std::string> &parts) {
        std::vector<std::string> names(1);
        for (const std::string &part : parts) {
            if (names.back().size() + part.size() > kNameBytes)
                names.emplace_back();
            names.back() += part;
        }
        return names;
    }
};

TEST_F(EntryNames, EveryConvertedPagesRepertoireComesBackUnchanged) {
    std::vector<std::string> catalogue;
    rscpf5f1_get_codepage();
    for (const char *cp = rscpf5f2_get_codepage(); cp != nullptr; cp = rscpf5f2_get_codepage())
        catalogue.emplace_back(cp, 4);
    int pages = 0;
    for (const std::string &codePage : catalogue) {
        if (rscpf5gir_get_f5_codepage_raw(codePage.c_str()) == nullptr)
            continue; // no tables: nothing converts
        rscpCObj_t probe;
        rscpCodePage_t in, out = {'4', '1', '1', '0'};
        std::memcpy(in, codePage.data(), 4);
        rscpCInit(&probe, &in, &out, 0, 0, 0);
        if (rscpCActivate(&probe) != 0)
            continue; // 6200: resolved by the language to a page without tables
        std::vector<std::string> own, utf8;
        Repertoire(codePage.c_str(), &own, &utf8);
        if (own.empty())
            continue;
        ++pages;
        int wrong = 0;
        for (const std::vector<std::string> *parts : {&own, &utf8})
            for (const std::string &name : Names(*parts))
                if (!Unchanged(name, codePage.c_str()) && ++wrong >= 3)
                    break;
        EXPECT_EQ(wrong, 0) << codePage;
    }
    std::printf("code pages whose repertoire came back unchanged: %d\n", pages);
    EXPECT_GE(pages, 89);
}

// Names of random bytes (every byte but NUL), such as a hostile archive or
// file system may hold: own characters' escape sequences, lone ESC and
// separator bytes, broken UTF-8 as Latin-1.
TEST_F(EntryNames, RandomBytesComeBackUnchanged) {
    std::mt19937 random(57);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<std::size_t> length(1, kNameBytes);
    const std::string pieces[] = {"\x1b", "\x1b(", "\x1b(@", "\x1b`", "\x1b,", "\x1c", "\x1b$B", "\xef\xa3\xbf"};
    int wrong = 0;
    for (int i = 0; i < 2000 && wrong < 3; ++i) {
        std::string name;
        const std::size_t size = length(random);
        while (name.size() < size)
            name += i % 2 == 0 ? std::string(1, static_cast<char>(byte(random))) : pieces[byte(random) % 8];
        wrong += Unchanged(name, "random") ? 0 : 1;
    }
}

} // namespace
