// rscpf1.h - the F1 filter: built-in knowledge of whether text of one code
// page must be converted at all to another, whether a 256-byte table does
// it, or whether the pair is incompatible.
//
// Code pages are four characters (EBCDIC digits are accepted).  The filter
// initialises itself once (zexcp1_init) on the first question about a pair;
// NLS_F1_FILTER_OFF (non-empty, not "0") reads the slightly modified types
// 13 and 14 as 2 and 5, and NLS_F1_STOP_UTF8 (set, not beginning with "0")
// stops 4110.  Process-wide state without a lock.
#ifndef RSCP_RSCPF1_H
#define RSCP_RSCPF1_H

#include <cstdint>

#include "text/qortypes.h"

struct rscpF1Direct_t;

// One row of the filter's code page list.
struct rscpF1Info_t {
    QOR_UC codePage[4];
    uint32_t charset; // 0..27; 24 the 7-bit set
    uint32_t type;    // 0..15: 2 ISO, 4 AS/400, 5 Microsoft, ...
    uint32_t allowed; // 1 allowed, 0 stopped
    rscpF1Direct_t *direct;
};

// A pair answer: 0 (nothing to convert), 8 (not sure), 16 (multi-byte
// conversion), 32 (treated as 0), or the address of a 256-byte table; and
// the table's name text.
struct rscpF1Entry_t {
    uint64_t value;
    const char *name;
};

// A code page's own answer for one destination, ahead of the pair tables.
struct rscpF1Direct_t {
    QOR_UC target[4];
    rscpF1Info_t *targetRow; // resolved at initialisation
    rscpF1Entry_t entry;
    rscpF1Direct_t *next;
};

// 0 allowed, 1 unknown (the row given back is the list's end row), 2 stopped.
int rscpfac_ask_codepage(const QOR_UC codePage[4], rscpF1Info_t **row);
// As rscpfac_ask_codepage; *merged (when given) is a copy of the row with
// the types 13 and 14 read as 2 and 5.
int rscpAskCPButMergeAlikes(const QOR_UC codePage[4], rscpF1Info_t *merged);

// Answer codes (texts: rscpf1et): 0 no translation needed; 1, 2 source
// unknown, disallowed; 4, 8 destination unknown, disallowed, added; 11 not
// sure; 16 incompatible; 17 table translation (value is the table); 19
// multi-byte translation; 32 and 64 similar (by unification), nothing to
// do; 49 and 81 a table and then similar.  value and name may be NULL.
int rscpfacc2_ask_codeconv(const QOR_UC source[4], const QOR_UC destination[4], uint64_t *value, const char **name,
                           int unification);
// With unification, and the bits 32 and 64 cleared from the answer.
int rscpfacc_ask_codeconv(const QOR_UC source[4], const QOR_UC destination[4], uint64_t *value, const char **name);

void rscpfsc_stop_codepage(const QOR_UC codePage[4]);
void rscpfsp_stop_codepage_pair(const QOR_UC source[4], const QOR_UC destination[4]);

// First and next allowed row of the list; NULL at the end.
const rscpF1Info_t *rscpfg1_get_codepage();
const rscpF1Info_t *rscpfg2_get_codepage();

// Texts of an answer code, a character set and a type; unknown numbers are
// formatted into a static buffer.
const char *rscpf1et(int code);
const char *rscpf1cst(int charset);
const char *rscpf1mft(int type);

void zexcp1_init();

#endif
