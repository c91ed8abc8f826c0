// Block-CRC framing helpers and the drivers' stream record.
#include "cs/csframe.h"

#include <cstdlib>
#include <cstring>

#include "cs/cslib.h"
#include "cs/cstrace.h"

// Stores and loads the little-endian words of the framing and manages the CRC handles and buffer a
// stream record owns. CsStartRecord sets them up, the drivers feed them, and CsEndRecord releases
// them; traces and trailers must read the registers before that release.
void CsPutLE32(unsigned char *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// Bytes 78 56 34 12 give 0x12345678. The casts come before the shifts because a top byte of 0x80
// or more would not fit a signed int.
std::uint32_t CsGetLE32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t CsCrcValue(const CsCrc32Handle *h) { return h != nullptr ? h->crc : 0; }

std::uint32_t CsCrcCount(const CsCrc32Handle *h) { return h != nullptr ? h->count : 0; }

void CsPutTrailer(unsigned char *p, const CsStreamRecord &rec) {
    CsPutLE32(p, CsCrcCount(rec.origCrc));
    CsPutLE32(p + 4, CsCrcValue(rec.origCrc));
}

// Clearing the pointers makes a second call harmless, which CsStartRecord depends on when it calls
// this first.
void CsEndRecord(CsStreamRecord &rec) {
    CRC32FreeHandle(rec.origCrc);
    CRC32FreeHandle(rec.comprCrc);
    std::free(rec.frameBuf);
    rec.origCrc = nullptr;
    rec.comprCrc = nullptr;
    rec.frameBuf = nullptr;
}

int CsStartRecord(CsStreamRecord &rec, int bufSize) {
    CsEndRecord(rec);
    rec.origCrc = CRC32NewHandle(CS_ORIG_SEGMENT);
    rec.comprCrc = CRC32NewHandle(CS_COMPR_SEGMENT);
    rec.frameCount = 0;
    rec.pending = 0;
    // Without framing the CRCs serve only the trace, so null handles are let through.
    if (bufSize == 0) {
        return 0;
    }
    rec.frameBuf = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(bufSize)));
    if (rec.frameBuf == nullptr || rec.origCrc == nullptr || rec.comprCrc == nullptr) {
        CsEndRecord(rec);
        return CS_RC_NO_MEMORY;
    }
    // The stream header is the first segment: its end is where the first
    // frame header is due.
    rec.comprCrc->segLen = CS_FRAME_HEAD;
    return 0;
}

void CsTrcStreamEnd(const char *driver, const CsStreamRecord &rec) {
    // For CsRDecompress this is 13 + 19 = 32, the column where "original" starts in the first
    // line.
    int width = static_cast<int>(std::strlen(driver)) + static_cast<int>(std::strlen("<<: end of stream: "));
    CsTrcStep("<<%s: end of stream: original CRC = %8x (pos %d)\n", driver, CsCrcValue(rec.origCrc),
              CsCrcCount(rec.origCrc));
    CsTrcStep("%*scompress CRC = %8x (pos %d)\n", width, "", CsCrcValue(rec.comprCrc), CsCrcCount(rec.comprCrc));
}
