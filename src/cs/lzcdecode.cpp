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
constexpr int LOAD_SLACK = 2; // a code is read from 3 bytes
constexpr int NO_CODE = -1;   // GetCode: more input needed

// What changes with every code.  A call works on a copy in locals, which
// the compiler keeps in registers (the byte stores of the output could
// alias the state), and writes it back when it returns.
struct Cursor {
    int nBits;         // current code width
    int maxCode;       // WidthLimit of the current width
    int freeEnt;       // next free code
    int remaining;     // output bytes still to produce
    bool clearFlag;    // a clear code was read: the next group is 9 bits wide
    bool started;      // the first code has been read
    bool entryPending; // the table entry of the last code waits behind the stack
    int oldCode;       // previous code
    int inCode;        // code whose entry waits
    int finChar;       // first byte of the last string
    int stackTop;      // bytes on the stack, emitted from the top
    // The group being read: groupLen bytes in the stream (the width it was
    // written with), groupHave of them taken in, offset bits of it used;
    // skip counts the bytes of the previous group still to pass over.
    int groupLen;
    int groupHave;
    int offset;
    int skip;
};

struct LzcDecodeState {
    int maxBits;    // from header byte 7
    int maxMaxCode; // 2^maxBits
    bool blockMode; // code 256 clears the table
    int failed;     // the negative result that ended the stream, else 0
    Cursor cur;
    unsigned char group[LZC_MAX_BITS + LOAD_SLACK];
    std::uint16_t prefix[TABLE_SIZE];
    unsigned char suffix[TABLE_SIZE];
    std::uint16_t length[TABLE_SIZE]; // string length of each code
    unsigned char stack[STACK_SIZE];
};

struct Input {
    const unsigned char *p;
    int len;
    int pos;
};

struct Output {
    unsigned char *p;
    int len;
    int pos;
};

// The largest code of the current width; at the maximum width the code limit.
inline int WidthLimit(const LzcDecodeState &s, int nBits) {
    return nBits >= s.maxBits ? s.maxMaxCode : LzcMaxCode(nBits);
}

// The next code, or NO_CODE when the input runs out first.  A new group
// starts after a clear, when the next code would not fit into the group,
// and when the table has outgrown the width; the rest of the old group is
// padding.  Bytes are taken in only as far as the codes read need them, so
// nothing after the last code of the stream is read.
inline int GetCode(LzcDecodeState &s, Cursor &c, Input &in) {
    if (c.clearFlag || c.freeEnt > c.maxCode || c.offset + c.nBits > c.groupLen * 8) {
        if (c.freeEnt > c.maxCode) {
            ++c.nBits;
        }
        if (c.clearFlag) {
            c.nBits = LZC_INIT_BITS;
            c.clearFlag = false;
        }
        c.maxCode = WidthLimit(s, c.nBits);
        c.skip += c.groupLen - c.groupHave;
        c.groupLen = c.nBits;
        c.groupHave = 0;
        c.offset = 0;
    }
    if (c.skip > 0) {
        int k = std::min(c.skip, in.len - in.pos);
        in.pos += k;
        c.skip -= k;
        if (c.skip > 0) {
            return NO_CODE;
        }
    }
    // At most 3 bytes: a byte-wise copy beats a call.
    int need = (c.offset + c.nBits + 7) >> 3;
    while (c.groupHave < need && in.pos < in.len) {
        s.group[c.groupHave++] = in.p[in.pos++];
    }
    if (c.groupHave < need) {
        return NO_CODE;
    }
    // Byte loads, as the bytes were just stored one by one (a word load
    // would wait for them); bytes beyond `need` hold older bits, which the
    // mask drops.
    const unsigned char *g = s.group + (c.offset >> 3);
    std::uint32_t v = g[0] | g[1] << 8 | g[2] << 16;
    int code = static_cast<int>((v >> (c.offset & 7)) & static_cast<std::uint32_t>(LzcMaxCode(c.nBits)));
    c.offset += c.nBits;
    return code;
}

// Emits from the stack while output room and the stream's length allow.
inline void EmitStack(LzcDecodeState &s, Cursor &c, Output &out) {
    int n = std::min({c.stackTop, out.len - out.pos, c.remaining});
    unsigned char *p = out.p + out.pos;
    for (int i = 0; i < n; ++i) {
        p[i] = s.stack[c.stackTop - 1 - i];
    }
    c.stackTop -= n;
    out.pos += n;
    c.remaining -= n;
}

// Writes the string of a code: straight into the output when it fits,
// else onto the stack, last byte first, to be emitted as room comes.
// False when the stream is corrupt.
inline bool PutString(LzcDecodeState &s, Cursor &c, int code, Output &out) {
    if (code > c.freeEnt) {
        return false; // not yet in the table, and not the one being made
    }
    c.inCode = code;
    c.entryPending = true;
    // The code being made is the previous string and its own first byte.
    const bool making = code == c.freeEnt;
    const int tail = c.finChar;
    if (making) {
        code = c.oldCode;
    }
    const int len = s.length[code] + (making ? 1 : 0);
    if (len <= out.len - out.pos && len <= c.remaining) {
        unsigned char *p = out.p + out.pos + len - 1;
        if (making) {
            *p-- = static_cast<unsigned char>(tail);
        }
        while (code >= LZC_CLEAR) {
            *p-- = s.suffix[code];
            code = s.prefix[code];
        }
        *p = static_cast<unsigned char>(code);
        c.finChar = code;
        out.pos += len;
        c.remaining -= len;
        return true;
    }
    if (making) {
        s.stack[c.stackTop++] = static_cast<unsigned char>(tail);
    }
    while (code >= LZC_CLEAR) {
        if (c.stackTop >= STACK_SIZE - 1) {
            return false;
        }
        s.stack[c.stackTop++] = s.suffix[code];
        code = s.prefix[code];
    }
    c.finChar = code;
    s.stack[c.stackTop++] = static_cast<unsigned char>(code);
    return true;
}

// Adds the entry of the last code: the previous string and the first byte
// of this one.
inline void AddEntry(LzcDecodeState &s, Cursor &c) {
    if (c.freeEnt < s.maxMaxCode) {
        s.prefix[c.freeEnt] = static_cast<std::uint16_t>(c.oldCode);
        s.suffix[c.freeEnt] = static_cast<unsigned char>(c.finChar);
        s.length[c.freeEnt] = static_cast<std::uint16_t>(s.length[c.oldCode] + 1);
        ++c.freeEnt;
    }
    c.oldCode = c.inCode;
    c.entryPending = false;
}

CsReturnCode DecodeCodes(LzcDecodeState &s, Cursor &c, Input &in, Output &out) {
    for (;;) {
        if (c.stackTop > 0) {
            EmitStack(s, c, out);
            if (c.remaining == 0) {
                return CS_RC_END_OF_STREAM;
            }
            if (c.stackTop > 0) {
                return CS_RC_OUTPUT_FULL;
            }
        }
        if (c.remaining == 0) {
            return CS_RC_END_OF_STREAM;
        }
        if (c.entryPending) {
            AddEntry(s, c);
        }
        int code = GetCode(s, c, in);
        if (code == NO_CODE) {
            return CS_RC_NEED_INPUT;
        }
        if (!c.started) {
            if (code > UINT8_MAX) {
                return CS_RC_CORRUPT_CODES;
            }
            c.started = true;
            c.oldCode = code;
            c.finChar = code;
            s.stack[c.stackTop++] = static_cast<unsigned char>(code);
        } else if (code == LZC_CLEAR && s.blockMode) {
            // The next code starts anew; the entry made behind it lands on
            // 256, which is never read as a string in block mode.
            c.clearFlag = true;
            c.freeEnt = LZC_CLEAR;
        } else if (!PutString(s, c, code, out)) {
            return CS_RC_CORRUPT_CODES;
        }
    }
}

CsReturnCode Decode(LzcDecodeState &s, Input &in, Output &out) {
    Cursor c = s.cur;
    CsReturnCode rc = DecodeCodes(s, c, in, out);
    s.cur = c;
    return rc;
}

// Reads the header and sets up the stream; 0 or a negative result.
int StartStream(LzcDecodeState &s, const unsigned char *head) {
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
    s.failed = 0;
    Cursor &c = s.cur;
    c = Cursor{};
    c.nBits = LZC_INIT_BITS;
    c.maxCode = WidthLimit(s, c.nBits);
    c.freeEnt = s.blockMode ? LZC_FIRST : LZC_CLEAR;
    c.remaining = len;
    std::memset(s.group, 0, sizeof s.group);
    // Codes beyond the bytes are unwound only once made; zeros keep a
    // corrupt stream's reads of the others defined.
    std::memset(s.prefix, 0, sizeof s.prefix);
    std::memset(s.length, 0, sizeof s.length);
    for (int b = 0; b < LZC_CLEAR; ++b) {
        s.suffix[b] = static_cast<unsigned char>(b);
        s.length[b] = 1;
    }
    return 0;
}

} // namespace

CsReturnCode CsRDecomprLZC(CsWorkArea *wa, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                           CsOption option, int *read, int *written) {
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
        if (s.cur.remaining > 0 && (out == nullptr || outLen <= 0)) {
            return CS_RC_OUTPUT_FULL;
        }
        if (s.cur.remaining > 0 && inLen == CS_HEAD_SIZE) {
            return CS_RC_NEED_INPUT;
        }
    } else {
        if (s.failed != 0) {
            return s.failed;
        }
        if (s.cur.remaining == 0) {
            return CS_RC_END_OF_STREAM;
        }
        if (out == nullptr) {
            return CS_RC_NO_BUFFER;
        }
        if (outLen < 1) {
            return CS_RC_OUTPUT_TOO_SMALL;
        }
    }
    Output output{out, outLen, 0};
    CsReturnCode rc = Decode(s, input, output);
    if (rc < 0) {
        s.failed = rc;
    }
    *read = input.pos;
    *written = output.pos;
    return rc;
}
