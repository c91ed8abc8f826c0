// Conversions between the program's 8-bit text and 7-bit US-ASCII (A7),
// plain bytes (B7, B8) and 16-bit units (U2).
//
// A byte below 0x80 is its own 7-bit image; a byte of 0x80 or more has none
// and becomes '#' (or a substitute).  Only UcToA7 and B8ToA7 count their
// replacements, in a process-wide counter.  `s` forms copy up to and with
// the terminator; `n` forms take a signed count and do nothing for n <= 0.
// `Vola` forms return their result in a block of the scratch ring.
#ifndef TEXT_SBCONV_H
#define TEXT_SBCONV_H

#include <cstddef>

#include "text/qortypes.h"

// c itself when its byte is below 0x80; otherwise '#' and the counter + 1.
int B8ToA7(int c);
int UcToA7(int c);
unsigned int UcsToA7s_ErrCnt(); // low 32 bits of the replacement counter
void UcsToA7s_ErrReset();

void A7sToUcs(QOR_UC *dst, const char *src);
void A7nToUcn(QOR_UC *dst, const char *src, int n);

// Copy up to the first byte of 0x80 or more: 1 when such a byte stopped the
// copy, else 0.  The string form terminates dst where it stopped.
int UcsToA7sCheck(char *dst, const QOR_UC *src);
int UcnToA7nCheck(char *dst, const QOR_UC *src, int n);

// Bytes of 0x80 or more become the low byte of subst, or '#' when that byte
// is itself 0x80 or more.  UcnToA7n always uses '#'.  Not counted.
void UcsToA7sSubst(char *dst, const QOR_UC *src, int subst);
void UcnToA7nSubst(char *dst, const QOR_UC *src, int n, int subst);
void UcnToA7n(char *dst, const QOR_UC *src, int n);

// Scratch copies: the s forms are terminated (length + 1 bytes), the n forms
// are n bytes without terminator.  The UcTo forms write '#' for bytes of
// 0x80 or more, uncounted.
QOR_UC *A7sToUcsVola(const char *src);
QOR_UC *A7nToUcnVola(const char *src, int n);
char *UcsToA7sVola(const QOR_UC *src);
char *UcnToA7nVola(const QOR_UC *src, int n);

// Plain-byte copies; UcsToB7sVola copies into a scratch block.
void UcnToB7n(char *dst, const QOR_UC *src, int n);
void UcsToB7s(char *dst, const QOR_UC *src);
char *UcsToB7sVola(const QOR_UC *src);

// Each byte becomes one zero-extended 16-bit unit; the string form ends dst
// with a 0 unit.
void UcsToU2s(QOR_UTF16 *dst, const QOR_UC *src);
void UcnToU2n(QOR_UTF16 *dst, const QOR_UC *src, int n);

// Byte-order-neutral text is the same as the program's 8-bit text: n bytes
// are copied unless dst and src are the same address (otherwise disjoint).
void NeutralUcnToUcn(QOR_UC *dst, const QOR_UC *src, std::size_t n);
void UcnToNeutralUcn(QOR_UC *dst, const QOR_UC *src, std::size_t n);

// Multibyte text is the same as the program's 8-bit text: copies as many
// bytes as both areas allow and advances both positions.  0 when the source
// is used up, else 32.
int UcnToUcmbn(QOR_UC **dst, const QOR_UC *dstEnd, const QOR_UC **src, const QOR_UC *srcEnd);
int UcmbnToUcn(QOR_UC **dst, const QOR_UC *dstEnd, const QOR_UC **src, const QOR_UC *srcEnd);

#endif
