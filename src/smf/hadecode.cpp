// hadecode.cpp - Base64 and Base16 decoders over one scanner.
//
// The scanner collects values into groups (four 6-bit values make three
// bytes, two 4-bit values one byte) and writes each complete group at once.
// The committed position is the end of the last complete group: it is where
// a failure says decoding stopped, since everything before it is in dst.
#include <cstddef>

#include "smf/hacodec.h"

namespace {

// Decodes Base64 and Base16 text into a caller's buffer along one path. The public functions
// settle whether the variant is acceptable and whether padding may be missing, then Decode checks
// the arguments, picks the variant's table and runs a Scanner. The Scanner stops at a pad
// character, at the end of the input or at a failure. Decode then completes the last group,
// through FinishPadding if there was a pad, and reports the count and the stopping place.
constexpr int8_t kForeign = -1;
// The markers are all negative, so a test for v >= 0 is enough to recognise a digit.
constexpr int8_t kSpace = -2;
constexpr int8_t kPad = -3;
constexpr char kPadChar = '=';

using RTable = int8_t[256];

// One decode table per variant: a character's value, kSpace, kPad or kForeign.
struct RTables {
    RTable rtable_b64_b7;
    RTable rtable_b64url_b7;
    RTable rtable_b64_utf8;
    RTable rtable_b64url_utf8;
    RTable rtable_b64_uc;
    RTable rtable_b64url_uc;
    RTable rtable_b16_b7;
    RTable rtable_b16_utf8;
    RTable rtable_b16_uc;
};

constexpr void Fill(RTable &table, const char *alphabet, bool base64) {
    for (int8_t &entry : table) {
        entry = kForeign;
    }
    for (int8_t i = 0; alphabet[i] != '\0'; ++i) {
        // The hex alphabet lists its digits twice, for upper and lower case, and the remainder
        // folds them together: 'A' at index 10 and 'a' at index 26 both get 10.
        table[static_cast<unsigned char>(alphabet[i])] = base64 ? i : static_cast<int8_t>(i % 16);
    }
    for (const char *c = " \t\r\n"; *c != '\0'; ++c) {
        table[static_cast<unsigned char>(*c)] = kSpace;
    }
    // In the hex tables '=' stays foreign, so a Base16 scan never stops at a pad.
    if (base64) {
        table[static_cast<unsigned char>(kPadChar)] = kPad;
    }
}

// Built by the compiler: no first-use initialisation that threads could race on.
constexpr RTables ha_initialize_rtables() {
    constexpr const char *standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr const char *urlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    constexpr const char *hex = "0123456789ABCDEF0123456789abcdef";
    RTables t{};
    Fill(t.rtable_b64_b7, standard, true);
    Fill(t.rtable_b64url_b7, urlSafe, true);
    Fill(t.rtable_b64_utf8, standard, true);
    Fill(t.rtable_b64url_utf8, urlSafe, true);
    Fill(t.rtable_b64_uc, standard, true);
    Fill(t.rtable_b64url_uc, urlSafe, true);
    Fill(t.rtable_b16_b7, hex, false);
    Fill(t.rtable_b16_utf8, hex, false);
    Fill(t.rtable_b16_uc, hex, false);
    return t;
}

constexpr RTables rtables = ha_initialize_rtables();

// Indexed by variant.
constexpr const RTable *kTableOf[] = {
    nullptr,
    &rtables.rtable_b64_b7,
    &rtables.rtable_b64url_b7,
    &rtables.rtable_b64_utf8,
    &rtables.rtable_b64url_utf8,
    &rtables.rtable_b64_uc,
    &rtables.rtable_b64url_uc,
    &rtables.rtable_b16_b7,
    &rtables.rtable_b16_utf8,
    &rtables.rtable_b16_uc,
};

// All three decode flags contain bit 1, so asking for skipped foreign characters or optional
// padding also skips white space.
bool SkipsSpace(uint32_t flags) { return (flags & HA_DEC_SKIP_WS) != 0; }
// Compares both bits, because HA_DEC_SKIP_WS and HA_DEC_NOPAD share one of them with this flag.
bool SkipsForeign(uint32_t flags) { return (flags & HA_DEC_SKIP_INVALID) == HA_DEC_SKIP_INVALID; }

// Holds the state of one decoding run. Between characters fewer than m_groupValues values are
// pending, and m_written never exceeds m_room. It keeps only pointers and a reference, so source,
// table and dst must outlive it.
class Scanner {
  public:
    Scanner(const char *src, size_t len, const RTable &table, uint32_t flags, bool base64, uint8_t *dst,
            uint64_t dstSize, bool (*stop)())
        : m_src(src), m_len(len), m_table(table), m_flags(flags), m_bits(base64 ? 6 : 4), m_groupValues(base64 ? 4 : 2),
          m_dst(dst), m_room(dst != nullptr ? dstSize : 0), m_stop(stop) {}

    // Scans until the end of the input or a pad character, whose position
    // *pad then receives (m_len when there is none).
    int32_t ScanValues(size_t *pad) {
        for (size_t i = 0, look = HA_DEC_STOP_SLICE; i < m_len; ++i) {
            // stop() is first asked after 1048576 characters, skipped ones included, so shorter
            // texts never call it.
            if (i == look) {
                if (m_stop != nullptr && m_stop()) {
                    return HA_B64_ESTOPPED;
                }
                look += HA_DEC_STOP_SLICE;
            }
            // The cast matters where char is signed: a byte of 0x80 or more would otherwise give a
            // negative index.
            const int8_t v = m_table[static_cast<unsigned char>(m_src[i])];
            if (v >= 0) {
                m_acc = m_acc << m_bits | static_cast<uint32_t>(v);
                if (++m_pending == m_groupValues) {
                    if (!Flush()) {
                        return HA_B64_ESPACE;
                    }
                    // Moves only after a successful Flush, so the text before this point is always
                    // in dst.
                    m_committed = i + 1;
                }
            } else if (v == kPad) {
                *pad = i;
                return HA_B64_OK;
            } else if (v == kSpace ? !SkipsSpace(m_flags) : !SkipsForeign(m_flags)) {
                // White space needs SkipsSpace; any other foreign character needs SkipsForeign.
                return HA_B64_EINVALID;
            }
        }
        *pad = m_len;
        return HA_B64_OK;
    }

    // Writes the whole bytes of the pending values (a single Base64 value
    // holds none and is dropped); false when dst has no room for them.
    bool Flush() {
        // A full Base64 group of 24 bits gives three bytes with shifts 16, 8 and 0. Three values
        // hold 18 bits and give two bytes with shifts 10 and 2; two values hold 12 and give one
        // with shift 4. The bits left over are dropped.
        const uint32_t bits = m_pending * m_bits;
        const uint32_t bytes = bits / 8;
        // Written as a subtraction so that it cannot overflow. On false nothing has been written
        // and the values stay pending.
        if (m_room - m_written < bytes) {
            return false;
        }
        for (uint32_t k = 1; k <= bytes; ++k) {
            m_dst[m_written++] = static_cast<uint8_t>(m_acc >> (bits - 8 * k));
        }
        m_pending = 0;
        m_acc = 0;
        return true;
    }

    uint32_t Pending() const { return m_pending; }
    size_t Committed() const { return m_committed; }
    uint64_t Written() const { return m_written; }
    // Gives false beyond the end, so callers may ask about the position after the last character.
    bool IsPad(size_t i) const { return i < m_len && m_table[static_cast<unsigned char>(m_src[i])] == kPad; }

  private:
    const char *m_src;
    size_t m_len;
    const RTable &m_table;
    uint32_t m_flags;
    uint32_t m_bits;
    uint32_t m_groupValues;
    uint8_t *m_dst;
    // Set to 0 for a null dst, so a group that holds bytes fails with HA_B64_ESPACE instead of
    // being written through the null pointer.
    uint64_t m_room;
    bool (*m_stop)();
    uint64_t m_written = 0;
    uint32_t m_pending = 0;
    uint32_t m_acc = 0;
    // The partial group flushed at the end of the text does not move this.
    size_t m_committed = 0;
};

// The padding at src[pad] and what follows; *scan receives the end of the
// consumed text.
int32_t FinishPadding(Scanner &s, size_t pad, size_t len, bool noPad, size_t *scan) {
    // Read before Flush, which resets the count to 0.
    const uint32_t pending = s.Pending();
    if (!s.Flush()) {
        return HA_B64_ESPACE;
    }
    *scan = pad + 1;
    if (pending == 2) {
        // One byte from two values is padded by "==".
        if (s.IsPad(pad + 1) || (noPad && pad + 1 < len)) {
            *scan = pad + 2;
        } else if (!noPad) {
            // "TQ=" ends here unless padding is optional. Its byte is already in dst, but the
            // caller sees a count of 0.
            return HA_B64_EINCOMPLETE;
        }
    }
    return HA_B64_OK;
}

int32_t Decode(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
               uint64_t *outLen, const char **endPos, bool accepted, bool noPad, bool (*stop)() = nullptr) {
    if (endPos != nullptr) {
        *endPos = src;
    }
    if (outLen == nullptr) {
        return HA_B64_EINPUT;
    }
    *outLen = 0;
    // Must come before the table lookup, since variant indexes kTableOf and an unaccepted value
    // could lie outside it.
    if (!accepted) {
        return HA_B64_EVARIANT;
    }
    // Tested before src, so a null source without a length succeeds. A negative length counts as
    // empty.
    if (srcLen <= 0) {
        return HA_B64_OK;
    }
    if (src == nullptr) {
        return HA_B64_EINPUT;
    }
    // Variants 1 to 6 are Base64, 7 to 9 hex.
    const bool base64 = variant <= HA_B64URL_UC;
    const size_t len = static_cast<size_t>(srcLen);
    Scanner s(src, len, *kTableOf[variant], flags, base64, dst, dstSize, stop);
    size_t pad = len;
    int32_t rc = s.ScanValues(&pad);
    size_t scan = len;
    if (rc == HA_B64_OK && pad < len) {
        rc = FinishPadding(s, pad, len, noPad, &scan);
        // Text after the padding is ignored unread if white space may be skipped. Otherwise
        // "TQ==x" fails with endPos at 4, behind the padding rather than at the last full group.
        if (rc == HA_B64_OK && scan < len && !SkipsSpace(flags)) {
            if (endPos != nullptr) {
                *endPos = src + scan;
            }
            return HA_B64_EINVALID;
        }
    } else if (rc == HA_B64_OK && s.Pending() != 0) {
        // The input ended without a pad but with values left. "TWE" gives two bytes when padding
        // is optional and HA_B64_EINCOMPLETE otherwise; a lone hex digit always gets the latter.
        rc = !noPad ? HA_B64_EINCOMPLETE : s.Flush() ? HA_B64_OK : HA_B64_ESPACE;
    }
    if (rc != HA_B64_OK) {
        if (endPos != nullptr) {
            *endPos = src + s.Committed();
        }
        // *outLen is still 0 here, even if complete groups were already written to dst.
        return rc;
    }
    // Base64 reports all the scanned text as consumed, hex only up to the last complete pair: "48"
    // with a skipped space behind it gives 2, not 3.
    if (endPos != nullptr) {
        *endPos = src + (base64 ? scan : s.Committed());
    }
    *outLen = s.Written();
    return HA_B64_OK;
}

// Both bits must be set, as the lower one alone is HA_DEC_SKIP_WS.
bool NoPadding(uint32_t flags) { return (flags & HA_DEC_NOPAD) == HA_DEC_NOPAD; }

} // namespace

int32_t haDecBase64SB(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos) {
    // A null stop means that the scan is never interrupted.
    return haDecBase64SBUntil(src, srcLen, variant, flags, dst, dstSize, outLen, endPos, nullptr);
}

int32_t haDecBase64SBUntil(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst,
                           uint64_t dstSize, uint64_t *outLen, const char **endPos, bool (*stop)()) {
    return Decode(src, srcLen, variant, flags, dst, dstSize, outLen, endPos,
                  variant >= HA_B64_B7 && variant <= HA_B64URL_UTF8, NoPadding(flags), stop);
}

int32_t haDecBase64UC(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos) {
    // Padding is required here whatever the flags say; HA_DEC_NOPAD then merely skips white space.
    return Decode(src, srcLen, variant, flags, dst, dstSize, outLen, endPos,
                  variant == HA_B64_UC || variant == HA_B64URL_UC, false);
}

int32_t haDecBase16SB(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos) {
    return Decode(src, srcLen, variant, flags, dst, dstSize, outLen, endPos,
                  variant == HA_B16_B7 || variant == HA_B16_UTF8, false);
}

int32_t haDecBase16UC(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos) {
    return Decode(src, srcLen, variant, flags, dst, dstSize, outLen, endPos, variant == HA_B16_UC, false);
}
