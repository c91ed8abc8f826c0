// Compression driver: routes each call on a handle to the algorithm of its
// stream and keeps the handle's last result; with block-CRC framing or a
// debug switch set it also keeps the stream's CRCs, frames the output and
// traces; the public compression entry points.
#include <algorithm>
#include <cstring>

#include "cs/cscheck.h"
#include "cs/csframe.h"
#include "cs/cshandle.h"
#include "cs/cslib.h"
#include "cs/cstrace.h"
#include "cs/lzccompr.h"
#include "cs/lzhcompr.h"

namespace {

constexpr int DEFAULT_COMPR_SLOT = CS_DEFAULT_COMPR_HANDLE - CS_FIRST_HANDLE;
// Option bits 1 to 3 name the stream's algorithm and framing.
constexpr CsOption ALGO_BITS = CS_OPT_ALGO_MASK | CS_OPT_BLOCK_CRC;

using Call = CsCall;

CsReturnCode RunAlgorithm(int algo, CsWorkArea *wa, Call &c, unsigned char *out, int outLen) {
    switch (algo & CS_OPT_ALGO_MASK) {
    case CS_OPT_LZC:
        return CsRComprLZC(wa, c.streamLen, c.in, c.inLen, out, outLen, c.option, &c.read, &c.written);
    case CS_OPT_LZH:
        return CsRComprLZH(wa, c.streamLen, c.in, c.inLen, out, outLen, c.option, &c.read, &c.written);
    default:
        return CS_RC_UNKNOWN_ALGORITHM;
    }
}

// Feeds the compressed bytes of an unframed stream to its CRC, one 1 KiB
// segment at a time for the trace.
void FeedComprCrc(CsCrc32Handle *h, const unsigned char *p, int n) {
    auto left = static_cast<std::uint32_t>(n);
    while (h != nullptr && left > 0) {
        std::uint32_t k = CRC32HBuffer(h, p, left, 1);
        p += k;
        left -= k;
        CsTrcStep("    compress data: pos = %6d   CRC = %8x\n", h->count, h->crc);
    }
}

// Puts the frame header in the 8 bytes before the w bytes at data; returns
// the frame's size (0 for no data: frames are never empty).
int MakeFrame(CsStreamRecord &rec, unsigned char *data, int w) {
    if (w == 0) {
        return 0;
    }
    CRC32HBuffer(rec.comprCrc, data, static_cast<std::uint32_t>(w), 0);
    CsPutLE32(data - CS_FRAME_HEAD, static_cast<std::uint32_t>(w));
    CsPutLE32(data - CS_FRAME_HEAD + 4, rec.comprCrc->crc);
    rec.comprCrc->count += CS_FRAME_HEAD;
    CsTrcStep("    new block:  length = %5d  crc = %8x\n", w, rec.comprCrc->crc);
    return w + CS_FRAME_HEAD;
}

// Hands out what the framing buffer holds.  Result: 2 while some stays
// held; else 1 at the stream's end, 2 when the algorithm itself holds more
// and the output is full, 3 when it wants input that this call did not
// bring, else 0 (call again).
CsReturnCode DeliverHeld(CsStreamRecord &rec, Call &c, int outPos) {
    int room = c.outLen - outPos;
    if (room < rec.frameCount) {
        std::memcpy(c.out + outPos, rec.frameBuf, static_cast<std::size_t>(room));
        std::memmove(rec.frameBuf, rec.frameBuf + room, static_cast<std::size_t>(rec.frameCount - room));
        rec.frameCount -= room;
        c.written = c.outLen;
        return CS_RC_OUTPUT_FULL;
    }
    std::memcpy(c.out + outPos, rec.frameBuf, static_cast<std::size_t>(rec.frameCount));
    c.written = outPos + rec.frameCount;
    int held = rec.pending;
    rec.frameCount = 0;
    rec.pending = 0;
    if (held == CS_RC_END_OF_STREAM) {
        return CS_RC_END_OF_STREAM;
    }
    if (held == CS_RC_NEED_INPUT && c.read == c.inLen) {
        return CS_RC_NEED_INPUT;
    }
    return c.written == c.outLen ? CS_RC_OUTPUT_FULL : CS_RC_CONTINUE;
}

// The framed part of a continuation that ran the algorithm at data (in
// place, 8 bytes into the output, or in the framing buffer).
CsReturnCode FrameContinuation(CsStreamRecord &rec, Call &c, unsigned char *data, int rc) {
    bool buffered = data == rec.frameBuf + CS_FRAME_HEAD;
    int frame = MakeFrame(rec, data, c.written);
    if (buffered) {
        if (rc == CS_RC_END_OF_STREAM) {
            CsPutTrailer(rec.frameBuf + frame, rec);
            frame += CS_FRAME_HEAD;
        }
        c.written = 0;
        if (frame == 0) {
            return rc;
        }
        rec.frameCount = frame;
        rec.pending = rc;
        return DeliverHeld(rec, c, 0);
    }
    c.written = frame;
    if (rc != CS_RC_END_OF_STREAM) {
        return rc;
    }
    if (c.outLen - frame >= CS_FRAME_HEAD) {
        CsPutTrailer(c.out + frame, rec);
        c.written += CS_FRAME_HEAD;
        rec.comprCrc->count += CS_FRAME_HEAD;
        return rc;
    }
    CsPutTrailer(rec.frameBuf, rec);
    rec.frameCount = CS_FRAME_HEAD;
    rec.pending = CS_RC_END_OF_STREAM;
    return CS_RC_OUTPUT_FULL;
}

void TraceCallData(const CsStreamRecord &rec, const Call &c) {
    CsTrcCallData(
        {"\n    compr: original data: len = %d\n", c.in, c.read, static_cast<int>(CsCrcCount(rec.origCrc))},
        {"\n    compr: compress data: len = %d\n", c.out, c.written, static_cast<int>(CsCrcCount(rec.comprCrc))},
        "    compress: read = %6d     written = %6d\n", c.read, c.written);
}

// The full path: CRCs over both sides, framing, trace and the checks of the
// debug switch.
CsReturnCode FullCompress(int slot, int algo, CsWorkArea *wa, Call &c) {
    CsStreamRecord &rec = wa->stream;
    bool start = (c.option & CS_OPT_NEW_STREAM) != 0;
    bool framed = (algo & CS_OPT_BLOCK_CRC) != 0;
    CsTrcStep("\n>>CsRCompress: handle = %3d   options = %x\n", slot, c.option);
    CsTrcStep("    user: inlen = %d    outlen = %d\n", c.inLen, c.outLen);
    if (start) {
        CsTrcStep("    stream length = %d\n", c.streamLen);
        if (CsStartRecord(rec, framed ? CS_FRAME_BUF : 0) != 0) {
            CsTrcLine("\nERROR: CsRCompress: Could not allocate internal buffer");
            return CS_RC_NO_MEMORY;
        }
    } else if (framed && rec.frameBuf == nullptr) {
        CsTrcLine("\nERROR: CsRCompress: internal buffer is not initialised");
        return CS_RC_NO_FRAME_BUFFER;
    }
    int rc;
    if (framed && rec.pending != 0) {
        if (c.outLen == 0 && rec.lastResult == CS_RC_OUTPUT_FULL) {
            CsTrcLine("\nERROR: CsRCompress: Expect out buffer but not provided.");
            return CS_RC_EXPECT_OUTPUT;
        }
        rc = DeliverHeld(rec, c, 0); // nothing is compressed while output is held
    } else {
        unsigned char *data = c.out;
        int room = c.outLen;
        if (framed && start) {
            room = std::min(room, CS_HEAD_SIZE); // the header alone
        } else if (framed && c.outLen >= CS_FRAME_IN_PLACE_MIN) {
            data = c.out + CS_FRAME_HEAD;
            room = c.outLen - CS_FRAME_HEAD;
        } else if (framed) {
            data = rec.frameBuf + CS_FRAME_HEAD;
            room = CS_FRAME_DATA;
            CsTrcStep("    using temporary buffer... \n");
        }
        rc = RunAlgorithm(algo, wa, c, data, room);
        if (rc == CS_RC_UNKNOWN_ALGORITHM) {
            CsTrcLine("\n>>ERROR: CsRCompress: Unknow Algorithmus.\n");
        }
        if (rc < 0) {
            CsTrcLine("\n>>ERROR: CsRCompress: return value = %d\n", rc);
            return rc;
        }
        if (int settled = CsSettleResult(rec, c.inLen, c.outLen, rc, (algo & CS_OPT_LZH) != 0); settled < 0) {
            CsTrcLine(settled == CS_RC_EXPECT_INPUT ? "\nERROR: CsRCompress: Expect input but not provided."
                                                    : "\nERROR: CsRCompress: Expect out buffer but not provided.");
            return settled;
        }
        CRC32HBuffer(rec.origCrc, c.in, static_cast<std::uint32_t>(c.read), 0);
        CsTrcStep("    original data: pos = %6d   CRC = %8x\n", CsCrcCount(rec.origCrc), CsCrcValue(rec.origCrc));
        if (framed && !start) {
            rc = FrameContinuation(rec, c, data, rc);
        } else if (framed) {
            CRC32HBuffer(rec.comprCrc, c.out, static_cast<std::uint32_t>(c.written), 0);
            if (rc == CS_RC_NEED_INPUT && c.read < c.inLen) {
                rc = CS_RC_CONTINUE;
            }
        } else {
            FeedComprCrc(rec.comprCrc, c.out, c.written);
        }
    }
    if ((g_cs_debug & CS_DEBUG_EARLY_CHECK) != 0 && c.written > 0) {
        if (int check = CsEarlyDecompress(c.out, c.written, c.option); check < 0) {
            rc = check;
        }
    }
    TraceCallData(rec, c);
    if (rc != CS_RC_END_OF_STREAM) {
        CsTrcStep("<<CsRCompress: rc = %d\n", rc);
        if (rc >= 0) {
            rec.lastResult = rc;
        }
        return rc;
    }
    CsTrcStreamEnd("CsRCompress", rec);
    CsEndRecord(rec);
    rec.lastResult = rc;
    return rc;
}

// The header alone on the default handle; the driver's own result.
CsReturnCode InitCompr(unsigned char *out, int streamLen, CsOption option) {
    int read = 0;
    int written = 0;
    return _CsCompr(streamLen, nullptr, 0, out, CS_HEAD_SIZE, option | CS_OPT_NEW_STREAM, &read, &written);
}

} // namespace

CsReturnCode CsRCompress(int handle, int streamLen, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                         CsOption option, int *read, int *written) {
    CsWorkArea *wa = CsBeginCall(handle, read, written);
    if (wa == nullptr) {
        CsTrcLine("\nERROR: CsRCompress: invalid handle");
        return CS_RC_INVALID_HANDLE;
    }
    if (CsMissingBuffer(in, inLen, out, outLen)) {
        return CS_RC_NO_BUFFER;
    }
    int slot = handle - CS_FIRST_HANDLE;
    CsStreamRecord &rec = wa->stream;
    bool start = (option & CS_OPT_NEW_STREAM) != 0;
    if (start) {
        rec.lastResult = 0;
        rec.direction = CS_STREAM_NONE;
        CsAlgorithm[slot] = option & ALGO_BITS;
    } else if (rec.direction != CS_STREAM_COMPRESS) {
        return CS_RC_UNKNOWN_ALGORITHM; // no compression stream runs on this handle
    }
    int algo = CsAlgorithm[slot];
    Call c{streamLen, in, inLen, out, outLen, option, 0, 0};
    int rc;
    if (((algo & CS_OPT_BLOCK_CRC) | g_cs_debug) == 0) {
        rc = RunAlgorithm(algo, wa, c, out, outLen);
        if (rc >= 0) {
            rc = CsSettleResult(rec, inLen, outLen, rc, (algo & CS_OPT_LZH) != 0);
        }
    } else {
        rc = FullCompress(slot, algo, wa, c);
    }
    *read = c.read;
    *written = c.written;
    if (start && rc >= 0) {
        rec.direction = CS_STREAM_COMPRESS;
    }
    return rc;
}

CsReturnCode CsRInitCompress(int handle, unsigned char *out, int streamLen, CsOption option) {
    int read = 0;
    int written = 0;
    int rc = CsRCompress(handle, streamLen, nullptr, 0, out, CS_HEAD_SIZE, option | CS_OPT_NEW_STREAM, &read, &written);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsCompr(int streamLen, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                      CsOption option, int *read, int *written) {
    if ((option & CS_OPT_NEW_STREAM) != 0) {
        int rc = CsOpenHandle(DEFAULT_COMPR_SLOT);
        if (rc < 0) {
            *read = 0;
            *written = 0;
            return rc;
        }
    }
    return CsRCompress(CS_DEFAULT_COMPR_HANDLE, streamLen, in, inLen, out, outLen, option, read, written);
}

CsReturnCode _CsComprEx(int streamLen, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                        CsOption option, int *read, int *written, const char *file, int line) {
    CsApiTraceBegin("CS: %s(%d): CsCompr:  option = %d", file, line, option);
    int rc = _CsCompr(streamLen, in, inLen, out, outLen, option, read, written);
    CsApiTraceEnd(rc);
    return rc;
}

CsReturnCode _CsInitCompr(unsigned char *out, int streamLen, CsOption option) {
    int rc = InitCompr(out, streamLen, option);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsInitComprEx(unsigned char *out, int streamLen, CsOption option, const char *file, int line) {
    CsApiTraceBegin("CS: %s(%d): CsInitCompr:", file, line);
    int rc = InitCompr(out, streamLen, option);
    CsApiTraceEnd(rc);
    return rc < 0 ? rc : 0;
}
