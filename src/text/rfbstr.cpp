// Bounded byte-string functions: copy, move, length, concatenation.
#include "text/rfbstr.h"

#include <emmintrin.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 16;              // one SSE2 register
constexpr std::size_t kStride = 4 * kBlock;     // blocks tested per loop turn

using CopyFn = void* (*)(void*, const void*, std::size_t);

// The common frame of the two memory copies: copy when n fits, otherwise
// clear the whole destination so that no stale bytes pass for a result.
int CopyBounded(void* dst, std::size_t dstSize, const void* src, std::size_t n, CopyFn copy)
{
  if (n <= dstSize) {
    if (n != 0)
      copy(dst, src, n);
    return 0;
  }
  if (dstSize != 0)
    std::memset(dst, 0, dstSize);
  return ERANGE;
}

// Bit i set when byte i of the aligned 16-byte block at p is 0.
inline unsigned ZeroMask16(const unsigned char* p)
{
  const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
}

// Bit i set when byte i of the aligned 64-byte stretch at p is 0.
inline std::uint64_t ZeroMask64(const unsigned char* p)
{
  return static_cast<std::uint64_t>(ZeroMask16(p)) |
         static_cast<std::uint64_t>(ZeroMask16(p + kBlock)) << 16 |
         static_cast<std::uint64_t>(ZeroMask16(p + 2 * kBlock)) << 32 |
         static_cast<std::uint64_t>(ZeroMask16(p + 3 * kBlock)) << 48;
}

// True when the aligned 64-byte stretch at p holds a 0 byte; one test for
// four blocks keeps the loop short.
inline bool StretchHasZero(const unsigned char* p)
{
  const auto* v = reinterpret_cast<const __m128i*>(p);
  const __m128i low = _mm_min_epu8(_mm_load_si128(v), _mm_load_si128(v + 1));
  const __m128i high = _mm_min_epu8(_mm_load_si128(v + 2), _mm_load_si128(v + 3));
  const __m128i zero = _mm_cmpeq_epi8(_mm_min_epu8(low, high), _mm_setzero_si128());
  return _mm_movemask_epi8(zero) != 0;
}

}  // namespace

int memcpy_sRFB(void* dst, std::size_t dstSize, const void* src, std::size_t n)
{
  return CopyBounded(dst, dstSize, src, n,
                     [](void* d, const void* s, std::size_t k) { return std::memcpy(d, s, k); });
}

int memmove_sRFB(void* dst, std::size_t dstSize, const void* src, std::size_t n)
{
  return CopyBounded(dst, dstSize, src, n,
                     [](void* d, const void* s, std::size_t k) { return std::memmove(d, s, k); });
}

// Scans single bytes up to a 16-byte boundary, then aligned blocks that lie
// wholly inside the first max bytes, then the last bytes singly, so nothing
// at or beyond s + max is ever read.  An aligned block may hold bytes behind
// the terminator; it cannot cross a page, so reading them cannot fault, but
// the address sanitizer would report them for strings shorter than max,
// hence its checks are off for this function alone.
__attribute__((no_sanitize_address)) std::size_t strnlenRFB(const QOR_UC* s, std::size_t max)
{
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  for (; i < max && reinterpret_cast<std::uintptr_t>(p + i) % kBlock != 0; ++i)
    if (p[i] == 0)
      return i;
  for (; max - i >= kStride; i += kStride)
    if (StretchHasZero(p + i))
      return i + static_cast<std::size_t>(__builtin_ctzll(ZeroMask64(p + i)));
  for (; max - i >= kBlock; i += kBlock)
    if (const unsigned mask = ZeroMask16(p + i))
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
  for (; i < max; ++i)
    if (p[i] == 0)
      return i;
  return max;
}

int strcpy_sRFB(QOR_UC* dst, std::size_t size, const QOR_UC* src)
{
  if (size == 0)
    return 0;
  const std::size_t len = strnlenRFB(src, size);
  if (len == size) {
    dst[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dst, src, len + 1);
  return 0;
}

int strncpy_sRFB(QOR_UC* dst, std::size_t size, const QOR_UC* src, std::size_t n)
{
  if (size == 0)
    return 0;
  const std::size_t len = strnlenRFB(src, n < size - 1 ? n : size - 1);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
  return 0;
}

int strcat_sRFB(QOR_UC* dst, std::size_t size, const QOR_UC* src)
{
  return strncat_sRFB(dst, size, src, SIZE_MAX);
}

// With room = size - length of dst, the limit min(n, room) reaches room only
// when both n and the length of src do, i.e. exactly when the appended text
// would not fit; that is decided before a byte is written.
int strncat_sRFB(QOR_UC* dst, std::size_t size, const QOR_UC* src, std::size_t n)
{
  const std::size_t used = strnlenRFB(dst, size);
  if (used == size)
    return ERANGE;
  const std::size_t room = size - used;
  const std::size_t len = strnlenRFB(src, n < room ? n : room);
  if (len == room) {
    dst[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dst + used, src, len);
  dst[used + len] = '\0';
  return 0;
}
