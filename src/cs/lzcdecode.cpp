// LZC decoder: LZW codes of up to 14 bits, read group by group.
#include "cs/lzcdecode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cs/cshdr.h"
#include "cs/lzcformat.h"

namespace {

constexpr int TABLE_SIZE = 1 << LZC_MAX_BITS;
// The longest string of a 14-bit table has fewer than 2^14 bytes; a longer
// unwinding can only come from a corrupt stream.
constexpr int STACK_SIZE = TABLE_SIZE;
constexpr int LOAD_SLACK = 4;            // codes are read 32 bits at a time
constexpr int NO_CODE = -1;              // GetCode: more input needed

struct LzcDecodeState {
    int nBits;                // current code width
    int maxCode;              // WidthLimit of the current width
    int maxBits;              // from header byte 7
    int maxMaxCode;           // 2^maxBits
    bool blockMode;           // code 256 clears the table
    bool clearFlag;           // a clear code was read: the next group is 9 bits wide
    int freeEnt;              // next free code
    int remaining;            // output bytes still to produce
    int failed;               // the negative result that ended the stream, else 0

    bool started;             // the first code has been read
    bool entryPending;        // the table entry of the last code waits behind the stack
    int oldCode;              // previous code
    int inCode;               // code whose entry waits
    int finChar;              // first byte of the last string
    int stackTop;             // bytes on the stack, emitted from the top

    // The group being read: groupLen bytes in the stream (the width it was
    // written with), groupHave of them taken in, offset bits of it used;
    // skip counts the bytes of the previous group still to pass over.
    int groupLen;
    int groupHave;
    int offset;
    int skip;
    unsigned char group[LZC_MAX_BITS + LOAD_SLACK];

    std::uint16_t prefix[TABLE_SIZE];
    unsigned char suffix[TABLE_SIZE];
    std::uint16_t length[TABLE_SIZE];    // string length of each code
    unsigned char stack[STACK_SIZE];
};

struct Input {
    const unsigned char *p;
    int len;
    int pos;
};

// The largest code of the current width; at the maximum width the code limit.
int WidthLimit(const LzcDecodeState &s)
{
    return s.nBits >= s.maxBits ? s.maxMaxCode : LzcMaxCode(s.nBits);
}

// The next code, or NO_CODE when the input runs out first.  A new group
// starts after a clear, when the next code would not fit into the group,
// and when the table has outgrown the width; the rest of the old group is
// padding.  Bytes are taken in only as far as the codes read need them, so
// nothing after the last code of the stream is read.
int GetCode(LzcDecodeState &s, Input &in)
{
    if (s.clearFlag || s.freeEnt > s.maxCode || s.offset + s.nBits > s.groupLen * 8) {
        if (s.freeEnt > s.maxCode) {
            ++s.nBits;
        }
        if (s.clearFlag) {
            s.nBits = LZC_INIT_BITS;
            s.clearFlag = false;
        }
        s.maxCode = WidthLimit(s);
        s.skip += s.groupLen - s.groupHave;
        s.groupLen = s.nBits;
        s.groupHave = 0;
        s.offset = 0;
    }
    int k = std::min(s.skip, in.len - in.pos);
    in.pos += k;
    s.skip -= k;
    if (s.skip > 0) {
        return NO_CODE;
    }
    // At most 3 bytes: a byte-wise copy beats a call.
    int need = (s.offset + s.nBits + 7) >> 3;
    while (s.groupHave < need && in.pos < in.len) {
        s.group[s.groupHave++] = in.p[in.pos++];
    }
    if (s.groupHave < need) {
        return NO_CODE;
    }
    // Byte loads, as the bytes were just stored one by one (a word load
    // would wait for them); bytes beyond `need` hold older bits, which the
    // mask drops.
    const unsigned char *g = s.group + (s.offset >> 3);
    std::uint32_t v = g[0] | g[1] << 8 | g[2] << 16;
    int code = static_cast<int>((v >> (s.offset & 7)) & static_cast<std::uint32_t>(LzcMaxCode(s.nBits)));
    s.offset += s.nBits;
    return code;
}

// Emits from the stack while output room and the stream's length allow.
void EmitStack(LzcDecodeState &s, unsigned char *out, int outLen, int &outPos)
{
    int n = std::min({s.stackTop, outLen - outPos, s.remaining});
    for (int i = 0; i < n; ++i) {
        out[outPos + i] = s.stack[s.stackTop - 1 - i];
    }
    s.stackTop -= n;
    outPos += n;
    s.remaining -= n;
}

// Writes the string of a code: straight into the output when it fits,
// else onto the stack, last byte first, to be emitted as room comes.
// False when the stream is corrupt.
bool PutString(LzcDecodeState &s, int code, unsigned char *out, int outLen, int &outPos)
{
    if (code > s.freeEnt) {
        return false;    // not yet in the table, and not the one being made
    }
    s.inCode = code;
    s.entryPending = true;
    // The code being made is the previous string and its own first byte.
    const bool making = code == s.freeEnt;
    const int tail = making ? s.finChar : -1;
    if (making) {
        code = s.oldCode;
    }
    const int len = s.length[code] + (making ? 1 : 0);
    if (len <= outLen - outPos && len <= s.remaining) {
        unsigned char *p = out + outPos + len - 1;
        if (making) {
            *p-- = static_cast<unsigned char>(tail);
        }
        while (code >= LZC_CLEAR) {
            *p-- = s.suffix[code];
            code = s.prefix[code];
        }
        *p = static_cast<unsigned char>(code);
        s.finChar = code;
        outPos += len;
        s.remaining -= len;
        return true;
    }
    if (making) {
        s.stack[s.stackTop++] = static_cast<unsigned char>(tail);
    }
    while (code >= LZC_CLEAR) {
        if (s.stackTop >= STACK_SIZE - 1) {
            return false;
        }
        s.stack[s.stackTop++] = s.suffix[code];
        code = s.prefix[code];
    }
    s.finChar = code;
    s.stack[s.stackTop++] = static_cast<unsigned char>(code);
    return true;
}

CsReturnCode Decode(LzcDecodeState &s, Input &in, unsigned char *out, int outLen, int &outPos)
{
    for (;;) {
        EmitStack(s, out, outLen, outPos);
        if (s.remaining == 0) {
            return CS_RC_END_OF_STREAM;
        }
        if (s.stackTop > 0) {
            return CS_RC_OUTPUT_FULL;
        }
        if (s.entryPending) {
            if (s.freeEnt < s.maxMaxCode) {
                s.prefix[s.freeEnt] = static_cast<std::uint16_t>(s.oldCode);
                s.suffix[s.freeEnt] = static_cast<unsigned char>(s.finChar);
                s.length[s.freeEnt] = static_cast<std::uint16_t>(s.length[s.oldCode] + 1);
                ++s.freeEnt;
            }
            s.oldCode = s.inCode;
            s.entryPending = false;
        }
        int code = GetCode(s, in);
        if (code == NO_CODE) {
            return CS_RC_NEED_INPUT;
        }
        if (!s.started) {
            if (code > UINT8_MAX) {
                return CS_RC_CORRUPT_CODES;
            }
            s.started = true;
            s.oldCode = code;
            s.finChar = code;
            s.stack[s.stackTop++] = static_cast<unsigned char>(code);
        } else if (code == LZC_CLEAR && s.blockMode) {
            // The next code starts anew; the entry made behind it lands on
            // 256, which is never read as a string in block mode.
            s.clearFlag = true;
            s.freeEnt = LZC_CLEAR;
        } else if (!PutString(s, code, out, outLen, outPos)) {
            return CS_RC_CORRUPT_CODES;
        }
    }
}

// Reads the header and sets up the stream; 0 or a negative result.
int StartStream(LzcDecodeState &s, const unsigned char *head)
{
    int len = CsRGetLen(head);
    if (len < 0) {
        return CS_RC_BAD_HEADER;
    }
    int flags = head[CS_HEAD_LEVEL];
    s.maxBits = flags & LZC_WIDTH_MASK;
    if (s.maxBits > LZC_MAX_BITS || s.maxBits < LZC_INIT_BITS) {
        return CS_RC_BAD_CODE_WIDTH;
    }
    s.maxMaxCode = 1 << s.maxBits;
    s.blockMode = (flags & LZC_BLOCK_MODE) != 0;
    s.nBits = LZC_INIT_BITS;
    s.maxCode = WidthLimit(s);
    s.clearFlag = false;
    s.freeEnt = s.blockMode ? LZC_FIRST : LZC_CLEAR;
    s.remaining = len;
    s.failed = 0;
    s.started = false;
    s.entryPending = false;
    s.oldCode = 0;
    s.inCode = 0;
    s.finChar = 0;
    s.stackTop = 0;
    s.groupLen = 0;
    s.groupHave = 0;
    s.offset = 0;
    s.skip = 0;
    std::memset(s.group, 0, sizeof s.group);
    // Codes beyond the bytes are unwound only once made; zeros keep a
    // corrupt stream's reads of the others defined.
    std::memset(s.prefix, 0, sizeof s.prefix);
    std::memset(s.length, 0, sizeof s.length);
    for (int c = 0; c < LZC_CLEAR; ++c) {
        s.suffix[c] = static_cast<unsigned char>(c);
        s.length[c] = 1;
    }
    return 0;
}

}  // namespace

CsReturnCode CsRDecomprLZC(CsWorkArea *wa, const unsigned char *in, int inLen, unsigned char *out,
                           int outLen, CsOption option, int *read, int *written)
{
    *read = 0;
    *written = 0;
    if (inLen < 0) {
        return CS_RC_BAD_INPUT_LENGTH;
    }
    if (in == nullptr) {
        return CS_RC_NO_BUFFER;
    }
    if (in == out) {
        return CS_RC_SAME_BUFFER;
    }
    LzcDecodeState &s = *CsAlgoState<LzcDecodeState>(wa);
    Input input{in, inLen, 0};
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        if (inLen < CS_HEAD_SIZE) {
            return CS_RC_BAD_INPUT_LENGTH;
        }
        int rc = StartStream(s, in);
        if (rc < 0) {
            s.failed = rc;
            return rc;
        }
        input.pos = CS_HEAD_SIZE;
        *read = CS_HEAD_SIZE;
        if (s.remaining > 0 && (out == nullptr || outLen <= 0)) {
            return CS_RC_OUTPUT_FULL;
        }
        if (s.remaining > 0 && inLen == CS_HEAD_SIZE) {
            return CS_RC_NEED_INPUT;
        }
    } else {
        if (s.failed != 0) {
            return s.failed;
        }
        if (s.remaining == 0) {
            return CS_RC_END_OF_STREAM;
        }
        if (out == nullptr) {
            return CS_RC_NO_BUFFER;
        }
        if (outLen < 1) {
            return CS_RC_OUTPUT_TOO_SMALL;
        }
    }
    int outPos = 0;
    CsReturnCode rc = Decode(s, input, out, outLen, outPos);
    if (rc < 0) {
        s.failed = rc;
    }
    *read = input.pos;
    *written = outPos;
    return rc;
}
