// Public interface of the compression library.
//
// A stream of known length is compressed or decompressed in as many calls as
// the caller likes: each call gets some input and some output space, consumes
// what it can, produces what it can and returns a CsReturnCode saying whether
// the stream has ended (1), the output is full (2) or input is needed (3).
// Every compressed stream opens with the 8-byte CsStreamHeader.  Streams run
// on numbered handles (300 to 1299); the underscore functions use the default
// handles 300 (compression) and 301 (decompression).  Lengths are 32-bit; the
// "read" and "written" out-parameters are set by every call.
#ifndef CS_CSLIB_H
#define CS_CSLIB_H

#include "cs/cscrc32.h"

// ---------------------------------------------------------------- option word
// CsOption: bit 0 starts a new stream, bits 1-2 choose the algorithm, bit 3
// adds per-block CRCs, the bits from 4 up (arithmetic shift) give the LZH
// level; a level outside 1 to 9 means 2.  Decompression only looks at bit 0.
using CsOption = int;

constexpr CsOption CS_OPT_NEW_STREAM = 1;
constexpr CsOption CS_OPT_ALGO_MASK = 6;
constexpr CsOption CS_OPT_LZC = 0;
constexpr CsOption CS_OPT_LZH = 2;
constexpr CsOption CS_OPT_BLOCK_CRC = 8;
constexpr int CS_OPT_LEVEL_SHIFT = 4;
// What the archive passes for every data block: new stream, LZH, level 2.
constexpr CsOption CS_OPT_ARCHIVE_BLOCK = CS_OPT_NEW_STREAM | CS_OPT_LZH | (2 << CS_OPT_LEVEL_SHIFT);

// -------------------------------------------------------------- stream header
constexpr int CS_HEAD_SIZE = 8;

// The 8 bytes that open every stream: uncompressed length (4 bytes,
// little-endian), version (high nibble) and algorithm bits (low nibble),
// the magic 0x1F 0x9D, and the LZH level or the LZC code-width byte.
struct CsStreamHeader {
    unsigned char bytes[CS_HEAD_SIZE];
};

// Algorithm numbers as the low nibble of header byte 4 carries them.
constexpr int CS_ALGO_LZC = 1;
constexpr int CS_ALGO_LZH = 2;
constexpr int CS_ALGO_BLOCK_CRC = 8;
constexpr int CS_VERSION = 1;

// -------------------------------------------------------------- return codes
using CsReturnCode = int;

constexpr CsReturnCode CS_RC_END_OF_STREAM = 1;  // the stream is complete
constexpr CsReturnCode CS_RC_OUTPUT_FULL = 2;    // call again with more output space
constexpr CsReturnCode CS_RC_NEED_INPUT = 3;     // call again with more input
constexpr CsReturnCode CS_RC_CONTINUE = 0;       // (framing only) call again
constexpr CsReturnCode CS_RC_EXPECT_OUTPUT = -2; // no output space right after a 2
constexpr CsReturnCode CS_RC_EXPECT_INPUT = -3;  // no input right after a 3, and 3 again
constexpr CsReturnCode CS_RC_OUTPUT_TOO_SMALL = -10;
constexpr CsReturnCode CS_RC_BAD_INPUT_LENGTH = -11;
constexpr CsReturnCode CS_RC_BAD_STREAM_LENGTH = -13;
constexpr CsReturnCode CS_RC_SAME_BUFFER = -14;
constexpr CsReturnCode CS_RC_NO_BUFFER = -15;
constexpr CsReturnCode CS_RC_HASH_RANGE = -19;
constexpr CsReturnCode CS_RC_NO_SPACE = -20; // neither input nor output space
constexpr CsReturnCode CS_RC_UNKNOWN_ALGORITHM = -21;
constexpr CsReturnCode CS_RC_BAD_BLOCK_TYPE = -22;
constexpr CsReturnCode CS_RC_BAD_HEADER = -50; // magic wrong or length bit 31 set
constexpr CsReturnCode CS_RC_BAD_CODE_WIDTH = -51;
constexpr CsReturnCode CS_RC_BAD_CODE_LENGTHS = -52;
constexpr CsReturnCode CS_RC_TABLES_EXHAUSTED = -53;
constexpr CsReturnCode CS_RC_BAD_CODE = -54;
constexpr CsReturnCode CS_RC_TOO_MANY_CODES = -55;
constexpr CsReturnCode CS_RC_CRC_MISMATCH = -56;
constexpr CsReturnCode CS_RC_CORRUPT_CODES = -60;
constexpr CsReturnCode CS_RC_NO_FRAME_BUFFER = -71;
constexpr CsReturnCode CS_RC_INVALID_HANDLE = -81;
constexpr CsReturnCode CS_RC_NO_MEMORY = -82;
constexpr CsReturnCode CS_RC_LOCK_FAILED = -83;
constexpr CsReturnCode CS_RC_UNLOCK_FAILED = -84;
constexpr CsReturnCode CS_RC_NO_FREE_HANDLE = -85;
constexpr CsReturnCode CS_RC_FILE_IN = -100;     // input file cannot be opened
constexpr CsReturnCode CS_RC_FILE_OUT = -101;    // output (or second) file cannot be opened
constexpr CsReturnCode CS_RC_FILE_HEADER = -102; // stream header unreadable or refused
constexpr CsReturnCode CS_RC_FILE_WRITE = -103;
constexpr CsReturnCode CS_RC_FILE_EMPTY = -104; // nothing to compress
constexpr CsReturnCode CS_RC_FILE_NO_HANDLE = -105;
constexpr CsReturnCode CS_RC_FILES_DIFFER = -106;

// ------------------------------------------------------------------ settings
// Process-wide debug switch: 0 unless a host sets it.  When not 0 the LZH
// compressor writes a fixed stream prefix instead of a random one; its bits
// are described with the trace below.
extern int g_cs_debug;

// ------------------------------------------- header helpers (no handle needed)
int CsGetAlgorithm(const unsigned char *head); // low nibble of byte 4
int CsRGetAlgorithm(const unsigned char *head);
int CsGetVersion(const unsigned char *head); // high nibble of byte 4
int CsRGetVersion(const unsigned char *head);
// Stream length from bytes 0-3, or -50 when the magic is wrong.
int CsGetLen(const unsigned char *head);
int CsRGetLen(const unsigned char *head);
// Writes the 8 header bytes; -13 for a negative length, else 0.
int CsSetHead(unsigned char *head, int len, unsigned char versionAlgo, unsigned char level);
int CsRSetHead(unsigned char *head, int len, unsigned char versionAlgo, unsigned char level);

// ------------------------------------------------ functions on default handles
// Option bit 0 (re)opens the default handle; then the driver runs on it.
CsReturnCode _CsCompr(int streamLen, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                      CsOption option, int *read, int *written);
CsReturnCode _CsComprEx(int streamLen, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                        CsOption option, int *read, int *written, const char *file, int line);
CsReturnCode _CsDecompr(const unsigned char *in, int inLen, unsigned char *out, int outLen, CsOption option, int *read,
                        int *written);
CsReturnCode _CsDecomprEx(const unsigned char *in, int inLen, unsigned char *out, int outLen, CsOption option,
                          int *read, int *written, const char *file, int line);
// Writes only the header into out (at least 8 bytes); negative result or 0.
CsReturnCode _CsInitCompr(unsigned char *out, int streamLen, CsOption option);
CsReturnCode _CsInitComprEx(unsigned char *out, int streamLen, CsOption option, const char *file, int line);
// Reads the 8 header bytes; negative result or 0.
CsReturnCode _CsInitDecompr(const unsigned char *in);
CsReturnCode _CsInitDecomprEx(const unsigned char *in, const char *file, int line);

// ----------------------------------------------- functions on explicit handles
// Takes a free handle (302 to 1299) into *handle: 0, or -83/-84/-85/-82
// (which then also stands in *handle).
int CsRGetHandle(int *handle);
// Releases a handle of 300 to 1299; other values are ignored (result 0).
int CsRCloseHandle(int handle);
// Releases handles 302 to 1299; the result of the last release.
int CsRCloseAllHandles();
// 1 when the handle lies in 300 to 1299, has a work area and is taken.
int CsTestValidHandle(int handle);
int CsRGetStorageSize();

CsReturnCode CsRCompress(int handle, int streamLen, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                         CsOption option, int *read, int *written);
CsReturnCode CsRDecompress(int handle, const unsigned char *in, int inLen, unsigned char *out, int outLen,
                           CsOption option, int *read, int *written);
// Header only: output length 8, option bit 0 added; negative result or 0.
CsReturnCode CsRInitCompress(int handle, unsigned char *out, int streamLen, CsOption option);
CsReturnCode CsRInitDecompress(int handle, const unsigned char *in);

// --------------------------------------------------------------------- trace
// The library traces through its own printf-like function, never through
// the process trace; nothing is written while it is null.  The Ex entry
// points set it to CsTPrintf.  With it set, handle errors and a
// decompression start with fewer than 8 bytes are traced; g_cs_debug adds
// the drivers' steps (bit 0), the early-decompress check (bit 1), hex dumps
// (bit 2) and, as exactly 16, a line per Ex call.
using CsTraceFunc = int (*)(const char *format, ...);
extern CsTraceFunc pCsTrc;
// The trace file's name in the current directory.
inline constexpr char CS_TRACE_FILE[] = "cstrace.trc";
// Writes to "cstrace.trc" in the current directory, opened ("wb") at the
// first call and kept for the life of the process; when it cannot be opened,
// says so through the notice writer and tries again on the next call.
int CsTPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Where the library's own notices go (that its trace file could not be
// opened), each a text without its last line break: a program installs
// the writer of its other output, so that the notice keeps its place among
// those lines and follows that output's failures; null, the default, puts
// them on standard output.
using CsNoticeFunc = void (*)(const char *text);
void CsSetNoticeWriter(CsNoticeFunc writer);
// Hex dump through pCsTrc of len bytes that end at stream position pos:
// lines of 20 bytes, each byte at its column, then the bytes as text.
void TshowBuf(const unsigned char *buf, int len, int pos);

// -------------------------------------------------------------- file helpers
// Settings and totals of the file helpers.  Without a record: option 1
// (LZC) and 8096-byte buffers.
struct CsFileParams {
    int option;          // negative: 35; otherwise bit 0 is added (compression only)
    int inBufSize;       // below 51: 8096
    int outBufSize;      // 50 and below: 8096
    int outBytes;        // on return: bytes written (compression: header included)
    int inBytes;         // on return: bytes read (decompression: header included)
    long long cpuMillis; // on return: processor time of the last driver call, in ms
};

// Compresses a file into a file on a handle of its own: 1, or -100, -101,
// -104 (empty input), -105, -82, -103, -3 (the input file ended early) or the
// driver's negative result.  Everything taken is released on every path.
int CsFileCompress(const char *inPath, const char *outPath, CsFileParams *params);
// Decompresses a file into a file: 1, or -100, -101, -102 (header), -105,
// -82, -103, -3 (the input file ended early) or the driver's result.
int CsFileDecompress(const char *inPath, const char *outPath, CsFileParams *params);
// 0 when both files hold the same bytes, -106 when they differ (in length
// too), -100/-101 when the first/second cannot be opened.
int CsVerifyFiles(const char *path1, const char *path2);

#endif
