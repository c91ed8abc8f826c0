// Bounded line reader on standard input.
//
// gets_sRFB (buf, size) stores at most size - 1 characters of one line and a
// terminator; the newline is consumed, not stored; the rest of a longer line
// stays in the stream.  Returns buf, or null when size is 0 (nothing
// touched), when the input ends before a character was stored, or when the
// stream's error indicator is set (then buf[0] = 0).
#ifndef TEXT_RFBGETS_H
#define TEXT_RFBGETS_H

#include <cstddef>

#include "text/qortypes.h"

QOR_UC *gets_sRFB(QOR_UC *buf, std::size_t size);

#endif
