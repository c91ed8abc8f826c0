// Compression driver: routes each call on a handle to the algorithm of its
// stream and keeps the handle's last result; the public entry points.
#include <cstddef>

#include "cs/cshandle.h"
#include "cs/cslib.h"
#include "cs/lzhcompr.h"

namespace {

constexpr int DEFAULT_COMPR_SLOT = CS_DEFAULT_COMPR_HANDLE - CS_FIRST_HANDLE;
// Option bits 1 to 3 name the stream's algorithm and framing.
constexpr CsOption ALGO_BITS = CS_OPT_ALGO_MASK | CS_OPT_BLOCK_CRC;

CsReturnCode RunAlgorithm(int algo, CsWorkArea *wa, int streamLen, const unsigned char *in,
                          int inLen, unsigned char *out, int outLen, CsOption option, int *read,
                          int *written)
{
    // Block-CRC framing and LZC are not built into this driver yet.
    if ((algo & ALGO_BITS) != CS_OPT_LZH) {
        return CS_RC_UNKNOWN_ALGORITHM;
    }
    return CsRComprLZH(wa, streamLen, in, inLen, out, outLen, option, read, written);
}

}  // namespace

CsReturnCode CsRCompress(int handle, int streamLen, const unsigned char *in, int inLen,
                         unsigned char *out, int outLen, CsOption option, int *read, int *written)
{
    CsWorkArea *wa = CsBeginCall(handle, read, written);
    if (wa == nullptr) {
        return CS_RC_INVALID_HANDLE;
    }
    int slot = handle - CS_FIRST_HANDLE;
    CsStreamRecord &rec = wa->stream;
    bool start = (option & CS_OPT_NEW_STREAM) != 0;
    if (start) {
        rec.lastResult = 0;
        rec.direction = CS_STREAM_NONE;
        CsAlgorithm[slot] = option & ALGO_BITS;
    } else if (rec.direction != CS_STREAM_COMPRESS) {
        return CS_RC_UNKNOWN_ALGORITHM;    // no compression stream runs on this handle
    }
    int algo = CsAlgorithm[slot];
    int rc = RunAlgorithm(algo, wa, streamLen, in, inLen, out, outLen, option, read, written);
    if (start && rc >= 0) {
        rec.direction = CS_STREAM_COMPRESS;
    }
    return CsSettleResult(rec, inLen, outLen, rc, (algo & CS_OPT_LZH) != 0);
}

CsReturnCode CsRInitCompress(int handle, unsigned char *out, int streamLen, CsOption option)
{
    int read = 0;
    int written = 0;
    int rc = CsRCompress(handle, streamLen, nullptr, 0, out, CS_HEAD_SIZE,
                         option | CS_OPT_NEW_STREAM, &read, &written);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsCompr(int streamLen, const unsigned char *in, int inLen, unsigned char *out,
                      int outLen, CsOption option, int *read, int *written)
{
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        int rc = CsOpenHandle(DEFAULT_COMPR_SLOT);
        if (rc < 0) {
            *read = 0;
            *written = 0;
            return rc;
        }
    }
    return CsRCompress(CS_DEFAULT_COMPR_HANDLE, streamLen, in, inLen, out, outLen, option, read,
                       written);
}

CsReturnCode _CsComprEx(int streamLen, const unsigned char *in, int inLen, unsigned char *out,
                        int outLen, CsOption option, int *read, int *written,
                        [[maybe_unused]] const char *file, [[maybe_unused]] int line)
{
    return _CsCompr(streamLen, in, inLen, out, outLen, option, read, written);
}

CsReturnCode _CsInitCompr(unsigned char *out, int streamLen, CsOption option)
{
    int read = 0;
    int written = 0;
    int rc = _CsCompr(streamLen, nullptr, 0, out, CS_HEAD_SIZE, option | CS_OPT_NEW_STREAM, &read,
                      &written);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsInitComprEx(unsigned char *out, int streamLen, CsOption option,
                            [[maybe_unused]] const char *file, [[maybe_unused]] int line)
{
    return _CsInitCompr(out, streamLen, option);
}
