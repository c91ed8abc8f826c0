// The 8-byte stream header: accessors and writer.
#include "cs/cshdr.h"

#include <cstdint>

#include "cs/cslib.h"

namespace {

constexpr int NIBBLE_BITS = 4;
constexpr int LOW_NIBBLE = 0x0F;
constexpr int LENGTH_BYTES = 4;

} // namespace

bool CsHeadMagicOk(const unsigned char *head) {
    return head[CS_HEAD_MAGIC_0] == CS_MAGIC_0 && head[CS_HEAD_MAGIC_1] == CS_MAGIC_1;
}

// Block-CRC streams carry bit 3 here too: 0x1A gives 10, the LZH number 2 plus 8. The magic is not
// checked, so any byte yields a number.
int CsRGetAlgorithm(const unsigned char *head) { return head[CS_HEAD_VERSION_ALGO] & LOW_NIBBLE; }

int CsRGetVersion(const unsigned char *head) { return head[CS_HEAD_VERSION_ALGO] >> NIBBLE_BITS; }

int CsRGetLen(const unsigned char *head) {
    if (!CsHeadMagicOk(head)) {
        return CS_RC_BAD_HEADER;
    }
    std::uint32_t len = 0;
    // Starts at the most significant byte, so 10 27 00 00 (hex) builds up to 0x2710, or 10000. The
    // unsigned sum lets byte 3 reach bit 31 without signed overflow.
    for (int i = LENGTH_BYTES - 1; i >= 0; --i) {
        len = (len << 8) | head[i];
    }
    return static_cast<int>(len);
}

int CsRSetHead(unsigned char *head, int len, unsigned char versionAlgo, unsigned char level) {
    // Checked before the first store, so a refused length leaves head untouched. Zero is accepted
    // here.
    if (len < 0) {
        return CS_RC_BAD_STREAM_LENGTH;
    }
    auto ulen = static_cast<std::uint32_t>(len);
    for (int i = 0; i < LENGTH_BYTES; ++i) {
        // The cast keeps the low 8 bits: 10000 is stored as 10 27 00 00 (hex), the order CsRGetLen
        // reads back.
        head[i] = static_cast<unsigned char>(ulen >> (8 * i));
    }
    head[CS_HEAD_VERSION_ALGO] = versionAlgo;
    head[CS_HEAD_MAGIC_0] = CS_MAGIC_0;
    head[CS_HEAD_MAGIC_1] = CS_MAGIC_1;
    head[CS_HEAD_LEVEL] = level;
    return 0;
}

int CsGetAlgorithm(const unsigned char *head) { return CsRGetAlgorithm(head); }

int CsGetVersion(const unsigned char *head) { return CsRGetVersion(head); }

int CsGetLen(const unsigned char *head) { return CsRGetLen(head); }

int CsSetHead(unsigned char *head, int len, unsigned char versionAlgo, unsigned char level) {
    return CsRSetHead(head, len, versionAlgo, level);
}
