// rscpicon.h - the converter's own characters with a fixed construction
// (icons and symbols) and the iterators over the characters of an
// encoding rule with their byte sequences.
//
// An icon is named by two characters of "0".."9", "A".."Z", "a".."z"; its
// internal character is 0x110100 + its number (0..3843).  Its six-byte form
// is the icon introducer (by default U+F8FD) in UTF-16 big-endian followed
// by 00 c0 00 c1, its UTF-8 form the introducer's three UTF-8 bytes and c0
// c1.  Each iterator fills a caller-owned state at its start; each next
// call gives 1 with one character (and its bytes) and advances, or 0 once
// the range is exhausted.  Static results are overwritten by the next call.
#ifndef RSCP_RSCPICON_H
#define RSCP_RSCPICON_H

#include <cstdint>

#include "text/qortypes.h"

constexpr uint32_t hIconBaseI = 0x110100;

constexpr int RSCP_ICONS = 3844;

const char *rscp__GetIconBase();  // "110100"
const char *rscp__GetSymbBase();  // "110000"
const char *rscp__GetSymbIntro(); // "10FF02"
const char *rscp__GetPrtCntrl();  // "00F8FF"
// Not supported: ends the program.
[[noreturn]] void rscp__GetIconIntro();

// "110" and the icon number in three uppercase hexadecimal digits; the
// base "110100" for a name with a character outside the set.
const char *rscp__GetIcon(QOR_UC c0, QOR_UC c1);
// The icon's internal character, 0 for a name outside the set.
uint32_t rscp__GetIcon_AA_i(QOR_UC c0, QOR_UC c1);

struct rscpIconBytes_t {
    unsigned char bytes[6];
    int32_t length;
};
// The six-byte form; a character outside the icons gives the name "00".
const rscpIconBytes_t *rscp__GetIcon_i_bbbbbb(uint32_t character);

// A symbol: its code (6 hexadecimal characters and 2 zero bytes), its
// UTF-16 big-endian form and its length (6; 0 ends the table).
struct rscpSymbInfo_t {
    char code[8];
    unsigned char utf16[8];
    int32_t length;
};
extern const rscpSymbInfo_t symb_info[];
// The first row with the key (converted to 7-bit first), or NULL.
const rscpSymbInfo_t *rscp__GetSymb(QOR_UC key);
const rscpSymbInfo_t *rscp__GetSymbI(int key);
const unsigned char *rscp__GetSymbAsUtf16(QOR_UC key);

// --- iterators ---------------------------------------------------------------

struct rscpIconIter_t {
    int c0; // values 0..61 of the name's characters
    int c1;
    int flag; // above 8: exhausted
    int rule;
    unsigned char prefix[64];
    int prefixLength;
    unsigned char suffix[64];
    int suffixLength;
};

// Names "00".."zz" (c1 fastest).  start must be 0.
void rscp__IterIconStart(rscpIconIter_t *state, int start);
int rscp__IterIconNext(rscpIconIter_t *state, uint32_t *character, QOR_UC name[2]);
void rscp__IterIconUtf8Start(rscpIconIter_t *state);
// bytes: the introducer's UTF-8 form and the name (5 bytes).
int rscp__IterIconUtf8Next(rscpIconIter_t *state, uint32_t *character, unsigned char bytes[5]);
// For rules 40..43, with prefix and suffix as hexadecimal texts (pairs of
// digits; other characters are skipped).
void rscp__IterIconAttrStart(rscpIconIter_t *state, int rule, const char *prefix, int prefixLength, const char *suffix,
                             int suffixLength);
// prefix, the name in the rule's form, suffix; 0 when size is too small.
int rscp__IterIconAttrNext(rscpIconIter_t *state, uint32_t *character, unsigned char *buffer, int size, int *length);

// Code point ranges of the Unicode encodings.
struct rscpCpIter_t {
    const uint32_t (*ranges)[2];
    int count;
    int index;
    uint32_t next;
};

void rscp__IterUCS2Start(rscpCpIter_t *state);
int rscp__IterUCS2Next(rscpCpIter_t *state, uint32_t *character);
void rscp__IterUTF16_2bStart(rscpCpIter_t *state);
int rscp__IterUTF16_2bNext(rscpCpIter_t *state, uint32_t *character);
void rscp__IterUTF16_4bStart(rscpCpIter_t *state);
int rscp__IterUTF16_4bNext(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[4]);
void rscp__IterUTF32bStart(rscpCpIter_t *state);
int rscp__IterUTF32bNext(rscpCpIter_t *state, uint32_t *character);
void rscp__IterUTF8_1Start(rscpCpIter_t *state);
int rscp__IterUTF8_1Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[1]);
void rscp__IterUTF8_2Start(rscpCpIter_t *state);
int rscp__IterUTF8_2Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[2]);
void rscp__IterUTF8_3Start(rscpCpIter_t *state);
int rscp__IterUTF8_3Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[3]);
void rscp__IterUTF8_4Start(rscpCpIter_t *state);
int rscp__IterUTF8_4Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[4]);

// Moves the iterator on to the first character at or after c that it
// yields; never back.
void rscp__IterSkipTo(rscpCpIter_t *state, uint32_t c);
// The last character of the run of consecutive characters that the next
// call starts (0 when exhausted).
uint32_t rscp__IterRunEnd(const rscpCpIter_t *state);

// The characters of a range rule with their codes counted like an odometer
// from the first code within the byte bounds.
struct rscpRangeIter_t {
    uint32_t next;
    uint32_t highest;
    int length;
    int bytes[4];
    unsigned char minV[4];
    unsigned char maxV[4];
};

void rscp__IterXMLRangeStart(rscpRangeIter_t *state, uint32_t lowest, uint32_t highest, int length,
                             const unsigned char *firstCode, const unsigned char *minV, const unsigned char *maxV);
int rscp__IterXMLRangeNext(rscpRangeIter_t *state, uint32_t *character, unsigned char bytes[4]);
// Passes over count characters without yielding them.
void rscp__IterXMLRangeSkip(rscpRangeIter_t *state, uint32_t count);

#endif
