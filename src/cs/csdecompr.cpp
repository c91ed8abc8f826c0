// Decompression driver: reads the algorithm of a stream from its header,
// routes each call on a handle to that algorithm and keeps the handle's last
// result; the public decompression entry points.
#include "cs/cshandle.h"
#include "cs/cslib.h"
#include "cs/lzhdecode.h"

namespace {

constexpr int DEFAULT_DECOMPR_SLOT = CS_DEFAULT_DECOMPR_HANDLE - CS_FIRST_HANDLE;
// Header byte 4: the low three bits name the algorithm, bit 3 the framing.
constexpr int HEAD_ALGO_BITS = 7;

CsReturnCode RunAlgorithm(int algo, CsWorkArea *wa, const unsigned char *in, int inLen,
                          unsigned char *out, int outLen, CsOption option, int *read,
                          int *written)
{
    // Block-CRC framing and LZC are not built into this driver yet.
    if ((algo & CS_ALGO_BLOCK_CRC) != 0 || (algo & HEAD_ALGO_BITS) != CS_ALGO_LZH) {
        return CS_RC_UNKNOWN_ALGORITHM;
    }
    return CsRDecomprLZH(wa, in, inLen, out, outLen, option, read, written);
}

}  // namespace

CsReturnCode CsRDecompress(int handle, const unsigned char *in, int inLen, unsigned char *out,
                           int outLen, CsOption option, int *read, int *written)
{
    CsWorkArea *wa = CsBeginCall(handle, read, written);
    if (wa == nullptr) {
        return CS_RC_INVALID_HANDLE;
    }
    int slot = handle - CS_FIRST_HANDLE;
    CsStreamRecord &rec = wa->stream;
    bool start = (option & CS_OPT_NEW_STREAM) != 0;
    if (start) {
        if (inLen < CS_HEAD_SIZE) {
            return CS_RC_BAD_INPUT_LENGTH;
        }
        rec.lastResult = 0;
        rec.direction = CS_STREAM_NONE;
        CsAlgorithm[slot] = CsRGetAlgorithm(in);
    } else if (rec.direction != CS_STREAM_DECOMPRESS) {
        return CS_RC_UNKNOWN_ALGORITHM;    // no decompression stream runs on this handle
    }
    int algo = CsAlgorithm[slot];
    int rc = RunAlgorithm(algo, wa, in, inLen, out, outLen, option, read, written);
    if (start && rc >= 0) {
        rec.direction = CS_STREAM_DECOMPRESS;
    }
    return CsSettleResult(rec, inLen, outLen, rc, (algo & HEAD_ALGO_BITS) == CS_ALGO_LZH);
}

CsReturnCode CsRInitDecompress(int handle, const unsigned char *in)
{
    int read = 0;
    int written = 0;
    int rc = CsRDecompress(handle, in, CS_HEAD_SIZE, nullptr, 0, CS_OPT_NEW_STREAM, &read,
                           &written);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsDecompr(const unsigned char *in, int inLen, unsigned char *out, int outLen,
                        CsOption option, int *read, int *written)
{
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        int rc = CsOpenHandle(DEFAULT_DECOMPR_SLOT);
        if (rc < 0) {
            *read = 0;
            *written = 0;
            return rc;
        }
    }
    return CsRDecompress(CS_DEFAULT_DECOMPR_HANDLE, in, inLen, out, outLen, option, read, written);
}

CsReturnCode _CsDecomprEx(const unsigned char *in, int inLen, unsigned char *out, int outLen,
                          CsOption option, int *read, int *written,
                          [[maybe_unused]] const char *file, [[maybe_unused]] int line)
{
    return _CsDecompr(in, inLen, out, outLen, option, read, written);
}

CsReturnCode _CsInitDecompr(const unsigned char *in)
{
    int read = 0;
    int written = 0;
    int rc = _CsDecompr(in, CS_HEAD_SIZE, nullptr, 0, CS_OPT_NEW_STREAM, &read, &written);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsInitDecomprEx(const unsigned char *in, [[maybe_unused]] const char *file,
                              [[maybe_unused]] int line)
{
    return _CsInitDecompr(in);
}
