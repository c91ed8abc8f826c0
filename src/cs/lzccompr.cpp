// LZC compressor: LZW over a 9001-slot hash table, codes of 9 to 13 bits.
#include "cs/lzccompr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cs/cshdr.h"
#include "cs/lzcformat.h"

namespace {

constexpr int HSIZE = 9001;                       // hash slots, a prime
constexpr int HSHIFT = 5;                         // 8 - doublings that take 9001 past 65,536
constexpr int MAX_MAX_CODE = 1 << LZC_COMPR_BITS; // 8192 codes
constexpr long CHECK_GAP = 4096;                  // input bytes between ratio checks
constexpr long RATIO_SCALE_LIMIT = 0x7FFFFF;      // above: divide the output instead
constexpr long RATIO_MAX = 0x7FFFFFFF;
constexpr std::int32_t EMPTY = -1;
constexpr int NO_PREFIX = -1;
constexpr int GROUP_MAX = LZC_COMPR_BITS; // bytes of the widest group
constexpr int STORE_SLACK = 4;            // codes are or-ed in 32 bits at a time
// Bytes that may wait for output room: a code's group and a clear code's
// group in one input step, or the last code's group and the flush.
constexpr int WAIT_MAX = 2 * GROUP_MAX;

struct LzcComprState {
    int nBits;       // current code width
    int maxCode;     // largest code of the width; at 13 bits the code limit
    int freeEnt;     // next free code
    bool clearFlag;  // a clear code was written: the next group is 9 bits wide
    bool ended;      // the last code and the flush are produced
    long ratio;      // compression ratio at the last check
    long checkpoint; // input count of the next check
    long inCount;    // bytes consumed over the stream
    long outCount;   // bytes produced over the stream, the header included
    int streamLen;
    int prefix; // code of the string read so far, or NO_PREFIX

    int offset; // bits used in the group
    unsigned char group[GROUP_MAX + STORE_SLACK];
    unsigned char wait[WAIT_MAX];
    int waitStart;
    int waitCount;

    unsigned char *out; // this call's output
    int outLen;
    int outPos;

    // Keys (byte << 13) + prefix with their codes; negative keys are empty.
    std::int32_t htab[HSIZE];
    std::uint16_t codetab[HSIZE];
};

void ClearHash(LzcComprState &s) { std::fill(std::begin(s.htab), std::end(s.htab), EMPTY); }

// Bytes of the stream: into the caller's output while it has room and
// nothing waits, the rest into the wait area.  Groups are at most 13
// bytes: byte-wise copies beat calls.
void Produce(LzcComprState &s, const unsigned char *p, int n) {
    s.outCount += n;
    if (s.waitCount == 0) {
        int k = std::min(n, s.outLen - s.outPos);
        unsigned char *dst = s.out + s.outPos;
        for (int i = 0; i < k; ++i) {
            dst[i] = p[i];
        }
        s.outPos += k;
        p += k;
        n -= k;
        if (n == 0) {
            return;
        }
    }
    if (s.waitStart + s.waitCount + n > WAIT_MAX) {
        std::memmove(s.wait, s.wait + s.waitStart, static_cast<std::size_t>(s.waitCount));
        s.waitStart = 0;
    }
    std::memcpy(s.wait + s.waitStart + s.waitCount, p, static_cast<std::size_t>(n));
    s.waitCount += n;
}

void DeliverWaiting(LzcComprState &s) {
    int k = std::min(s.waitCount, s.outLen - s.outPos);
    std::memcpy(s.out + s.outPos, s.wait + s.waitStart, static_cast<std::size_t>(k));
    s.outPos += k;
    s.waitStart += k;
    s.waitCount -= k;
    if (s.waitCount == 0) {
        s.waitStart = 0;
    }
}

// Writes the group's first n bytes and starts an empty group.
void EndGroup(LzcComprState &s, int n) {
    Produce(s, s.group, n);
    std::memset(s.group, 0, sizeof s.group);
    s.offset = 0;
}

// Places a code in the group, low bits first.  A full group is written; a
// width change or a clear writes the group as a whole, w bytes, so that the
// decoder, reading groups of the same size, stays in step.
inline void PutCode(LzcComprState &s, int code) {
    unsigned char *p = s.group + (s.offset >> 3);
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    v |= static_cast<std::uint32_t>(code) << (s.offset & 7);
    std::memcpy(p, &v, sizeof v);
    s.offset += s.nBits;
    if (s.offset == s.nBits * LZC_GROUP_CODES) {
        EndGroup(s, s.nBits);
    }
    if (s.freeEnt > s.maxCode || s.clearFlag) {
        if (s.offset > 0) {
            EndGroup(s, s.nBits);
        }
        if (s.clearFlag) {
            s.nBits = LZC_INIT_BITS;
            s.maxCode = LzcMaxCode(LZC_INIT_BITS);
            s.clearFlag = false;
        } else {
            ++s.nBits;
            s.maxCode = s.nBits == LZC_COMPR_BITS ? MAX_MAX_CODE : LzcMaxCode(s.nBits);
        }
    }
}

// Writes the bits of a partly filled group, as few bytes as hold them.
void FlushGroup(LzcComprState &s) {
    if (s.offset > 0) {
        EndGroup(s, (s.offset + 7) / 8);
    }
}

// Once the table is full: every CHECK_GAP input bytes, clear the table when
// the compression ratio no longer improves.
void CheckRatio(LzcComprState &s) {
    s.checkpoint = s.inCount + CHECK_GAP;
    long rat;
    if (s.inCount > RATIO_SCALE_LIMIT) {
        long div = s.outCount >> 8;
        rat = div == 0 ? RATIO_MAX : s.inCount / div;
    } else {
        rat = (s.inCount << 8) / s.outCount; // outCount >= 8: the header
    }
    if (rat > s.ratio) {
        s.ratio = rat;
        return;
    }
    s.ratio = 0;
    ClearHash(s);
    s.freeEnt = LZC_FIRST;
    s.clearFlag = true;
    PutCode(s, LZC_CLEAR);
}

void StartStream(LzcComprState &s, int streamLen, CsOption option) {
    auto versionAlgo = static_cast<unsigned char>((option & CS_OPT_BLOCK_CRC) | CS_HEAD_LZC);
    CsRSetHead(s.out, streamLen, versionAlgo, LZC_COMPR_BITS | LZC_BLOCK_MODE);
    s.outPos = CS_HEAD_SIZE;
    s.nBits = LZC_INIT_BITS;
    s.maxCode = LzcMaxCode(LZC_INIT_BITS);
    s.freeEnt = LZC_FIRST;
    s.clearFlag = false;
    s.ended = false;
    s.ratio = 0;
    s.checkpoint = CHECK_GAP;
    s.inCount = 0;
    s.outCount = CS_HEAD_SIZE;
    s.streamLen = streamLen;
    s.prefix = NO_PREFIX;
    s.offset = 0;
    std::memset(s.group, 0, sizeof s.group);
    s.waitStart = 0;
    s.waitCount = 0;
    ClearHash(s);
}

// Compresses in[0..n); returns the bytes consumed, fewer than n only when a
// code's group had to wait for output room.
int CompressInput(LzcComprState &s, const unsigned char *in, int n) {
    int i = 0;
    if (s.prefix == NO_PREFIX && i < n) {
        s.prefix = in[i++];
        ++s.inCount;
    }
    // The count and the prefix live in registers; the state gets them
    // back before anything reads them there.
    int prefix = s.prefix;
    long inCount = s.inCount;
    while (i < n) {
        int c = in[i++];
        ++inCount;
        std::int32_t key = (c << LZC_COMPR_BITS) + prefix;
        int h = (c << HSHIFT) ^ prefix; // below 8192: always a valid slot
        if (s.htab[h] == key) {
            prefix = s.codetab[h];
            continue;
        }
        if (s.htab[h] >= 0) {
            int disp = h == 0 ? 1 : HSIZE - h;
            bool found = false;
            do {
                h -= disp;
                if (h < 0) {
                    h += HSIZE;
                }
                if (s.htab[h] == key) {
                    found = true;
                    break;
                }
            } while (s.htab[h] > 0);
            if (found) {
                prefix = s.codetab[h];
                continue;
            }
        }
        PutCode(s, prefix);
        prefix = c;
        if (s.freeEnt < MAX_MAX_CODE) {
            s.codetab[h] = static_cast<std::uint16_t>(s.freeEnt++);
            s.htab[h] = key;
        } else if (inCount >= s.checkpoint) {
            s.inCount = inCount;
            CheckRatio(s);
        }
        if (s.waitCount > 0) {
            break;
        }
    }
    s.prefix = prefix;
    s.inCount = inCount;
    return i;
}

} // namespace

CsReturnCode CsRComprLZC(CsWorkArea *wa, int streamLen, const unsigned char *in, int inLen, unsigned char *out,
                         int outLen, CsOption option, int *read, int *written) {
    *read = 0;
    *written = 0;
    if (inLen < 0) {
        return CS_RC_BAD_INPUT_LENGTH;
    }
    if (outLen < 0) {
        return CS_RC_OUTPUT_TOO_SMALL;
    }
    if (out == nullptr) {
        return CS_RC_NO_BUFFER;
    }
    if (in == out) {
        return CS_RC_SAME_BUFFER;
    }
    LzcComprState &s = *CsAlgoState<LzcComprState>(wa);
    s.out = out;
    s.outLen = outLen;
    s.outPos = 0;
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        if (outLen < CS_HEAD_SIZE) {
            return CS_RC_OUTPUT_TOO_SMALL;
        }
        if (streamLen < 1) {
            return CS_RC_BAD_STREAM_LENGTH;
        }
        StartStream(s, streamLen, option);
        if (inLen == 0) {
            *written = CS_HEAD_SIZE;
            return CS_RC_NEED_INPUT;
        }
    } else if (in == nullptr) {
        return CS_RC_NO_BUFFER;
    }
    DeliverWaiting(s);
    if (s.waitCount == 0 && !s.ended) {
        int n = static_cast<int>(std::min<long>(inLen, s.streamLen - s.inCount));
        *read = CompressInput(s, in, n);
        if (s.inCount == s.streamLen && s.waitCount == 0) {
            PutCode(s, s.prefix);
            FlushGroup(s);
            s.ended = true;
        }
    }
    *written = s.outPos;
    if (s.waitCount > 0) {
        return CS_RC_OUTPUT_FULL;
    }
    return s.ended ? CS_RC_END_OF_STREAM : CS_RC_NEED_INPUT;
}
