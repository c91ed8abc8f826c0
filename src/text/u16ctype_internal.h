// Data of the 16-bit character classes and case mappings (internal to the
// text runtime; written by gen/ctype16.py into u16ctype_data.cpp).
#ifndef TEXT_U16CTYPE_INTERNAL_H
#define TEXT_U16CTYPE_INTERNAL_H

#include <cstdint>

struct CaseMapping {
    uint16_t from;
    uint16_t to;
};

// Unicode 3.1 general categories over U+0000..U+FFFF, one bit per unit.
extern const uint32_t upperTab[2048]; // Lu
extern const uint32_t lowerTab[2048]; // Ll
extern const uint32_t alphaTab[2048]; // Lu Ll Lt Lm Lo
extern const uint32_t alnumTab[2048]; // and Nd Nl No
extern const uint32_t printTab[2048]; // assigned, but not Cc Cf Cs Co

// Simple case mappings above U+007F, sorted by `from`.
extern const CaseMapping kToLower[671];
extern const CaseMapping kToUpper[681];

#endif
