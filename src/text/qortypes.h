// Character and byte types shared by every library of the program.
//
// QOR_UC is the unit of all text: one byte of the process code page.
// QOR_RAW is a byte of raw data.  QOR_UTF16 is one UTF-16 code unit in the
// machine's byte order, the unit of the 16-bit string functions and of the
// UTF-16 converters.
#ifndef TEXT_QORTYPES_H
#define TEXT_QORTYPES_H

using QOR_UC = char;
using QOR_RAW = unsigned char;
using QOR_UTF16 = char16_t;

#endif
