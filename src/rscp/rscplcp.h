// rscplcp.h - the process code page: the code page of all 8-bit text in
// the program, "1100" until the instance profile or the environment sets
// it (the profile wins), and the reading of code page numbers stored in
// ASCII, EBCDIC or 16-bit characters.
#ifndef RSCP_RSCPLCP_H
#define RSCP_RSCPLCP_H

#include <cstdint>

#include "text/qortypes.h"

// Takes the code page (4 characters); 0.
int SetProcessCodePageFromProfile(const QOR_UC codePage[4]);
// 0 when taken, 1 when ignored because the profile set it.
int SetProcessCodePageFromEnv(const QOR_UC codePage[4]);
void GetProcessCodePage(QOR_UC codePage[4]);
// Copies it and returns its last character.
QOR_UC GetProcessCodePageR(QOR_UC codePage[4]);
const QOR_UC *GetProcessCodePageU();

// The code page at bytes (at least 4 readable; 8 only when the first four
// read as 16-bit digits) as 4 ASCII characters, the first in the lowest
// byte: ASCII or EBCDIC digits, 16-bit digits in either byte order, else
// the first 4 bytes unchanged.
uint32_t rscpUnderstandCodePageNumber(const void *bytes);

#endif
