// LZH decoder: stream start, block headers, symbol decoding and delivery.
//
// The decoded bytes go into one buffer inside the work area: 16 KiB of
// history followed by room for several windows.  Decoding writes forward;
// each time a window of 16,384 bytes is complete it is delivered to the
// caller, and when the buffer is full its last 16 KiB move to the front as
// the history of what follows.  Symbols are decoded by a fast loop while
// plenty of input and buffer room remain, and one at a time, resumably,
// near the edges: there a symbol is looked up whole before any of its bits
// are dropped, so a call that runs out of input simply looks it up again on
// the next call.
#include "cs/lzhdecode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cs/cslib.h"
#include "cs/lzhtable.h"

namespace {

constexpr std::uint32_t WINDOW = 16384;    // history reach and delivery unit
constexpr std::uint32_t SPAN = 8 * WINDOW; // decoded between two history moves
constexpr std::uint32_t BUF_END = WINDOW + SPAN;
constexpr std::uint32_t COPY_SLACK = 16; // fast copies write up to 15 bytes past a match
constexpr std::uint32_t MAX_MATCH = LZH_MAX_MATCH;
constexpr unsigned FAST_LOAD = 8; // bytes the fast loop loads at once
constexpr unsigned BIT_BUF_BITS = 64;

constexpr unsigned PREFIX_COUNT_BITS = 2; // the prefix: n in 2 bits, then n bits
constexpr unsigned BLOCK_HEADER_BITS = 3; // final flag and 2 type bits
constexpr unsigned BLOCK_FIXED = 1;
constexpr unsigned BLOCK_DYNAMIC = 2;
constexpr unsigned HLIT_BITS = 5;
constexpr unsigned HDIST_BITS = 5;
constexpr unsigned HCLEN_BITS = 4;
constexpr int HLIT_BASE = 257;
constexpr int HDIST_BASE = 1;
constexpr int HCLEN_BASE = 4;
constexpr unsigned CLEN_LEN_BITS = 3; // each code-length code length

// Code-length symbols 16, 17, 18: repeat the last length, or write zeros.
constexpr unsigned CLEN_REPEAT = LZH_CLEN_REPEAT;

// Internal result of the symbol decoder: the block's end-of-block code.
constexpr int RC_BLOCK_END = 4;

enum class State : std::uint8_t {
    BlockHeader,
    DynCounts,    // HLIT, HDIST, HCLEN
    DynClens,     // the code-length code lengths
    DynLens,      // the literal/length and distance code lengths
    Codes,        // the symbols of a block
    FlushLiteral, // delivering a full window after a literal
    FlushCopy,    // delivering a full window inside a copy
    FlushEnd,     // delivering the last window of the stream
    Done,
    Failed,
};

struct LzhDecoder {
    std::uint64_t bitBuf; // bits from the low end; none above bitCount
    unsigned bitCount;
    State state;
    bool prefixSkipped;
    bool finalBlock;
    bool fixedCodes;
    int error;               // the result that stopped the stream
    std::uint32_t streamLen; // from the header
    std::uint32_t delivered; // bytes handed to callers in this stream
    std::uint32_t wpos;      // next write index in buf
    std::uint32_t dpos;      // first decoded byte not yet delivered
    std::uint32_t dend;      // the delivery in progress runs up to here
    std::uint32_t copyLen;   // rest of a copy cut short by a full window
    std::uint32_t copyDist;
    int nLit;
    int nDist;
    int nClen;
    int nRead;        // header lengths read so far
    unsigned lastLen; // what code 16 repeats
    std::uint8_t clens[LZH_CLEN_CODES];
    std::uint8_t lens[LZH_LIT_CODES_MAX + LZH_DIST_CODES_MAX];
    HufClenTable clenTable;
    HufLitTable litTable;
    HufDistTable distTable;
    unsigned char buf[BUF_END + COPY_SLACK];
};

// One call's input and output.
struct Call {
    const unsigned char *in;
    std::uint32_t inLen;
    std::uint32_t inPos;
    unsigned char *out;
    std::uint32_t outLen;
    std::uint32_t outPos;
};

std::uint32_t Produced(const LzhDecoder &d) { return d.delivered + (d.wpos - d.dpos); }

// Loads input bytes until n bits are held; false when the input runs out.
bool Need(LzhDecoder &d, Call &c, unsigned n) {
    while (d.bitCount < n) {
        if (c.inPos == c.inLen) {
            return false;
        }
        d.bitBuf |= static_cast<std::uint64_t>(c.in[c.inPos++]) << d.bitCount;
        d.bitCount += 8;
    }
    return true;
}

unsigned PeekBits(const LzhDecoder &d, unsigned at, unsigned n) {
    return static_cast<unsigned>(d.bitBuf >> at) & ((1u << n) - 1);
}

void Drop(LzhDecoder &d, unsigned n) {
    d.bitBuf >>= n;
    d.bitCount -= n;
}

// Looks up the code that starts `at` bits into the bit buffer and moves `at`
// past it, without dropping anything; false when the input runs out first.
// Like the table's width, the wait for bits decides whether a stream cut
// right after its last code still ends: the first lookup waits for needBits.
template <int Capacity> bool PeekCode(LzhDecoder &d, Call &c, const HufTable<Capacity> &t, unsigned &at, HufEntry &e) {
    if (!Need(d, c, at + t.needBits)) {
        return false;
    }
    // A first lookup wider than the bits held (missing bits read as 0) is
    // right once the code it found is held whole.
    for (;;) {
        e = t.e[PeekBits(d, at, t.rootBits)];
        unsigned span = (e.op & HUF_OP_SUB) != 0 ? t.rootBits : e.bits;
        if (at + span <= d.bitCount) {
            break;
        }
        if (!Need(d, c, d.bitCount + 1)) {
            return false;
        }
    }
    if ((e.op & HUF_OP_SUB) != 0) {
        unsigned width = e.op & HUF_OP_SUB_WIDTH;
        at += t.rootBits;
        if (!Need(d, c, at + width)) {
            return false;
        }
        e = t.e[e.val + PeekBits(d, at, width)];
    }
    at += e.bits;
    return true;
}

// Delivers buf[dpos, dend) as far as the output takes it (FlushOut); true
// when all of it went out.
bool FlushOut(LzhDecoder &d, Call &c) {
    std::uint32_t n = std::min(d.dend - d.dpos, c.outLen - c.outPos);
    if (n > 0) {
        std::memcpy(c.out + c.outPos, d.buf + d.dpos, n);
        c.outPos += n;
        d.dpos += n;
        d.delivered += n;
    }
    return d.dpos == d.dend;
}

// Delivers the window just completed, if one is; when the output cannot
// take it all, the stream waits in `resume` and the call returns 2.
int DeliverFullWindow(LzhDecoder &d, Call &c, State resume) {
    if (d.wpos - d.dpos < WINDOW) {
        return 0;
    }
    d.dend = d.wpos;
    if (FlushOut(d, c)) {
        return 0;
    }
    d.state = resume;
    return CS_RC_OUTPUT_FULL;
}

// Moves the last 16 KiB of a full buffer to the front, where they serve as
// history.  A full buffer ends on a window boundary, so all of it has been
// delivered by then.
void MakeRoom(LzhDecoder &d) {
    if (d.wpos < BUF_END) {
        return;
    }
    std::memcpy(d.buf, d.buf + BUF_END - WINDOW, WINDOW);
    d.wpos = d.dpos = d.dend = WINDOW;
}

int PutLiteral(LzhDecoder &d, Call &c, unsigned byte) {
    if (Produced(d) >= d.streamLen) {
        return CS_RC_BAD_CODE;
    }
    MakeRoom(d);
    d.buf[d.wpos++] = static_cast<unsigned char>(byte);
    return DeliverFullWindow(d, c, State::FlushLiteral);
}

// A copy may reach back neither beyond the 16 KiB history nor before the
// start of this stream (the buffer there holds another stream's bytes), and
// may not make the stream longer than its header says.
int CheckMatch(const LzhDecoder &d, std::uint32_t len, std::uint32_t dist) {
    std::uint32_t produced = Produced(d);
    if (dist > WINDOW || dist > produced || len > d.streamLen - produced) {
        return CS_RC_BAD_CODE;
    }
    return 0;
}

// Copies copyLen bytes from copyDist back, byte by byte (an overlapping copy
// repeats bytes), stopping at every full window.
int CopyMatch(LzhDecoder &d, Call &c) {
    while (d.copyLen > 0) {
        MakeRoom(d);
        std::uint32_t n = std::min(d.copyLen, d.dpos + WINDOW - d.wpos);
        unsigned char *dst = d.buf + d.wpos;
        const unsigned char *src = dst - d.copyDist;
        for (std::uint32_t i = 0; i < n; ++i) {
            dst[i] = src[i];
        }
        d.wpos += n;
        d.copyLen -= n;
        if (int rc = DeliverFullWindow(d, c, State::FlushCopy); rc != 0) {
            return rc;
        }
    }
    return 0;
}

// The value of a length or distance code found at `at`: its base plus the
// extra bits behind it, `at` moving past them.  0, 3 when the input runs
// out first, -54 for a code that stands for no length or distance.
int AddExtraBits(LzhDecoder &d, Call &c, const HufEntry &e, unsigned &at, std::uint32_t &value) {
    if (e.op > HUF_OP_EXTRA_MAX) {
        return CS_RC_BAD_CODE;
    }
    if (!Need(d, c, at + e.op)) {
        return CS_RC_NEED_INPUT;
    }
    value = e.val + PeekBits(d, at, e.op);
    at += e.op;
    return 0;
}

// Decodes one symbol at a time: 0 when it was a literal or a copy, else the
// end of the block, 2, 3 or an error.
template <class LitTable, class DistTable>
int SlowSymbol(LzhDecoder &d, Call &c, const LitTable &lt, const DistTable &dt) {
    unsigned at = 0;
    HufEntry e;
    if (!PeekCode(d, c, lt, at, e)) {
        return CS_RC_NEED_INPUT;
    }
    if ((e.op & HUF_OP_LIT) != 0) {
        Drop(d, at);
        return PutLiteral(d, c, e.val);
    }
    if ((e.op & HUF_OP_END) != 0) {
        Drop(d, at);
        return RC_BLOCK_END;
    }
    std::uint32_t len = 0;
    if (int rc = AddExtraBits(d, c, e, at, len); rc != 0) {
        return rc;
    }
    if (!PeekCode(d, c, dt, at, e)) {
        return CS_RC_NEED_INPUT;
    }
    std::uint32_t dist = 0;
    if (int rc = AddExtraBits(d, c, e, at, dist); rc != 0) {
        return rc;
    }
    Drop(d, at);
    if (int rc = CheckMatch(d, len, dist); rc != 0) {
        return rc;
    }
    d.copyLen = len;
    d.copyDist = dist;
    return CopyMatch(d, c);
}

// The fast loop's helpers are forced inline: as calls they cost about a
// fifth of the decoding time.
[[gnu::always_inline]] inline std::uint64_t Load64(const unsigned char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v; // little-endian host
}

// Copies from src to out in pieces of N bytes until out reaches end.
template <std::uint32_t N>
[[gnu::always_inline]] inline void CopyPieces(unsigned char *out, const unsigned char *src, const unsigned char *end) {
    while (out < end) {
        std::memcpy(out, src, N);
        out += N;
        src += N;
    }
}

// Copies a match of len bytes from dist back in whole pieces; it may write
// up to 15 bytes past the match, into buffer room not yet decoded.
[[gnu::always_inline]] inline void CopyFast(unsigned char *out, std::uint32_t dist, std::uint32_t len) {
    constexpr std::uint32_t WIDE = 16;
    constexpr std::uint32_t NARROW = 8;
    const unsigned char *end = out + len;
    if (dist >= WIDE) {
        CopyPieces<WIDE>(out, out - dist, end);
        return;
    }
    if (dist == 1) {
        std::memset(out, out[-1], len);
        return;
    }
    if (dist < NARROW) {
        // Lay the repeating pattern out until one period spans 8 bytes; the
        // rest then copies in 8-byte pieces from a period back.
        const unsigned char *src = out - dist;
        std::uint32_t period = dist;
        while (period < NARROW) {
            period += dist;
        }
        for (std::uint32_t i = 0; i < period; ++i) {
            out[i] = src[i];
        }
        out += period;
        dist = period;
    }
    CopyPieces<NARROW>(out, out - dist, end);
}

// The fast loop's lookup: the next code from the bit buffer, its bits dropped.
template <class Table>
[[gnu::always_inline]] inline HufEntry TakeCode(const Table &t, unsigned mask, std::uint64_t &bb, unsigned &bc) {
    HufEntry e = t.e[bb & mask];
    if ((e.op & HUF_OP_SUB) != 0) {
        bb >>= e.bits;
        bc -= e.bits;
        e = t.e[e.val + (bb & ((1u << (e.op & HUF_OP_SUB_WIDTH)) - 1))];
    }
    bb >>= e.bits;
    bc -= e.bits;
    return e;
}

// The fast loop's value of a length or distance code: base plus extra bits.
[[gnu::always_inline]] inline std::uint32_t TakeExtra(const HufEntry &e, std::uint64_t &bb, unsigned &bc) {
    std::uint32_t value = e.val + static_cast<std::uint32_t>(bb & ((1u << e.op) - 1));
    bb >>= e.op;
    bc -= e.op;
    return value;
}

// Decodes symbols while at least 8 input bytes and a longest match of buffer
// room remain, loading 8 bytes at a time.  The room ends where a window
// would complete that the output cannot take, at the buffer's end and at
// the stream's declared end.  0 when it stopped at those limits, else the
// end of the block or -54.
template <class LitTable, class DistTable>
int FastLoop(LzhDecoder &d, Call &c, const LitTable &lt, const DistTable &dt) {
    std::uint32_t produced = Produced(d);
    std::uint64_t limit = d.dpos + std::uint64_t{WINDOW} * ((c.outLen - c.outPos) / WINDOW + 1);
    limit = std::min<std::uint64_t>(limit, BUF_END);
    limit = std::min<std::uint64_t>(limit, d.wpos + std::uint64_t{d.streamLen - produced});
    if (limit <= d.wpos + MAX_MATCH || c.inLen - c.inPos < FAST_LOAD) {
        return 0;
    }
    unsigned char *out = d.buf + d.wpos;
    unsigned char *const outLast = d.buf + (limit - MAX_MATCH);
    const unsigned char *in = c.in + c.inPos;
    const unsigned char *const inLast = c.in + (c.inLen - FAST_LOAD);
    // Distances may reach back to here, and never farther than WINDOW.
    const unsigned char *const floor = out - std::min(produced, WINDOW);
    const unsigned litMask = (1u << lt.rootBits) - 1;
    const unsigned distMask = (1u << dt.rootBits) - 1;
    std::uint64_t bb = d.bitBuf;
    unsigned bc = d.bitCount;
    int rc = 0;
    // out stays below the limit: the window that ends there is never complete.
    while (out < outLast && in <= inLast) {
        // Top the buffer up to 56 to 63 bits; the bits loaded past the whole
        // bytes counted are those of the next byte and load again unchanged.
        bb |= Load64(in) << bc;
        in += (BIT_BUF_BITS - 1 - bc) >> 3;
        bc |= BIT_BUF_BITS - FAST_LOAD;
        HufEntry e = TakeCode(lt, litMask, bb, bc);
        if ((e.op & HUF_OP_LIT) != 0) {
            *out++ = static_cast<unsigned char>(e.val);
            continue;
        }
        if (e.op > HUF_OP_EXTRA_MAX) {
            rc = (e.op & HUF_OP_END) != 0 ? RC_BLOCK_END : CS_RC_BAD_CODE;
            break;
        }
        std::uint32_t len = TakeExtra(e, bb, bc);
        e = TakeCode(dt, distMask, bb, bc);
        if (e.op > HUF_OP_EXTRA_MAX) {
            rc = CS_RC_BAD_CODE;
            break;
        }
        std::uint32_t dist = TakeExtra(e, bb, bc);
        if (dist > WINDOW || dist > static_cast<std::uint32_t>(out - floor)) {
            rc = CS_RC_BAD_CODE;
            break;
        }
        CopyFast(out, dist, len);
        out += len;
    }
    d.bitBuf = bb & ((std::uint64_t{1} << bc) - 1);
    d.bitCount = bc;
    c.inPos = static_cast<std::uint32_t>(in - c.in);
    d.wpos = static_cast<std::uint32_t>(out - d.buf);
    // The limit lets through only windows the output takes whole.
    while (d.wpos - d.dpos >= WINDOW) {
        d.dend = d.dpos + WINDOW;
        FlushOut(d, c);
    }
    return rc;
}

// Decodes the symbols of a block (DecompCodes) until its end (RC_BLOCK_END),
// a full output, the end of the input, or an error.
int DecompCodes(LzhDecoder &d, Call &c) {
    const HufLitTable &lt = d.fixedCodes ? FixedLitTable() : d.litTable;
    const HufDistTable &dt = d.fixedCodes ? FixedDistTable() : d.distTable;
    for (;;) {
        int rc = FastLoop(d, c, lt, dt);
        if (rc == 0) {
            rc = SlowSymbol(d, c, lt, dt);
        }
        if (rc != 0) {
            return rc;
        }
    }
}

bool SkipPrefix(LzhDecoder &d, Call &c) {
    if (!Need(d, c, PREFIX_COUNT_BITS)) {
        return false;
    }
    unsigned n = PREFIX_COUNT_BITS + PeekBits(d, 0, PREFIX_COUNT_BITS);
    if (!Need(d, c, n)) {
        return false;
    }
    Drop(d, n);
    d.prefixSkipped = true;
    return true;
}

int ReadBlockHeader(LzhDecoder &d, Call &c) {
    if (!Need(d, c, BLOCK_HEADER_BITS)) {
        return CS_RC_NEED_INPUT;
    }
    d.finalBlock = PeekBits(d, 0, 1) != 0;
    unsigned type = PeekBits(d, 1, BLOCK_HEADER_BITS - 1);
    if (type != BLOCK_FIXED && type != BLOCK_DYNAMIC) {
        return CS_RC_BAD_BLOCK_TYPE;
    }
    Drop(d, BLOCK_HEADER_BITS);
    // Fixed blocks (DecompFixed) use tables built once for all streams.
    d.fixedCodes = type == BLOCK_FIXED;
    d.state = d.fixedCodes ? State::Codes : State::DynCounts;
    return 0;
}

int ReadDynCounts(LzhDecoder &d, Call &c) {
    if (!Need(d, c, HLIT_BITS + HDIST_BITS + HCLEN_BITS)) {
        return CS_RC_NEED_INPUT;
    }
    d.nLit = HLIT_BASE + static_cast<int>(PeekBits(d, 0, HLIT_BITS));
    d.nDist = HDIST_BASE + static_cast<int>(PeekBits(d, HLIT_BITS, HDIST_BITS));
    d.nClen = HCLEN_BASE + static_cast<int>(PeekBits(d, HLIT_BITS + HDIST_BITS, HCLEN_BITS));
    Drop(d, HLIT_BITS + HDIST_BITS + HCLEN_BITS);
    if (d.nLit > LZH_LIT_CODES_MAX || d.nDist > LZH_DIST_CODES_MAX) {
        return CS_RC_TOO_MANY_CODES;
    }
    std::memset(d.clens, 0, sizeof d.clens);
    d.nRead = 0;
    d.state = State::DynClens;
    return 0;
}

int ReadDynClens(LzhDecoder &d, Call &c) {
    while (d.nRead < d.nClen) {
        if (!Need(d, c, CLEN_LEN_BITS)) {
            return CS_RC_NEED_INPUT;
        }
        d.clens[LZH_CLEN_ORDER[d.nRead++]] = static_cast<std::uint8_t>(PeekBits(d, 0, CLEN_LEN_BITS));
        Drop(d, CLEN_LEN_BITS);
    }
    if (int rc = BuildClenTable(d.clens, d.clenTable); rc != 0) {
        return rc;
    }
    d.nRead = 0;
    d.lastLen = 0; // so that a leading code 16 repeats zeros
    d.state = State::DynLens;
    return 0;
}

int ReadDynLens(LzhDecoder &d, Call &c) {
    int total = d.nLit + d.nDist;
    while (d.nRead < total) {
        unsigned at = 0;
        HufEntry e;
        if (!PeekCode(d, c, d.clenTable, at, e)) {
            return CS_RC_NEED_INPUT;
        }
        if ((e.op & HUF_OP_LIT) == 0) {
            return CS_RC_BAD_CODE;
        }
        if (e.val < CLEN_REPEAT) {
            d.lens[d.nRead++] = static_cast<std::uint8_t>(e.val);
            d.lastLen = e.val;
            Drop(d, at);
            continue;
        }
        unsigned run = e.val - CLEN_REPEAT;
        unsigned extraBits = LZH_CLEN_RUN_EXTRA[run];
        if (!Need(d, c, at + extraBits)) {
            return CS_RC_NEED_INPUT;
        }
        int count = static_cast<int>(LZH_CLEN_RUN_BASE[run] + PeekBits(d, at, extraBits));
        at += extraBits;
        if (count > total - d.nRead) {
            return CS_RC_BAD_CODE;
        }
        unsigned len = e.val == CLEN_REPEAT ? d.lastLen : 0;
        std::memset(d.lens + d.nRead, static_cast<int>(len), static_cast<std::size_t>(count));
        d.nRead += count;
        d.lastLen = len;
        Drop(d, at);
    }
    if (int rc = BuildLitLenTable(d.lens, d.nLit, d.litTable); rc != 0) {
        return rc;
    }
    if (int rc = BuildDistTable(d.lens + d.nLit, d.nDist, d.distTable); rc != 0) {
        return rc;
    }
    d.state = State::Codes;
    return 0;
}

// After a block's end: the next block, or the delivery of the last window.
int EndBlock(LzhDecoder &d, Call &c) {
    if (!d.finalBlock) {
        d.state = State::BlockHeader;
        return 0;
    }
    d.dend = d.wpos;
    if (!FlushOut(d, c)) {
        d.state = State::FlushEnd;
        return CS_RC_OUTPUT_FULL;
    }
    d.state = State::Done;
    return CS_RC_END_OF_STREAM;
}

// Delivers what an earlier call could not, then goes on where it stopped.
int ResumeDelivery(LzhDecoder &d, Call &c) {
    if (!FlushOut(d, c)) {
        return CS_RC_OUTPUT_FULL;
    }
    if (d.delivered == d.streamLen || d.state == State::FlushEnd) {
        d.state = State::Done;
        return CS_RC_END_OF_STREAM;
    }
    bool inCopy = d.state == State::FlushCopy;
    d.state = State::Codes;
    return inCopy ? CopyMatch(d, c) : 0;
}

int Run(LzhDecoder &d, Call &c) {
    if (!d.prefixSkipped && !SkipPrefix(d, c)) {
        return CS_RC_NEED_INPUT;
    }
    for (;;) {
        int rc = 0;
        switch (d.state) {
        case State::BlockHeader:
            rc = ReadBlockHeader(d, c);
            break;
        case State::DynCounts:
            rc = ReadDynCounts(d, c);
            break;
        case State::DynClens:
            rc = ReadDynClens(d, c);
            break;
        case State::DynLens:
            rc = ReadDynLens(d, c);
            break;
        case State::Codes:
            rc = DecompCodes(d, c);
            if (rc == RC_BLOCK_END) {
                rc = EndBlock(d, c);
            }
            break;
        case State::FlushLiteral:
        case State::FlushCopy:
        case State::FlushEnd:
            rc = ResumeDelivery(d, c);
            break;
        case State::Done:
            return CS_RC_END_OF_STREAM;
        case State::Failed:
            return d.error;
        }
        if (rc != 0) {
            return rc;
        }
    }
}

// Reads the stream header: -11, -50, 3 for a header-only call, else 0.
int StartStream(LzhDecoder &d, Call &c) {
    if (c.inLen < CS_HEAD_SIZE) {
        return CS_RC_BAD_INPUT_LENGTH;
    }
    int len = CsRGetLen(c.in);
    if (len < 0) {
        return CS_RC_BAD_HEADER;
    }
    d.bitBuf = 0;
    d.bitCount = 0;
    d.state = State::BlockHeader;
    d.prefixSkipped = false;
    d.finalBlock = false;
    d.streamLen = static_cast<std::uint32_t>(len);
    d.delivered = 0;
    d.wpos = d.dpos = d.dend = WINDOW;
    d.copyLen = 0;
    c.inPos = CS_HEAD_SIZE;
    return c.inLen == CS_HEAD_SIZE ? CS_RC_NEED_INPUT : 0;
}

} // namespace

int CsRDecomprLZH(CsWorkArea *work, const unsigned char *in, int inLen, unsigned char *out, int outLen, int option,
                  int *read, int *written) {
    *read = 0;
    *written = 0;
    if (inLen <= 0 && outLen <= 0) {
        return CS_RC_NO_SPACE;
    }
    LzhDecoder &d = *CsAlgoState<LzhDecoder>(work);
    Call c{in,  static_cast<std::uint32_t>(std::max(inLen, 0)),  0,
           out, static_cast<std::uint32_t>(std::max(outLen, 0)), 0};
    int rc = 0;
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        rc = StartStream(d, c);
    }
    if (rc == 0) {
        rc = Run(d, c);
    }
    if (rc < 0) {
        d.state = State::Failed;
        d.error = rc;
    }
    *read = rc == CS_RC_END_OF_STREAM ? inLen : static_cast<int>(c.inPos);
    *written = static_cast<int>(c.outPos);
    return rc;
}
