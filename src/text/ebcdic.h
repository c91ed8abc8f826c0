// EBCDIC (code page 500) to and from the program's 8-bit text (ISO 8859-1).
//
// rscpuc2_E2U maps each EBCDIC byte to its ISO 8859-1 image, except that the
// 36 codes whose image would be a C1 control, one of 0x1D-0x1F or the soft
// hyphen give a blank.  rscpuc2_U2E is its inverse; the 36 bytes without an
// image give the EBCDIC blank 0x40.  Every byte has an EBCDIC image, so the
// Check and Subst forms convert exactly as the plain ones.
#ifndef TEXT_EBCDIC_H
#define TEXT_EBCDIC_H

#include <array>

#include "text/qortypes.h"

using EbcdicTable = std::array<unsigned char, 256>;

extern const EbcdicTable rscpuc2_E2U;
extern const EbcdicTable rscpuc2_U2E;

// Table look-ups of the low byte of c.
int E8ToUc(int c);
int E8ToB8(int c);
int UcToE8(int c);
int B8ToE8(int c);

// 7-bit forms: a byte of 0x80 or more becomes 0x7B (EBCDIC '#'); an EBCDIC
// code whose image is 0x80 or more becomes '#'.
int A7ToE8(int c);
int E8ToA7(int c);
void A7nToE8nInPlace(unsigned char *buf, int n);
void E8nToA7nInPlace(unsigned char *buf, int n);

// `s` forms are terminated; `n` forms convert n bytes (nothing for n <= 0).
void E8sToUcs(QOR_UC *dst, const unsigned char *src);
void E8nToUcn(QOR_UC *dst, const unsigned char *src, int n);
int UcsToE8sCheck(unsigned char *dst, const QOR_UC *src);        // always 0
int UcnToE8nCheck(unsigned char *dst, const QOR_UC *src, int n); // always 0
void UcsToE8sSubst(unsigned char *dst, const QOR_UC *src);
void UcnToE8nSubst(unsigned char *dst, const QOR_UC *src, int n);
void UcnToE8n(unsigned char *dst, const QOR_UC *src, int n);

// The EBCDIC replacement counter: no conversion raises it, so it reads 0.
unsigned int UcsToE8s_ErrCnt();
void UcsToE8s_ErrReset();

#endif
