// Arbitrary bytes through every Unicode buffer converter and the 16-bit
// runtime's conversions and stream input: the first byte
// chooses the destination room, the rest is the source (as bytes for the
// decoders, as 16- or 32-bit units for the encoders).  Nothing may be read
// or written outside the buffers, the cursors must stay inside them, the
// result must be 0, 32, 512 or 2048, and whatever the strict and the UCS-2
// decoders accept must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/u16conv.h"
#include "text/u16stdio.h"
#include "text/ucsconv.h"
#include "text/utf16conv.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckResult(rscpReturnCode_t rc) { Check(rc == 0 || rc == 32 || rc == 512 || rc == 2048); }

// Runs f over src with exactly `room` destination units on the heap, so
// that any write past them is caught; returns what was written.
template <typename D, typename S, typename F>
std::vector<D> Convert(const std::vector<S> &src, std::size_t room, rscpReturnCode_t *rcOut, F f) {
    std::vector<D> dst(room);
    const S *s = src.data();
    D *d = dst.data();
    const rscpReturnCode_t rc = f(&s, src.data() + src.size(), &d, dst.data() + room);
    CheckResult(rc);
    Check(s >= src.data() && s <= src.data() + src.size());
    Check(d >= dst.data() && d <= dst.data() + room);
    Check(rc != 0 || s == src.data() + src.size());
    dst.resize(static_cast<std::size_t>(d - dst.data()));
    if (rcOut != nullptr)
        *rcOut = rc;
    return dst;
}

template <typename U> std::vector<U> AsUnits(const uint8_t *data, std::size_t size) {
    std::vector<U> v(size / sizeof(U));
    if (!v.empty())
        std::memcpy(v.data(), data, v.size() * sizeof(U));
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t room = data[0] % 2 == 0 ? size * 2 : data[0] / 2 % 16;
    const std::vector<unsigned char> bytes(data + 1, data + size);
    const uint32_t replacement = 0xFFFD;
    uint32_t count = 0;

    // Decoders, every mode, strict off and on, with and without replacement.
    for (int mode = 0; mode <= 3; ++mode)
        for (unsigned char strict = 0; strict <= 1; ++strict)
            for (const uint32_t *repl : {static_cast<const uint32_t *>(nullptr), &replacement}) {
                rscpReturnCode_t rc = 0;
                const auto units = Convert<QOR_UTF16>(
                    bytes, room, &rc, [&](auto... a) { return Utf8nToUtf16nBase(a..., repl, &count, mode, strict); });
                if (mode == 1 && strict && repl == nullptr && rc == 0) {
                    // Accepted input is well-formed UTF-8.
                    const auto back = Convert<unsigned char>(units, bytes.size(), nullptr,
                                                             [](auto... a) { return Utf16nToUtf8nGD(a...); });
                    Check(back == bytes);
                }
            }
    {
        // Accepted by the UCS-2 decoder, every unit is one character of its own.
        rscpReturnCode_t rc = 0;
        const auto units =
            Convert<QOR_UTF16>(bytes, room, &rc, [](auto... a) { return Utf8nToU2nSubst(a..., nullptr, nullptr); });
        if (rc == 0)
            Check(Convert<unsigned char>(units, bytes.size(), nullptr, [](auto... a) { return U2nToUtf8n(a...); }) ==
                  bytes);
    }
    using Dec16 = rscpReturnCode_t (*)(const unsigned char **, const unsigned char *, QOR_UTF16 **, const QOR_UTF16 *,
                                       const uint32_t *, uint32_t *);
    for (Dec16 f :
         {Utf8nToUtf16nSubstOld, Utf8nToUtf16nNoCCSubstOld, Utf8nToUtf16nSubstAllOld, Utf8nToUtf16nSwSubst,
          Utf8nToUtf16nSwNoCCSubst, Utf8nToU2nSubst, Utf8nToU2nNoCCSubst, Utf8nToU2nSwSubst, Utf8nToU2nSwNoCCSubst})
        for (const uint32_t *repl : {static_cast<const uint32_t *>(nullptr), &replacement})
            Convert<QOR_UTF16>(bytes, room, nullptr, [&](auto... a) { return f(a..., repl, &count); });
    for (auto f : {Utf8nToUtf16nGDOld, Utf8nToUtf16nSwGD, Utf8nToU2nGD, Utf8nToU2nSwGD})
        Convert<QOR_UTF16>(bytes, room, nullptr, [&](auto... a) { return f(a...); });
    using Dec32 = rscpReturnCode_t (*)(const unsigned char **, const unsigned char *, uint32_t **, const uint32_t *,
                                       const uint32_t *, uint32_t *);
    for (Dec32 f : {Utf8nToU4nSubst, Utf8nToU4nNoCCSubst, Utf8nToU4nSwSubst, Utf8nToU4nSwNoCCSubst})
        for (const uint32_t *repl : {static_cast<const uint32_t *>(nullptr), &replacement})
            Convert<uint32_t>(bytes, room, nullptr, [&](auto... a) { return f(a..., repl, &count); });
    for (auto f : {Utf8nToU4nGD, Utf8nToU4nSwGD})
        Convert<uint32_t>(bytes, room, nullptr, [&](auto... a) { return f(a...); });

    // Encoders, the source read as units.
    const auto units16 = AsUnits<QOR_UTF16>(data + 1, size - 1);
    const auto units32 = AsUnits<uint32_t>(data + 1, size - 1);
    const std::size_t room8 = room * 3;
    for (int mode = 0; mode <= 3; ++mode)
        Convert<unsigned char>(units16, room8, nullptr, [&](auto... a) {
            return Utf16nToUtf8nBase(a..., units32.empty() ? replacement : units32[0], mode);
        });
    for (auto f :
         {Utf16nToUtf8nOld, Utf16nToUtf8nGDOld, Utf16nToUtf8nNoCCOld, Utf16nToUtf8nSubstAllOld, Utf16nSwToUtf8n,
          Utf16nSwToUtf8nGD, Utf16nSwToUtf8nNoCC, U2nToUtf8n, U2nToUtf8nNoCC, U2nSwToUtf8n, U2nSwToUtf8nNoCC})
        Convert<unsigned char>(units16, room8, nullptr, [&](auto... a) { return f(a...); });
    for (auto f : {U4nToUtf8n, U4nToUtf8nNoCC, U4nToUtf8nGD, U4nSwToUtf8n, U4nSwToUtf8nNoCC, U4nSwToUtf8nGD})
        Convert<unsigned char>(units32, room8, nullptr, [&](auto... a) { return f(a...); });
    Convert<QOR_UTF16>(units32, room, nullptr, [](auto... a) { return U4nToUtf16n(a...); });
    Convert<uint32_t>(units16, room, nullptr, [](auto... a) { return Utf16nToU4n(a...); });

    // The 16-bit runtime's own conversions: terminated and counted sources.
    std::vector<unsigned char> terminated(bytes);
    terminated.push_back(0);
    std::vector<QOR_UTF16> out16(room + 1);
    Check(Utf8sToU2s(out16.data(), terminated.data(), room) <= room ||
          Utf8sToU2s(nullptr, terminated.data(), 0) == static_cast<std::size_t>(-1));
    // A destination size of 0 asks only for the count.
    std::size_t errors = 0;
    Check(Utf8snToU2n(out16.data(), room, bytes.data(), bytes.size(), &errors, '#') <= room || room == 0);
    Check(Utf8snToU2n(out16.data(), room, terminated.data(), SIZE_MAX, nullptr, 0) <= room || room == 0);
    std::vector<QOR_UTF16> units0(units16);
    units0.push_back(0);
    std::vector<unsigned char> out8(room8 + 1);
    Check(U2sToUtf8s(out8.data(), units0.data(), room8) <= room8);
    Check(U2snToUtf8n(out8.data(), room8, units16.data(), units16.size()) <= room8 || room8 == 0);

    // Stream input over the same bytes.
    if (!bytes.empty()) {
        std::FILE *f = fmemopen(const_cast<unsigned char *>(bytes.data()), bytes.size(), "r");
        if (f != nullptr) {
            Check(freadU16(out16.data(), 1, room, f) <= room);
            std::fclose(f);
        }
    }
    return 0;
}
