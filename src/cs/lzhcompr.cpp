// LZH compressor: stream start and the calls; the stages run in the match
// finder, the tree builder and the block writer.
#include "cs/lzhcompr.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "cs/cshdr.h"
#include "cs/lzhblock.h"
#include "cs/lzhmatch.h"

using namespace lzh_compr;

namespace {

constexpr int DEFAULT_LEVEL = 2;
constexpr int MAX_LEVEL = 9;
constexpr int PREFIX_COUNT_BITS = 2;

constexpr std::array<LevelConfig, MAX_LEVEL + 1> CONFIG_TAB = {{
    {0, 0, 0}, // unused
    {4, 4, 16},
    {6, 8, 16},
    {8, 16, 32},
    {8, 32, 64},
    {8, 64, 128},
    {8, 128, 256},
    {8, 128, 512},
    {32, 258, 1024},
    {32, 258, 4096},
}};

// The stream opens with 2 to 5 bits that carry nothing: a 2-bit count n and
// n random bits; with the debug switch set, two 0 bits.  rand is the base
// library's per-thread one: every thread's sequence starts from seed 1, so
// the same data compressed in the same order give the same bytes.
void SendPrefix(LzhComprState &s) {
    BitWriter w{0, 0, nullptr};
    if (g_cs_debug == 0) {
        int n = rand() & 3;
        w.Put(static_cast<std::uint32_t>(n), PREFIX_COUNT_BITS);
        if (n != 0) {
            w.Put(static_cast<std::uint32_t>(rand() & ((1 << n) - 1)), n);
        }
    } else {
        w.Put(0, PREFIX_COUNT_BITS);
    }
    s.bitBuf = w.buf;
    s.bitCount = w.count;
}

int LevelOf(CsOption option) {
    int level = option >> CS_OPT_LEVEL_SHIFT;
    return level >= 1 && level <= MAX_LEVEL ? level : DEFAULT_LEVEL;
}

// Sets up a new stream and writes its header; 0 or a negative result.
int StartStream(LzhComprState &s, int streamLen, CsOption option) {
    if (s.outLen < CS_HEAD_SIZE) {
        return CS_RC_OUTPUT_TOO_SMALL;
    }
    if (streamLen < 0) {
        return CS_RC_BAD_STREAM_LENGTH;
    }
    s.level = LevelOf(option);
    s.config = CONFIG_TAB[s.level];
    auto versionAlgo = static_cast<unsigned char>((option & CS_OPT_BLOCK_CRC) | CS_HEAD_LZH);
    CsRSetHead(s.out, streamLen, versionAlgo, static_cast<unsigned char>(s.level));
    s.streamLen = streamLen;
    s.outPos = CS_HEAD_SIZE;
    s.ovfLen = 0;
    SendPrefix(s);
    InitBlock(s);
    ResetMatcher(s);
    return 0;
}

CsReturnCode FinishCall(LzhComprState &s, int *read, int *written) {
    *read = s.inPos;
    *written = s.outPos;
    s.consumed += s.inPos;
    if (s.ovfLen > 0) {
        return CS_RC_OUTPUT_FULL;
    }
    return s.consumed < s.streamLen ? CS_RC_NEED_INPUT : CS_RC_END_OF_STREAM;
}

} // namespace

CsReturnCode CsRComprLZH(CsWorkArea *wa, int streamLen, const unsigned char *in, int inLen, unsigned char *out,
                         int outLen, CsOption option, int *read, int *written) {
    LzhComprState &s = *CsAlgoState<LzhComprState>(wa);
    // Negative lengths are taken as no input and no output space.
    s.in = in;
    s.out = out;
    s.outLen = std::max(outLen, 0);
    s.inPos = 0;
    s.outPos = 0;
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        s.consumed = 0;
        int rc = StartStream(s, streamLen, option);
        if (rc < 0) {
            *read = 0;
            *written = 0;
            return rc;
        }
    }
    s.inLen = std::clamp(inLen, 0, s.streamLen - s.consumed);
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        if (outLen == CS_HEAD_SIZE) { // header only
            *read = 0;
            *written = CS_HEAD_SIZE;
            return CS_RC_OUTPUT_FULL;
        }
    } else if (s.ovfLen > 0) {
        // Waiting bytes go first; when they fill the output, nothing else runs.
        bool fills = s.ovfLen >= s.outLen;
        DeliverOverflow(s);
        if (fills) {
            *read = 0;
            *written = s.outPos;
            return CS_RC_OUTPUT_FULL;
        }
    }
    if (!s.finalDone) {
        Deflate(s);
    }
    return FinishCall(s, read, written);
}
