// Decompression driver: reads the algorithm of a stream from its header,
// routes each call on a handle to that algorithm and keeps the handle's last
// result; with block-CRC framing or a debug switch set it also checks the
// frames and the stream's CRCs and traces; the public decompression entry
// points.
#include <algorithm>
#include <cstring>

#include "cs/csframe.h"
#include "cs/cshandle.h"
#include "cs/cslib.h"
#include "cs/cstrace.h"
#include "cs/lzcdecode.h"
#include "cs/lzhdecode.h"

namespace {

constexpr int DEFAULT_DECOMPR_SLOT = CS_DEFAULT_DECOMPR_HANDLE - CS_FIRST_HANDLE;
// Header byte 4: the low three bits name the algorithm, bit 3 the framing.
constexpr int HEAD_ALGO_BITS = 7;

// Where a framed stream stands between calls (CsStreamRecord::phase).
enum FramePhase : int {
    FRAME_HEADER = 0, // a frame header is due; frameCount of its bytes are held
    FRAME_DATA,       // inside a frame whose CRC must reach `pending`
    FRAME_TAIL,       // the algorithm has ended: the rest of the frame is passed over
    FRAME_TRAILER,    // the trailer is due; frameCount of its bytes are held
};

using Call = CsCall;

CsReturnCode RunAlgorithm(int algo, CsWorkArea *wa, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                          CsOption option, int *read, int *written) {
    switch (algo & HEAD_ALGO_BITS) {
    case CS_ALGO_LZC:
        return CsRDecomprLZC(wa, in, inLen, out, outLen, option, read, written);
    case CS_ALGO_LZH:
        return CsRDecomprLZH(wa, in, inLen, out, outLen, option, read, written);
    default:
        return CS_RC_UNKNOWN_ALGORITHM;
    }
}

bool IsLzh(int algo) { return (algo & HEAD_ALGO_BITS) == CS_ALGO_LZH; }

// Takes up to 8 - frameCount bytes into the framing buffer; true once it
// holds all 8.
bool Collect(CsStreamRecord &rec, Call &c, int &pos) {
    int k = std::min(CS_FRAME_HEAD - rec.frameCount, c.inLen - pos);
    std::memcpy(rec.frameBuf + rec.frameCount, c.in + pos, static_cast<std::size_t>(k));
    rec.frameCount += k;
    pos += k;
    return rec.frameCount == CS_FRAME_HEAD;
}

// Whether the frame ended with the k bytes just taken: the register's
// segment position is 0 both before a frame's first byte and after its
// last, so a call that took nothing (its input ended with the frame
// header) has not reached the frame's end.
bool FrameEnded(const CsCrc32Handle &crc, int k) { return k > 0 && crc.pos == 0; }

// How many of the n bytes at p belong to the current frame; -56 when the
// frame ends among them and its CRC is wrong.
int FrameCut(const CsStreamRecord &rec, const unsigned char *p, int n) {
    CsCrc32Handle probe = *rec.comprCrc;
    auto k = static_cast<int>(CRC32HBuffer(&probe, p, static_cast<std::uint32_t>(n), 1));
    if (FrameEnded(probe, k) && probe.crc != static_cast<std::uint32_t>(rec.pending)) {
        CsTrcLine("\n>>ERROR: CsRDecompress: CRC check failed: segment CRC = %8x\n", probe.crc);
        return CS_RC_CRC_MISMATCH;
    }
    return k;
}

// Frame bytes passed to the algorithm (or over): when the frame is complete,
// the next phase begins.
void FrameConsumed(CsStreamRecord &rec, const unsigned char *p, int n, bool ended) {
    CRC32HBuffer(rec.comprCrc, p, static_cast<std::uint32_t>(n), 0);
    CsTrcStep("    compress data: pos = %5d  CRC = %8x\n", rec.comprCrc->count, rec.comprCrc->crc);
    if (FrameEnded(*rec.comprCrc, n)) {
        rec.phase = ended ? FRAME_TRAILER : FRAME_HEADER;
    } else if (ended) {
        rec.phase = FRAME_TAIL;
    }
}

// Starts a frame from the 8 header bytes held; -56 for an empty frame,
// which no compressor writes.
int BeginFrame(CsStreamRecord &rec) {
    std::uint32_t len = CsGetLE32(rec.frameBuf);
    rec.pending = static_cast<int>(CsGetLE32(rec.frameBuf + 4));
    rec.frameCount = 0;
    rec.comprCrc->count += CS_FRAME_HEAD;
    CsTrcStep("    new block:  length = %5d  crc = %8x\n", len, static_cast<std::uint32_t>(rec.pending));
    if (len == 0) {
        CsTrcLine("\n>>ERROR: CsRDecompress: CRC check failed: segment CRC = %8x\n", rec.comprCrc->crc);
        return CS_RC_CRC_MISMATCH;
    }
    rec.comprCrc->segLen = len;
    rec.comprCrc->pos = 0;
    rec.phase = FRAME_DATA;
    return 0;
}

// Checks the trailer held against the original data.
CsReturnCode EndFramed(CsStreamRecord &rec) {
    auto expected = CsGetLE32(rec.frameBuf + 4);
    rec.frameCount = 0;
    if (expected != CsCrcValue(rec.origCrc)) {
        CsTrcLine("\n>>ERROR: CsRDecompress: CRC check for original data failed: data CRC = %8x\n",
                  CsCrcValue(rec.origCrc));
        return CS_RC_CRC_MISMATCH;
    }
    return CS_RC_END_OF_STREAM;
}

// Runs the algorithm on n input bytes at pos, writing behind what the call
// has written so far.
CsReturnCode Decode(int algo, CsWorkArea *wa, Call &c, int pos, int n, int &used) {
    int written = 0;
    unsigned char *out = c.out != nullptr ? c.out + c.written : nullptr;
    int rc = RunAlgorithm(algo, wa, c.in + pos, n, out, c.outLen - c.written, c.option, &used, &written);
    if (rc < 0) {
        CsTrcLine("ERROR: CsRDecompress: return value = %d\n", rc);
        return rc;
    }
    CRC32HBuffer(wa->stream.origCrc, out, static_cast<std::uint32_t>(written), 0);
    CsTrcStep("    original data: pos = %5d  CRC = %8x\n", CsCrcCount(wa->stream.origCrc),
              CsCrcValue(wa->stream.origCrc));
    c.written += written;
    wa->stream.algoResult = rc;
    return rc;
}

// A continuation of a framed stream: output the algorithm still holds,
// frame header, frame data for the algorithm, and after its end the rest
// of the last frame and the trailer.  A 3 with input left over becomes 0.
CsReturnCode FramedContinuation(int algo, CsWorkArea *wa, Call &c) {
    CsStreamRecord &rec = wa->stream;
    int pos = 0;
    int rc = CS_RC_NEED_INPUT;
    if (rec.phase == FRAME_HEADER && rec.algoResult == CS_RC_OUTPUT_FULL) {
        // The frames before left output in the algorithm: it goes first.
        int used = 0;
        rc = Decode(algo, wa, c, pos, 0, used);
        if (rc < 0 || rc == CS_RC_OUTPUT_FULL) {
            return rc;
        }
        if (rc == CS_RC_END_OF_STREAM) {
            rec.phase = FRAME_TRAILER;
        } else if (c.written == c.outLen) {
            return CS_RC_OUTPUT_FULL;
        }
    }
    if (rec.phase == FRAME_HEADER) {
        if (!Collect(rec, c, pos)) {
            c.read = pos;
            return CS_RC_NEED_INPUT;
        }
        if (int bad = BeginFrame(rec); bad < 0) {
            return bad;
        }
    }
    if (rec.phase == FRAME_DATA) {
        int n = FrameCut(rec, c.in + pos, c.inLen - pos);
        if (n < 0) {
            return n;
        }
        int used = 0;
        rc = Decode(algo, wa, c, pos, n, used);
        if (rc < 0) {
            return rc;
        }
        FrameConsumed(rec, c.in + pos, used, rc == CS_RC_END_OF_STREAM);
        pos += used;
    }
    if (rec.phase == FRAME_TAIL) {
        int n = FrameCut(rec, c.in + pos, c.inLen - pos);
        if (n < 0) {
            return n;
        }
        FrameConsumed(rec, c.in + pos, n, true);
        pos += n;
    }
    if (rec.phase == FRAME_TRAILER) {
        rc = Collect(rec, c, pos) ? EndFramed(rec) : CS_RC_NEED_INPUT;
    }
    c.read = pos;
    if (rc == CS_RC_NEED_INPUT && pos < c.inLen) {
        rc = CS_RC_CONTINUE;
    }
    return rc;
}

void TraceCallData(const CsStreamRecord &rec, const Call &c) {
    CsTrcCallData(
        {"\n    decompr: compress data: len = %d\n", c.in, c.read, static_cast<int>(CsCrcCount(rec.comprCrc))},
        {"\n    decompr: original data: len = %d\n", c.out, c.written, static_cast<int>(CsCrcCount(rec.origCrc))},
        "    decompress: read = %5d     written = %5d\n", c.read, c.written);
}

// Without framing: the whole input goes to the algorithm; the CRCs are kept
// for the trace.
CsReturnCode PlainTraced(int algo, CsWorkArea *wa, Call &c) {
    CsStreamRecord &rec = wa->stream;
    if ((c.option & CS_OPT_NEW_STREAM) == 0 && rec.comprCrc != nullptr) {
        CsCrc32Handle probe = *rec.comprCrc;
        auto left = static_cast<std::uint32_t>(c.inLen);
        const unsigned char *p = c.in;
        while (left > 0) {
            std::uint32_t k = CRC32HBuffer(&probe, p, left, 1);
            p += k;
            left -= k;
            CsTrcStep("    input data: pos %5d:  CRC = %8x\n", probe.count, probe.crc);
        }
    }
    int rc = Decode(algo, wa, c, 0, c.inLen, c.read);
    if (rc >= 0) {
        CRC32HBuffer(rec.comprCrc, c.in, static_cast<std::uint32_t>(c.read), 0);
        CsTrcStep("    compress data: pos = %5d  CRC = %8x\n", CsCrcCount(rec.comprCrc), CsCrcValue(rec.comprCrc));
    }
    return rc;
}

// The full path: CRCs, framing and trace.
CsReturnCode FullDecompress(int slot, int algo, CsWorkArea *wa, Call &c) {
    CsStreamRecord &rec = wa->stream;
    bool start = (c.option & CS_OPT_NEW_STREAM) != 0;
    bool framed = (algo & CS_ALGO_BLOCK_CRC) != 0;
    CsTrcStep("\n>>CsRDecompress: handle = %4d   options = %x\n", slot, c.option);
    CsTrcStep("    user: inlen = %d    outlen = %d\n", c.inLen, c.outLen);
    int rc;
    if (start) {
        CsTrcStep("    stream length = %d\n", CsRGetLen(c.in));
        if (CsStartRecord(rec, framed ? CS_FRAME_HEAD : 0) != 0) {
            CsTrcLine("\nERROR: CsRDecompress: Could not allocate memory");
            return CS_RC_NO_MEMORY;
        }
        rec.phase = FRAME_HEADER;
        rec.algoResult = 0;
        if (framed) {
            // The header alone: the frames follow it.
            rc = Decode(algo, wa, c, 0, CS_HEAD_SIZE, c.read);
            if (rc >= 0) {
                CRC32HBuffer(rec.comprCrc, c.in, static_cast<std::uint32_t>(c.read), 0);
                if (rc == CS_RC_NEED_INPUT && c.read < c.inLen) {
                    rc = CS_RC_CONTINUE;
                }
            }
        } else {
            rc = PlainTraced(algo, wa, c);
        }
    } else if (framed && rec.frameBuf == nullptr) {
        CsTrcLine("\nERROR: CsRDecompress: internal buffer is not initialised");
        return CS_RC_NO_FRAME_BUFFER;
    } else if (c.inLen == 0 && rec.lastResult == CS_RC_END_OF_STREAM) {
        return CS_RC_END_OF_STREAM;
    } else {
        rc = framed ? FramedContinuation(algo, wa, c) : PlainTraced(algo, wa, c);
    }
    if (rc < 0) {
        return rc;
    }
    if (int settled = CsSettleResult(rec, c.inLen, c.outLen, rc, IsLzh(algo)); settled < 0) {
        CsTrcLine(settled == CS_RC_EXPECT_INPUT ? "\nERROR: CsRDecompress: Expect input but not provided."
                                                : "\nERROR: CsRDecompress: Expect out buffer but not provided.");
        return settled;
    }
    TraceCallData(rec, c);
    if (rc != CS_RC_END_OF_STREAM) {
        CsTrcStep("<<CsRDecompress: rc = %d\n", rc);
        return rc;
    }
    CsTrcStreamEnd("CsRDecompress", rec);
    CsEndRecord(rec);
    return rc;
}

CsReturnCode InitDecompr(const unsigned char *in) {
    int read = 0;
    int written = 0;
    return _CsDecompr(in, CS_HEAD_SIZE, nullptr, 0, CS_OPT_NEW_STREAM, &read, &written);
}

} // namespace

CsReturnCode CsRDecompress(int handle, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                           CsOption option, int *read, int *written) {
    CsWorkArea *wa = CsBeginCall(handle, read, written);
    if (wa == nullptr) {
        CsTrcLine("\nERROR: CsRDecompress: invalid handle");
        return CS_RC_INVALID_HANDLE;
    }
    if (CsMissingBuffer(in, inLen, out, outLen)) {
        return CS_RC_NO_BUFFER;
    }
    int slot = handle - CS_FIRST_HANDLE;
    CsStreamRecord &rec = wa->stream;
    bool start = (option & CS_OPT_NEW_STREAM) != 0;
    if (start) {
        if (inLen < CS_HEAD_SIZE) {
            CsTrcLine("\nERROR: CsRDecompress(init): inlen = %d\n", inLen);
            return CS_RC_BAD_INPUT_LENGTH;
        }
        rec.lastResult = 0;
        rec.direction = CS_STREAM_NONE;
        CsAlgorithm[slot] = CsRGetAlgorithm(in);
    } else if (rec.direction != CS_STREAM_DECOMPRESS) {
        return CS_RC_UNKNOWN_ALGORITHM; // no decompression stream runs on this handle
    }
    int algo = CsAlgorithm[slot];
    Call c{0, in, inLen, out, outLen, option, 0, 0};
    int rc;
    if (((algo & CS_ALGO_BLOCK_CRC) | g_cs_debug) == 0) {
        rc = RunAlgorithm(algo, wa, in, inLen, out, outLen, option, &c.read, &c.written);
        if (rc >= 0) {
            rc = CsSettleResult(rec, inLen, outLen, rc, IsLzh(algo));
        }
    } else {
        rc = FullDecompress(slot, algo, wa, c);
    }
    *read = c.read;
    *written = c.written;
    if (start && rc >= 0) {
        rec.direction = CS_STREAM_DECOMPRESS;
    }
    return rc;
}

CsReturnCode CsRInitDecompress(int handle, const unsigned char *in) {
    int read = 0;
    int written = 0;
    int rc = CsRDecompress(handle, in, CS_HEAD_SIZE, nullptr, 0, CS_OPT_NEW_STREAM, &read, &written);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsDecompr(const unsigned char *in, int inLen, unsigned char *out, int outLen, CsOption option, int *read,
                        int *written) {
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

CsReturnCode _CsDecomprEx(const unsigned char *in, int inLen, unsigned char *out, int outLen, CsOption option,
                          int *read, int *written, const char *file, int line) {
    CsApiTraceBegin("CS: %s(%d): CsDecompr:  option = %d", file, line, option);
    int rc = _CsDecompr(in, inLen, out, outLen, option, read, written);
    CsApiTraceEnd(rc);
    return rc;
}

CsReturnCode _CsInitDecompr(const unsigned char *in) {
    int rc = InitDecompr(in);
    return rc < 0 ? rc : 0;
}

CsReturnCode _CsInitDecomprEx(const unsigned char *in, const char *file, int line) {
    CsApiTraceBegin("CS: %s(%d): CsInitDecompr:", file, line);
    int rc = InitDecompr(in);
    CsApiTraceEnd(rc);
    return rc < 0 ? rc : 0;
}
