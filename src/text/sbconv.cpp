// Conversions between 8-bit text and 7-bit ASCII, plain bytes and 16-bit units.
#include "text/sbconv.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "text/scratch.h"

namespace {

// Converts between 8-bit text and 7-bit ASCII or plain bytes, and widens 8-bit text to 16-bit
// units. The substituting copies run through SubstituteBytes, while most unchanged copies come
// down to strcpy, memcpy or CopyAvailable. The Vola functions take a scratch block through
// ScratchCopy and convert it in place, so their results last only until the ring comes round
// again. Apart from that ring, the state shared between calls is the atomic counter raised by
// UcToA7.
constexpr unsigned kFirstHigh = 0x80; // first byte without a 7-bit image
constexpr char kNoImage = '#';
constexpr int kOverflow = 32; // the destination filled up first

// Bytes replaced by UcToA7 since start or the last reset.
std::atomic<std::uint64_t> g_a7Replaced{0};

inline bool IsSevenBit(QOR_UC c) { return static_cast<unsigned char>(c) < kFirstHigh; }

// The replacement for bytes without image: the low byte of subst when that
// is 7-bit itself, else '#'.
inline char SevenBitSubstitute(int subst) {
    // Only the low byte counts: 0x13F gives '?' (0x3F), while 0xE4 falls back to '#', so the
    // result is 7-bit for every subst.
    const auto low = static_cast<char>(subst & 0xFF);
    return IsSevenBit(low) ? low : kNoImage;
}

void SubstituteBytes(char *dst, const QOR_UC *src, std::size_t n, char subst) {
    // Reading and writing use the same index, so dst may be src, as UcsToA7sVola and UcnToA7nVola
    // need.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = IsSevenBit(src[i]) ? src[i] : subst;
}

// Copy of the string with its terminator in a scratch block.
QOR_UC *ScratchCopy(const char *src) {
    const std::size_t size = std::strlen(src) + 1;
    auto *block = static_cast<QOR_UC *>(rscpuc_next_buff(static_cast<int>(size)));
    std::memcpy(block, src, size);
    return block;
}

// Copy of n bytes in a scratch block of n bytes.
QOR_UC *ScratchCopy(const char *src, int n) {
    auto *block = static_cast<QOR_UC *>(rscpuc_next_buff(n));
    if (n > 0)
        std::memcpy(block, src, static_cast<std::size_t>(n));
    return block;
}

// Moves the smaller of the room and the bytes left, then advances both pointers, so a caller can
// empty dst and call again. With room for 4 and 10 bytes left, 4 are moved and 32 is returned; the
// next call begins at the fifth byte.
int CopyAvailable(QOR_UC **dst, const QOR_UC *dstEnd, const QOR_UC **src, const QOR_UC *srcEnd) {
    const std::size_t room = static_cast<std::size_t>(dstEnd - *dst);
    const std::size_t left = static_cast<std::size_t>(srcEnd - *src);
    const std::size_t n = room < left ? room : left;
    if (n != 0)
        std::memmove(*dst, *src, n);
    *dst += n;
    *src += n;
    // An exact fit is a success: the test is whether the source ran out, not whether dst is full.
    return n == left ? 0 : kOverflow;
}

} // namespace

int UcToA7(int c) {
    if (IsSevenBit(static_cast<QOR_UC>(c)))
        return c;
    // Relaxed order is enough, because the counter is a plain tally and orders no other data.
    g_a7Replaced.fetch_add(1, std::memory_order_relaxed);
    return kNoImage;
}

int B8ToA7(int c) { return UcToA7(c); }

unsigned int UcsToA7s_ErrCnt() { return static_cast<unsigned int>(g_a7Replaced.load(std::memory_order_relaxed)); }

void UcsToA7s_ErrReset() { g_a7Replaced.store(0, std::memory_order_relaxed); }

void A7sToUcs(QOR_UC *dst, const char *src) { std::strcpy(dst, src); }

void A7nToUcn(QOR_UC *dst, const char *src, int n) {
    if (n > 0)
        std::memcpy(dst, src, static_cast<std::size_t>(n));
}

int UcsToA7sCheck(char *dst, const QOR_UC *src) {
    std::size_t i = 0;
    for (; src[i] != '\0' && IsSevenBit(src[i]); ++i)
        dst[i] = src[i];
    dst[i] = '\0';
    return src[i] != '\0';
}

int UcnToA7nCheck(char *dst, const QOR_UC *src, int n) {
    for (int i = 0; i < n; ++i) {
        // The bytes copied before the stop remain in dst, and nothing marks where they end.
        if (!IsSevenBit(src[i]))
            return 1;
        dst[i] = src[i];
    }
    return 0;
}

void UcsToA7sSubst(char *dst, const QOR_UC *src, int subst) {
    // The + 1 sends the terminator through the same loop; being 0, it is 7-bit and is copied
    // unchanged.
    SubstituteBytes(dst, src, std::strlen(src) + 1, SevenBitSubstitute(subst));
}

void UcnToA7nSubst(char *dst, const QOR_UC *src, int n, int subst) {
    if (n > 0)
        SubstituteBytes(dst, src, static_cast<std::size_t>(n), SevenBitSubstitute(subst));
}

void UcnToA7n(char *dst, const QOR_UC *src, int n) { UcnToA7nSubst(dst, src, n, kNoImage); }

QOR_UC *A7sToUcsVola(const char *src) { return ScratchCopy(src); }

QOR_UC *A7nToUcnVola(const char *src, int n) { return ScratchCopy(src, n); }

char *UcsToA7sVola(const QOR_UC *src) {
    char *block = ScratchCopy(src);
    UcsToA7sSubst(block, block, kNoImage);
    return block;
}

char *UcnToA7nVola(const QOR_UC *src, int n) {
    char *block = ScratchCopy(src, n);
    UcnToA7n(block, block, n);
    return block;
}

void UcnToB7n(char *dst, const QOR_UC *src, int n) { A7nToUcn(dst, src, n); }

void UcsToB7s(char *dst, const QOR_UC *src) { std::strcpy(dst, src); }

char *UcsToB7sVola(const QOR_UC *src) { return ScratchCopy(src); }

void UcsToU2s(QOR_UTF16 *dst, const QOR_UC *src) {
    std::size_t i = 0;
    // Going through unsigned char keeps 0xE4 at 0x00E4; a signed char would widen to 0xFFE4.
    for (; src[i] != '\0'; ++i)
        dst[i] = static_cast<unsigned char>(src[i]);
    dst[i] = 0;
}

void UcnToU2n(QOR_UTF16 *dst, const QOR_UC *src, int n) {
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<unsigned char>(src[i]);
}

void NeutralUcnToUcn(QOR_UC *dst, const QOR_UC *src, std::size_t n) {
    if (dst != src && n != 0)
        std::memcpy(dst, src, n);
}

void UcnToNeutralUcn(QOR_UC *dst, const QOR_UC *src, std::size_t n) { NeutralUcnToUcn(dst, src, n); }

int UcnToUcmbn(QOR_UC **dst, const QOR_UC *dstEnd, const QOR_UC **src, const QOR_UC *srcEnd) {
    return CopyAvailable(dst, dstEnd, src, srcEnd);
}

int UcmbnToUcn(QOR_UC **dst, const QOR_UC *dstEnd, const QOR_UC **src, const QOR_UC *srcEnd) {
    return CopyAvailable(dst, dstEnd, src, srcEnd);
}
