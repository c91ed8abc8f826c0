// Block-CRC framing and the drivers' stream record (internal).
//
// With option bit 3 a stream is the 8-byte header, then frames, then a
// trailer.  A frame is its length (u32 little-endian), the running CRC-32
// register over all compressed bytes of the stream so far (the stream header
// included, frame headers excluded; not inverted) and that many compressed
// bytes.  The trailer holds the count and the running register of the
// original data.  The start call carries the stream header alone, so that
// the frames line up whatever buffer sizes the two sides use; a frame is
// never empty.
#ifndef CS_CSFRAME_H
#define CS_CSFRAME_H

#include <cstdint>

#include "cs/cshandle.h"
#include "cs/cslib.h"

// One driver call: its arguments and its counts (streamLen for
// compression only).
struct CsCall {
    int streamLen;
    const unsigned char *in;
    int inLen;
    unsigned char *out;
    int outLen;
    CsOption option;
    int read;
    int written;
};

constexpr int CS_FRAME_HEAD = 8;                                            // frame header, also the trailer's size
constexpr int CS_FRAME_DATA = 1016;                                         // frame data staged in the driver's buffer
constexpr int CS_FRAME_BUF = CS_FRAME_HEAD + CS_FRAME_DATA + CS_FRAME_HEAD; // 1032
constexpr int CS_FRAME_IN_PLACE_MIN = 1024;                                 // output that frames in place
constexpr std::uint32_t CS_ORIG_SEGMENT = 65536;
constexpr std::uint32_t CS_COMPR_SEGMENT = 1024;

void CsPutLE32(unsigned char *p, std::uint32_t v);
std::uint32_t CsGetLE32(const unsigned char *p);

// The register and count of a CRC handle, 0 for none.
std::uint32_t CsCrcValue(const CsCrc32Handle *h);
std::uint32_t CsCrcCount(const CsCrc32Handle *h);

// Writes the trailer: the original data's count and register.
void CsPutTrailer(unsigned char *p, const CsStreamRecord &rec);

// Starts the stream record of a stream: frees what an abandoned stream left,
// creates the two CRC handles (segments of 64 KiB and 1 KiB) and, when
// bufSize is not 0, the framing buffer.  -82 when framing lacks memory for
// them (without framing a missing CRC handle is ignored), else 0.
int CsStartRecord(CsStreamRecord &rec, int bufSize);
// Frees the CRC handles and the framing buffer at the end of a stream.
void CsEndRecord(CsStreamRecord &rec);
// The two step lines of a stream's end: both CRC registers and counts,
// the second line aligned under the first.
void CsTrcStreamEnd(const char *driver, const CsStreamRecord &rec);

#endif
