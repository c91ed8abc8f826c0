// rscpf5.h - the built-in code page data and their accessors.
//
// Fixed formats: the catalogue (97-byte rows of text, ended by a blank
// row), the internal character table (5-byte rows: number big-endian 16-bit,
// code point big-endian 24-bit; ended by a zero row), the alias tables, and
// the segment directory (16-byte rows: id, kind in the low 2 bits -- 1 map,
// 2 rule, 3 build -- and the content; ended by a blank id).  All text is
// 7-bit ASCII.  The accessors' static buffers are overwritten by their next
// call; the iterators' cursors are process-wide.
#ifndef RSCP_RSCPF5_H
#define RSCP_RSCPF5_H

#include <cstdint>

#include "text/qortypes.h"

constexpr int F5_TCP00_ROW = 97;
constexpr int F5_TCP00_ROWS = 397;
constexpr int F5_TCP00_EXPANDED = 113;
constexpr int F5_TCP01_ROW = 5;
constexpr int F5_TCP01_ROWS = 4912;
constexpr int F5_TCP01_EXPANDED = 41;
constexpr int F5_SEG_ROWS = 430;
constexpr int F5_SEG_EXPANDED = 72;

struct F5Alias_t {
    char codePage[4];
    char padding[4];
    const char *name;
};

struct F5Seg_t {
    char id[5];
    unsigned char kind;
    unsigned char zero[2];
    const void *content;
};

// A member of a build segment: sequence bits 0..6 the order of application,
// bit 7 and flags bits 0..1 the variant selector; flags bit 2 (3): its
// output (input) codes overwrite those already present; flags bit 4: the
// member gives output codes only (what a page writes but reads otherwise).
struct F5Build_t {
    char id[5];
    unsigned char sequence;
    unsigned char flags;
    unsigned char zero;
};
constexpr unsigned char F5_BUILD_OUTPUT_ONLY = 0x10;

// Map rows.  SPT1: code byte << 24 | character.  SPT2: first byte << 24 |
// character, then the second byte.  SPTS and SPTL: code length << 24 |
// character, then the code bytes (1..4 in place, 5..126 behind a pointer).
struct F5Spt2_t {
    uint32_t word;
    unsigned char second;
    unsigned char zero[3];
};

struct F5Spts_t {
    uint32_t word;
    unsigned char code[4];
};

struct F5Sptl_t {
    uint32_t word;
    unsigned char zero[4];
    const unsigned char *code;
};

struct F5Spt_t {
    uint32_t count1;
    uint32_t count2;
    uint32_t countS;
    uint32_t countL;
    const uint32_t *spt1;
    const F5Spt2_t *spt2;
    const F5Spts_t *spts;
    const F5Sptl_t *sptl;
};

// bits: rule number (bits 0..6), length of the first attribute (7..11) and
// of the second (12..16), little-endian; attributes NUL-padded.
struct F5Rule_t {
    unsigned char bits[3];
    char first[20];
    char second[20];
    unsigned char zero;
};

extern const char F5_TCP00contents[F5_TCP00_ROWS * F5_TCP00_ROW + 1];
extern const unsigned char F5_TCP01contents[F5_TCP01_ROWS * F5_TCP01_ROW];
extern const uint32_t F5_TCP01_qorcode_max;
extern const F5Alias_t F5_TCP00A_HTTP[56];
extern const F5Alias_t F5_TCP00A_JAVA[46];
extern const F5Seg_t F5_SEG[F5_SEG_ROWS];

// Catalogue: first code page (cursor on the first row, not advanced), then
// each call the code page under the cursor and one row on; NULL at the end.
const char *rscpf5f1_get_codepage();
const char *rscpf5f2_get_codepage();
// The raw row, or NULL when the code page is not in the catalogue or its
// segment id is not in the directory.
const char *rscpf5gir_get_f5_codepage_raw(const QOR_UC codePage[4]);
// The 113-byte expanded row: bytes 0..85 of the raw row, sixteen "0", the
// six flag characters, the segment id.
void rscpf5d00__decompress_tcp00(char *destination, const char *raw);
const char *rscpf5gi_get_f5_codepage(const QOR_UC codePage[4]);
// "%05ld", 30 blanks, "%06lX" of the row under *cursor, which moves one row
// on; 0 at the end row (destination blank, cursor unchanged), else 1.
int rscpf5d01__decompress_tcp01(char *destination, const unsigned char **cursor);

// Segment directory, iterated like the catalogue.
const char *rscpf5g1_get_segment();
const char *rscpf5g2_get_segment();
const F5Seg_t *rscpf5gsr_get_f5_segment_raw(const char id[5]);
// 72 blank characters with the id at 0..4 and the kind letter at 5 ("M",
// "R", "S", blank for any other kind); NULL when not found.
const char *rscpf5gs_get_f5_segment(const QOR_UC id[5]);
// qsort order of build rows: the low 7 bits of the sequence byte.
int F5_TCPSBUILD_by_seq(const void *a, const void *b);

#endif
