// rscp1100.cpp - conversion between the process code page "1100"
// (ISO 8859-1) and UTF-8.
//
// Every byte of 1100 has a Unicode image, so the way to UTF-8 never
// substitutes.  The way back substitutes "#" for each character without an
// image and for malformed input:
// - a byte that cannot start a sequence: that byte alone;
// - a lead byte whose following bytes are not all continuation bytes: the
//   lead byte alone; the next byte starts a new character, so no valid
//   character is swallowed;
// - an overlong form (which could otherwise smuggle "/" or NUL past a name
//   check) or a value above U+00FF: the whole sequence;
// - a sequence cut off by the end of the input: the rest of the input.
#include "rscp/rscp1100_internal.h"

namespace {

constexpr QOR_UC kSubstitute = '#';
constexpr unsigned kAsciiEnd = 0x80;
constexpr unsigned kLatin1Max = 0xFF;
constexpr unsigned kContinuationMask = 0xC0;
constexpr unsigned kContinuationTag = 0x80;
constexpr unsigned kPayloadBits = 6;
constexpr unsigned kPayloadMask = 0x3F;
constexpr unsigned kLead2Tag = 0xC0;

struct LeadInfo {
    int follow;         // continuation bytes after the lead, -1: no lead byte
    unsigned valueMask; // payload bits of the lead byte
    unsigned minValue;  // smallest value this length may encode
};

LeadInfo ClassifyLead(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF)
        return {1, 0x1F, 0x80};
    if (b >= 0xE0 && b <= 0xEF)
        return {2, 0x0F, 0x800};
    if (b >= 0xF0 && b <= 0xF7)
        return {3, 0x07, 0x10000};
    return {-1, 0, 0};
}

bool IsContinuation(const char *p) { return (static_cast<unsigned char>(*p) & kContinuationMask) == kContinuationTag; }

// How one UTF-8 character at the input cursor turns into one 1100 byte.
struct Decoded {
    QOR_UC byte;
    long consumed;
};

Decoded DecodeOne(const char *in, const char *inEnd) {
    const unsigned char lead = static_cast<unsigned char>(*in);
    if (lead < kAsciiEnd)
        return {static_cast<QOR_UC>(lead), 1};
    const LeadInfo info = ClassifyLead(lead);
    if (info.follow < 0)
        return {kSubstitute, 1};
    const long available = inEnd - in - 1;
    const long present = available < info.follow ? available : info.follow;
    for (long i = 1; i <= present; ++i)
        if (!IsContinuation(in + i))
            return {kSubstitute, 1};
    if (present < info.follow)
        return {kSubstitute, inEnd - in};
    unsigned value = lead & info.valueMask;
    for (int i = 1; i <= info.follow; ++i)
        value = (value << kPayloadBits) | (static_cast<unsigned char>(in[i]) & kPayloadMask);
    const long length = info.follow + 1;
    if (value < info.minValue || value > kLatin1Max)
        return {kSubstitute, length};
    return {static_cast<QOR_UC>(value), length};
}

} // namespace

rscpReturnCode_t rscpIConv1100ToUtf8(char **out, const char *outEnd, const QOR_UC **in, const QOR_UC *inEnd) {
    while (*in < inEnd) {
        const unsigned char b = static_cast<unsigned char>(**in);
        const long needed = b < kAsciiEnd ? 1 : 2;
        if (outEnd - *out < needed)
            return RSCPETOOLONG;
        if (needed == 1) {
            *(*out)++ = static_cast<char>(b);
        } else {
            *(*out)++ = static_cast<char>(kLead2Tag | (b >> kPayloadBits));
            *(*out)++ = static_cast<char>(kContinuationTag | (b & kPayloadMask));
        }
        ++*in;
    }
    return 0;
}

rscpReturnCode_t rscpIConvUtf8To1100(QOR_UC **out, const QOR_UC *outEnd, const char **in, const char *inEnd) {
    while (*in < inEnd) {
        if (*out >= outEnd)
            return RSCPETOOLONG;
        const Decoded d = DecodeOne(*in, inEnd);
        *(*out)++ = d.byte;
        *in += d.consumed;
    }
    return 0;
}
