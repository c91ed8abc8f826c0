// Handle table and work areas of the compression library (internal).
//
// Handle h (300 to 1299) uses slot h - 300 of process-wide tables.  Each
// taken handle owns one work area of CS_WORK_AREA_SIZE bytes, allocated on
// first use and kept across streams (handles 300/301 keep theirs for the
// life of the process, others by a caching rule on release).  The work area
// holds the state of whichever algorithm runs on the handle, followed by the
// driver's stream record.  The table lock is taken around the slot
// bookkeeping only; the work area belongs to the handle's single caller.
#ifndef CS_CSHANDLE_H
#define CS_CSHANDLE_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "cs/cscrc32.h"

constexpr int CS_FIRST_HANDLE = 300;
constexpr int CS_HANDLE_SLOTS = 1000;
constexpr int CS_DEFAULT_COMPR_HANDLE = 300;
constexpr int CS_DEFAULT_DECOMPR_HANDLE = 301;
constexpr int CS_FIRST_SEARCHED_SLOT = 2;

constexpr std::size_t CS_WORK_AREA_SIZE = 323176;
constexpr std::size_t CS_ALGO_STATE_SIZE = 323128; // room for the largest algorithm state

// Per-stream bookkeeping of the drivers, behind the algorithm state.
struct CsStreamRecord {
    CsCrc32Handle *origCrc;  // CRC over the uncompressed data, or null
    CsCrc32Handle *comprCrc; // CRC over the compressed data, or null
    unsigned char *frameBuf; // block-CRC framing buffer, or null
    int frameCount;          // bytes held in frameBuf
    int pending;             // result (compression) / CRC (decompression) waiting behind frameBuf
    int lastResult;          // last result of the handle, for the -2/-3 checks
    int direction;           // which driver started the stream that owns the state
    int phase;               // framed decompression: what the stream expects next
    int algoResult;          // framed decompression: the algorithm's last result
};

// Values of CsStreamRecord::direction.  A driver sets its own at a stream
// start that succeeded and refuses continuations of the other direction,
// whose algorithm state it would misread.
constexpr int CS_STREAM_NONE = 0;
constexpr int CS_STREAM_COMPRESS = 1;
constexpr int CS_STREAM_DECOMPRESS = 2;

struct alignas(8) CsWorkArea {
    unsigned char algoState[CS_ALGO_STATE_SIZE];
    CsStreamRecord stream;
};
static_assert(sizeof(CsWorkArea) == CS_WORK_AREA_SIZE);

// The algorithm state of type T inside a work area.  Each algorithm
// initialises its part itself at the start of a stream.
template <class T> T *CsAlgoState(CsWorkArea *wa) {
    static_assert(sizeof(T) <= CS_ALGO_STATE_SIZE, "algorithm state exceeds the work area");
    static_assert(alignof(T) <= alignof(CsWorkArea), "algorithm state needs stronger alignment");
    return std::launder(reinterpret_cast<T *>(wa->algoState));
}

// Process-wide slot tables, zero until used.
extern CsWorkArea *CsHandle[CS_HANDLE_SLOTS];
extern int CsHandleInUse[CS_HANDLE_SLOTS];
extern std::uint32_t CsHandleUseCount[CS_HANDLE_SLOTS];
extern int CsAlgorithm[CS_HANDLE_SLOTS];
extern std::int32_t CsHandleSumUse;

// The lock of the slot tables: the critical section CsLock, which locks only
// once the process is marked threaded.  0 on success, a thread-library code
// otherwise.
int CsLockHandleTable();
int CsUnlockHandleTable();

// Takes default slot 0 or 1 (handle 300/301).  0 when it was taken or had a
// work area already, 1 when a work area was allocated, -82/-83/-84 on failure.
int CsOpenHandle(int slot);
// Takes the lowest free slot from 2 up: handle number, or -82/-83/-84/-85.
int CsSearchNewHandle();
// Releases slot i, freeing or caching its work area; 0 or a lock failure code.
int CsFreeHandle(int slot);

// The work area of a valid taken handle, or null (invalid handle).
CsWorkArea *CsHandleWorkArea(int handle);
// Common start of both drivers: clears the call's counts and returns the
// handle's work area, or null for an invalid handle.
CsWorkArea *CsBeginCall(int handle, int *read, int *written);

// True when a length promises bytes that no buffer holds (-15).
inline bool CsMissingBuffer(const unsigned char *in, int inLen, const unsigned char *out, int outLen) {
    return (in == nullptr && inLen > 0) || (out == nullptr && outLen > 0);
}

// Common tail of both drivers on the plain path: turns a repeated 3 without
// input (LZH only) into -3 and a 2 without output space after a 2 into -2,
// leaving the last result unchanged; otherwise stores rc as the last result.
int CsSettleResult(CsStreamRecord &rec, int inLen, int outLen, int rc, bool lzh);

#endif
