// LZH compressor, match finder (internal): lazy LZ77 over a 16 KiB history
// with hash chains.  It fills the window from the call's input and tallies
// every literal and match into the open block, flushing blocks as they fill.
#ifndef CS_LZHMATCH_H
#define CS_LZHMATCH_H

#include "cs/lzhcompr_internal.h"

namespace lzh_compr {

// Empties the window, the hash chains and the search position for a new
// stream of s.streamLen bytes.
void ResetMatcher(LzhComprState &s);

// Runs the search over this call's input (s.in from s.inPos to s.inLen).
// Returns when the input is used up, when a flushed block left bytes
// waiting for output room, or once the final block is sent (s.finalDone).
void Deflate(LzhComprState &s);

} // namespace lzh_compr

#endif
