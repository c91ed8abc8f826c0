// The UTF-8 and UTF-16 buffer converters against glibc's iconv, over 64 KiB
// of 7-bit text and of mixed text (one to four bytes a character), in one
// call per buffer.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/utf16conv.h"

namespace {

constexpr std::size_t kBytes = 64 * 1024;

// UTF-8 text of about kBytes: 7-bit only, or characters of every length.
std::string Text(bool mixed) {
    // The fixed seed gives every benchmark the same text, so their rates can be compared.
    std::mt19937 rng(1);
    std::string s;
    // The last character may overshoot: mixed text can end up to three bytes past kBytes, 7-bit
    // text ends exactly on it. Callers therefore size buffers from the string, not from kBytes.
    while (s.size() < kBytes) {
        const unsigned kind = mixed ? rng() % 4 : 0;
        // The ranges are 0x20-0x7E, 0x80-0x7FF, 0x800-0x77FF and 0x10000-0x1FFFE. The third stops
        // below 0xD800, so no surrogate is ever encoded and the text stays valid UTF-8.
        uint32_t c = kind == 0   ? 0x20 + rng() % 0x5F
                     : kind == 1 ? 0x80 + rng() % 0x780
                     : kind == 2 ? 0x800 + rng() % 0x7000
                                 : 0x10000 + rng() % 0xFFFF;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            // The shift binds tighter than the OR: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            s += static_cast<char>(0xC0 | c >> 6);
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | c >> 12);
            s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | c >> 18);
            s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

std::vector<QOR_UTF16> ToUnits(const std::string &utf8) {
    // One unit per UTF-8 byte is always enough: one to three bytes become one unit, four bytes
    // become a surrogate pair.
    std::vector<QOR_UTF16> units(utf8.size());
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    QOR_UTF16 *d = units.data();
    Utf8nToUtf16nSubst(&s, s + utf8.size(), &d, d + units.size(), nullptr, nullptr);
    // The converter has moved d past the last unit written, so the distance from the start is the
    // real length.
    units.resize(static_cast<std::size_t>(d - units.data()));
    return units;
}

void BM_Decode(benchmark::State &state) {
    const std::string text = Text(state.range(0) != 0);
    std::vector<QOR_UTF16> out(text.size());
    for (auto _ : state) {
        // The call advances both pointers, so each pass must set them back to the start.
        const auto *s = reinterpret_cast<const unsigned char *>(text.data());
        QOR_UTF16 *d = out.data();
        benchmark::DoNotOptimize(Utf8nToUtf16nSubst(&s, s + text.size(), &d, d + out.size(), nullptr, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Encode(benchmark::State &state) {
    const std::string text = Text(state.range(0) != 0);
    const std::vector<QOR_UTF16> units = ToUnits(text);
    // Encoding restores the original text, so its size is exactly the room needed.
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        const QOR_UTF16 *s = units.data();
        unsigned char *d = out.data();
        benchmark::DoNotOptimize(Utf16nToUtf8n(&s, s + units.size(), &d, d + out.size()));
        benchmark::ClobberMemory();
    }
    // Counts UTF-8 bytes although the input is UTF-16, which keeps the rate comparable with
    // decoding.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// iconv from one encoding to the other over the same text.
void Iconv(benchmark::State &state, const char *from, const char *to, bool decode) {
    const std::string text = Text(state.range(0) != 0);
    const std::vector<QOR_UTF16> units = ToUnits(text);
    std::string in =
        decode ? text : std::string(reinterpret_cast<const char *>(units.data()), units.size() * sizeof(QOR_UTF16));
    // The worst case is 7-bit text decoded to UTF-16, where each byte becomes two.
    std::string out(text.size() * 2, '\0');
    // Opened once outside the loop, so only conversion is timed.
    iconv_t cd = iconv_open(to, from);
    for (auto _ : state) {
        // iconv advances the pointers and lowers the counts, so all four start afresh in each
        // pass.
        char *ip = in.data();
        std::size_t il = in.size();
        char *op = out.data();
        std::size_t ol = out.size();
        benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_IconvDecode(benchmark::State &state) { Iconv(state, "UTF-8", "UTF-16LE", true); }
void BM_IconvEncode(benchmark::State &state) { Iconv(state, "UTF-16LE", "UTF-8", false); }

} // namespace

// Argument 0: 7-bit text; 1: mixed text.
BENCHMARK(BM_Decode)->Arg(0)->Arg(1);
BENCHMARK(BM_IconvDecode)->Arg(0)->Arg(1);
BENCHMARK(BM_Encode)->Arg(0)->Arg(1);
BENCHMARK(BM_IconvEncode)->Arg(0)->Arg(1);
