// The converter of the process code page against glibc's iconv(3) in the
// same run: 64 KiB blocks of Latin-1 text to UTF-8 and back, Shift-JIS
// text to UTF-8, GB18030 text (two- and four-byte codes, characters beyond
// the first plane) to UTF-8, random CJK ideographs in GB18030 and random
// kanji in Shift-JIS to UTF-8, UTF-8 to UTF-16 little-endian, entry names
// of 12 to 40 bytes through the string forms,
// the T1-shortcut pair 1100 -> 4103 through the engine, what the start costs
// (initialisation and the first activation of both directions: time and
// resident memory) and what an activation costs with and without the
// object cache.  Outputs are checked equal before
// anything is timed; then MB/s of both and their ratio are printed.
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rscp/rscp.h"
#include "rscp/rscpc.h"
#include "rscp/rscpcoc.h"
#include "rscp/rscphook.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 64 * 1024;
constexpr double kSeconds = 0.5; // per measurement

long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

// Latin-1 text: mostly ASCII, about one byte in ten from A0..FF.
std::string Latin1Text() {
    std::mt19937 rng(1);
    std::string s(kBlock, ' ');
    for (char &c : s)
        c = static_cast<char>(rng() % 10 == 0 ? 0xA0 + rng() % 0x60 : 0x20 + rng() % 0x5F);
    return s;
}

class Iconv {
  public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            std::perror("iconv_open");
            std::exit(1);
        }
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    ~Iconv() { iconv_close(cd_); }
    std::size_t operator()(const std::string &in, std::string &out) {
        char *ip = const_cast<char *>(in.data());
        std::size_t il = in.size();
        char *op = out.data();
        std::size_t ol = out.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
            std::perror("iconv");
            std::exit(1);
        }
        return out.size() - ol;
    }
    // Whether iconv takes the whole input.
    bool Reads(const std::string &in, std::string &out) {
        char *ip = const_cast<char *>(in.data());
        std::size_t il = in.size();
        char *op = out.data();
        std::size_t ol = out.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return iconv(cd_, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
    }

  private:
    iconv_t cd_;
};

// Shift-JIS text: the Latin-1 block's words with kana and kanji between
// them, through iconv.
std::string ShiftJisText() {
    static const char *const kWords[] = {"\xE6\x97\xA5\xE6\x9C\xAC",
                                         "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB",
                                         "\xE5\x90\x8D\xE5\x89\x8D",
                                         "\xE3\x81\x93\xE3\x82\x8C",
                                         "data",
                                         " ",
                                         "_2026",
                                         "\xE6\x9B\xB8\xE9\xA1\x9E"};
    std::mt19937 rng(2);
    std::string utf8;
    while (utf8.size() < kBlock)
        utf8 += kWords[rng() % 8];
    std::string sjis(utf8.size(), '\0');
    Iconv toSjis("SHIFT_JIS", "UTF-8");
    sjis.resize(toSjis(utf8, sjis));
    return sjis;
}

using Convert = std::function<std::size_t(const std::string &, std::string &)>;

// Bytes of input per second over repeated runs.
double Rate(const std::vector<std::string> &inputs, std::string &out, const Convert &convert) {
    std::size_t bytes = 0;
    std::size_t runs = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        for (const std::string &in : inputs) {
            convert(in, out);
            bytes += in.size();
        }
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kSeconds || runs < 3);
    return static_cast<double>(bytes) / elapsed / 1e6;
}

bool Compare(const char *name, const std::vector<std::string> &inputs, const Convert &ours, const Convert &theirs,
             std::size_t outSize) {
    std::string a(outSize, '\0');
    std::string b(outSize, '\0');
    for (const std::string &in : inputs) {
        const std::size_t n = ours(in, a);
        const std::size_t m = theirs(in, b);
        if (n != m || std::memcmp(a.data(), b.data(), n) != 0) {
            std::printf("%-34s outputs differ (%zu and %zu bytes)\n", name, n, m);
            return false;
        }
    }
    return true;
}

bool Measure(const char *name, const std::vector<std::string> &inputs, const Convert &ours, const Convert &theirs,
             std::size_t outSize) {
    if (!Compare(name, inputs, ours, theirs, outSize))
        return false;
    std::string out(outSize, '\0');
    const double a = Rate(inputs, out, ours);
    const double b = Rate(inputs, out, theirs);
    std::printf("%-34s %9.1f MB/s   iconv %9.1f MB/s   ratio %5.2f\n", name, a, b, a / b);
    return true;
}

// The engine through the counted shortcuts on one block.
std::size_t ToUtf8(const rscpCodePage_t *codePage, const std::string &in, std::string &out) {
    char *o = out.data();
    const QOR_UC *i = in.data();
    if (UcnToUtf8nCP(codePage, &o, out.data() + out.size(), &i, in.data() + in.size()) != 0)
        std::exit(2);
    return static_cast<std::size_t>(o - out.data());
}

std::size_t FromUtf8(const std::string &in, std::string &out) {
    QOR_UC *o = out.data();
    const char *i = in.data();
    if (Utf8nToUcnCP(nullptr, &o, out.data() + out.size(), &i, in.data() + in.size()) != 0)
        std::exit(2);
    return static_cast<std::size_t>(o - out.data());
}

// Entry names of 12 to 40 bytes cut from a text.
std::vector<std::string> Names(const std::string &text) {
    std::mt19937 rng(3);
    std::vector<std::string> names;
    for (std::size_t at = 0; names.size() < 2000;) {
        const std::size_t length = 12 + rng() % 29;
        if (at + length > text.size())
            at = 0;
        names.push_back(text.substr(at, length));
        at += length;
    }
    return names;
}

// Chinese text: words of two-byte codes, accented letters and symbols of
// the four-byte ranges, characters beyond the first plane, ASCII; as UTF-8.
std::string ChineseUtf8() {
    static const char *const kWords[] = {"\xE6\x95\xB0\xE6\x8D\xAE",
                                         "\xE6\x96\x87\xE4\xBB\xB6",
                                         "caf\xC3\xA9",
                                         "\xC3\xBC\xC3\xB1",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "\xF0\xA0\x80\x80",
                                         "data",
                                         " ",
                                         "\xE4\xB8\xAD\xE6\x96\x87"};
    std::mt19937 rng(4);
    std::string utf8;
    while (utf8.size() < kBlock)
        utf8 += kWords[rng() % 10];
    return utf8;
}

// Random CJK ideographs (U+4E00..U+9FA5) as GB18030 two-byte codes.
std::string RandomGb18030Cjk() {
    std::mt19937 rng(5);
    std::string utf8;
    while (utf8.size() < kBlock) {
        const uint32_t c = 0x4E00 + rng() % (0x9FA6 - 0x4E00);
        utf8 += static_cast<char>(0xE0 | c >> 12);
        utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    std::string gb(utf8.size(), '\0');
    Iconv toGb("GB18030", "UTF-8");
    gb.resize(toGb(utf8, gb));
    return gb;
}

// Random Shift-JIS double-byte codes of the kanji rows (leads 88..9F and
// E0..EA), those that iconv reads.
std::string RandomShiftJis() {
    std::mt19937 rng(6);
    std::string sjis;
    Iconv check("UTF-8", "SHIFT_JIS");
    std::string probe(8, '\0');
    while (sjis.size() < kBlock) {
        const unsigned lead = rng() % 2 == 0 ? 0x88 + rng() % 0x18 : 0xE0 + rng() % 0x0B;
        const unsigned trail = 0x40 + rng() % 0xBD;
        const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
        if (trail != 0x7F && check.Reads(code, probe))
            sjis += code;
    }
    return sjis;
}

// A converter as the T1 shortcut wants it: control codes, no own characters.
rscpCObj_t ShortcutConverter(const char *in, const char *out) {
    rscpCObj_t o;
    rscpCodePage_t a, b;
    std::memcpy(a, in, 4);
    std::memcpy(b, out, 4);
    rscpCInit(&o, &a, &b, 1, 1, 0);
    rscpCSetCtrlCodeCv(&o, 1);
    rscpCSetQOROwnChCv(&o, 0);
    if (rscpCActivate(&o) != 0)
        std::exit(2);
    return o;
}

std::size_t ThroughEngine(rscpCObj_t &o, const std::string &in, std::string &out) {
    unsigned char *op = reinterpret_cast<unsigned char *>(out.data());
    const unsigned char *ip = reinterpret_cast<const unsigned char *>(in.data());
    if (rscpCConvert(&o, &op, op + out.size(), &ip, ip + in.size()) != 0)
        std::exit(2);
    return static_cast<std::size_t>(op - reinterpret_cast<unsigned char *>(out.data()));
}

const char *NoObjectCache(const char *name) {
    return std::strcmp(name, "rscp/CActivate/cache/size") == 0 ? "0" : nullptr;
}

// Nanoseconds per activation of one pair activated before.
double ActivationNs() {
    rscpCObj_t o = ShortcutConverter("1100", "4103");
    const rscpCObj_t fresh = o;
    std::size_t runs = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 1000; ++i) {
            o = fresh;
            o.timestamp = 0;
            if (rscpCActivate(&o) != 0)
                std::exit(2);
        }
        runs += 1000;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kSeconds);
    return elapsed * 1e9 / static_cast<double>(runs);
}

// An activation that the object cache answers, and one with the cache off
// (the profile says 0; the cache reads it again at its next store).
void MeasureActivation() {
    const double hit = ActivationNs();
    rscpSetHook_qorgparam(NoObjectCache);
    hLastObjectCnt = 0;
    hLastObjectMax = -1;
    const double off = ActivationNs();
    rscpSetHook_qorgparam(nullptr);
    hLastObjectMax = -1;
    std::printf("%-34s %9.0f ns   cache off %9.0f ns   ratio %5.2f\n", "rscpCActivate, object-cache hit", hit, off,
                off / hit);
}

} // namespace

int main() {
    // The start first, in a process that has converted nothing yet.
    const long residentBefore = ResidentKiB();
    const Clock::time_point start = Clock::now();
    rscpi_init(~0u);
    std::string probe(8, '\0');
    ToUtf8(nullptr, "\xE9", probe);
    FromUtf8("\xC3\xA9", probe);
    const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long residentAfter = ResidentKiB();
    std::printf("%-34s %9.3f ms   resident +%ld KiB\n", "start (init + both activations)", startMs,
                residentAfter - residentBefore);

    const std::string latin1 = Latin1Text();
    Iconv latin1ToUtf8("UTF-8", "ISO-8859-1");
    Iconv utf8ToLatin1("ISO-8859-1", "UTF-8");
    std::string utf8(2 * kBlock, '\0');
    utf8.resize(latin1ToUtf8(latin1, utf8));
    const std::string sjis = ShiftJisText();
    Iconv sjisToUtf8("UTF-8", "SHIFT_JIS");
    const rscpCodePage_t sjisCp = {'8', '0', '0', '0'};

    bool ok = Measure(
        "1100 -> 4110, 64 KiB blocks", {latin1},
        [](const std::string &in, std::string &out) { return ToUtf8(nullptr, in, out); }, std::ref(latin1ToUtf8),
        2 * kBlock);
    ok &= Measure("4110 -> 1100, 64 KiB blocks", {utf8}, FromUtf8, std::ref(utf8ToLatin1), 2 * kBlock);
    ok &= Measure(
        "8000 -> 4110, 64 KiB blocks", {sjis},
        [&](const std::string &in, std::string &out) { return ToUtf8(&sjisCp, in, out); }, std::ref(sjisToUtf8),
        3 * kBlock);

    const std::vector<std::string> names = Names(latin1);
    std::vector<std::string> utf8Names;
    for (const std::string &name : names) {
        std::string out(2 * name.size() + 1, '\0');
        utf8Names.push_back(out.substr(0, latin1ToUtf8(name, out)));
    }
    ok &= Measure(
        "UcsToUtf8s, names of 12-40 bytes", names,
        [](const std::string &in, std::string &out) {
            uint32_t n = 0;
            UcsToUtf8s(out.data(), static_cast<int32_t>(out.size()), &n, in.c_str());
            return static_cast<std::size_t>(n);
        },
        std::ref(latin1ToUtf8), 128);
    ok &= Measure(
        "Utf8sToUcsOverlap, names", utf8Names,
        [](const std::string &in, std::string &out) {
            // In place, as the archive reader converts its name buffer.
            std::memcpy(out.data(), in.c_str(), in.size() + 1);
            uint32_t n = 0;
            Utf8sToUcsOverlap(out.data(), static_cast<int32_t>(out.size()), &n, out.data());
            return static_cast<std::size_t>(n);
        },
        std::ref(utf8ToLatin1), 128);

    rscpCObj_t latin1ToUtf16 = ShortcutConverter("1100", "4103");
    Iconv latin1ToUtf16le("UTF-16LE", "ISO-8859-1");
    ok &= Measure(
        "1100 -> 4103 (T1 shortcut), 64 KiB", {latin1},
        [&](const std::string &in, std::string &out) { return ThroughEngine(latin1ToUtf16, in, out); },
        std::ref(latin1ToUtf16le), 2 * kBlock);

    const std::string chinese = ChineseUtf8();
    Iconv utf8ToGb("GB18030", "UTF-8");
    std::string gb(2 * kBlock, '\0');
    gb.resize(utf8ToGb(chinese, gb));
    rscpCObj_t gbToUtf8 = ShortcutConverter("8401", "4110");
    Iconv gbToUtf8Iconv("UTF-8", "GB18030");
    ok &= Measure(
        "8401 (GB18030) -> 4110, 64 KiB", {gb},
        [&](const std::string &in, std::string &out) { return ThroughEngine(gbToUtf8, in, out); },
        std::ref(gbToUtf8Iconv), 3 * kBlock);
    const std::string randomGb = RandomGb18030Cjk();
    ok &= Measure(
        "8401 -> 4110, random CJK, 64 KiB", {randomGb},
        [&](const std::string &in, std::string &out) { return ThroughEngine(gbToUtf8, in, out); },
        std::ref(gbToUtf8Iconv), 3 * kBlock);
    const std::string randomSjis = RandomShiftJis();
    ok &= Measure(
        "8000 -> 4110, random kanji, 64 KiB", {randomSjis},
        [&](const std::string &in, std::string &out) { return ToUtf8(&sjisCp, in, out); }, std::ref(sjisToUtf8),
        3 * kBlock);
    rscpCObj_t utf8ToUtf16 = ShortcutConverter("4110", "4103");
    Iconv utf8ToUtf16Iconv("UTF-16LE", "UTF-8");
    ok &= Measure(
        "4110 -> 4103, 64 KiB blocks", {chinese},
        [&](const std::string &in, std::string &out) { return ThroughEngine(utf8ToUtf16, in, out); },
        std::ref(utf8ToUtf16Iconv), 2 * kBlock);
    MeasureActivation();
    return ok ? 0 : 1;
}
