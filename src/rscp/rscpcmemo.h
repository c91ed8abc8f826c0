// rscpcmemo.h - what the table method remembers from one call to the next:
// per thread, for a few pairs of input and output tables, the packed output
// of each one-byte character and, in rows by their first byte, of two-byte
// characters.
//
// The outputs depend only on the tables, and a converter object trusts its
// table numbers for as long as the area, its generation and its count of
// reorganisations stay the same; a memo is tied to exactly these and to the
// two table numbers, and starts empty whenever it is taken for other ones.
// Entries are 0 until known; a known entry has RSCP_MEMO_KNOWN set.
#ifndef RSCP_RSCPCMEMO_H
#define RSCP_RSCPCMEMO_H

#include <cstdint>

#include "rscp/rscpccc.h"

constexpr uint32_t RSCP_MEMO_KNOWN = 0x80000000u; // above every packed length
// In a row: a character of more bytes, or one that later bytes decide; it
// is looked up each time.
constexpr uint32_t RSCP_MEMO_AGAIN = 0x40000000u;
constexpr int RSCP_MEMO_ROWS = 128;

struct rscpTabMemo_t {
    const rscpCCC_t *area;
    uint32_t version;
    uint32_t reorgs;
    uint32_t inNo;
    uint32_t outNo;
    uint32_t highest;
    int8_t asciiSame; // printable ASCII goes out unchanged: -1 not yet known
    uint8_t rowsTaken;
    uint8_t rowOf[256]; // 0 no row yet, else the row's index + 1
    uint32_t one[256];
    uint32_t rows[RSCP_MEMO_ROWS][256];
};

// This thread's memo for the input T1 table inNo and the output T2 table
// outNo of the area at rscpmp; NULL when no storage could be had.
rscpTabMemo_t *rscpITabMemo(uint32_t inNo, uint32_t outNo);
// A new, empty row for first; NULL when every row is taken.
uint32_t *rscpITabMemoNewRow(rscpTabMemo_t &memo, unsigned char first);

// The row for two-byte characters whose first byte is first; NULL when
// every row is taken by other first bytes.
inline uint32_t *rscpITabMemoRow(rscpTabMemo_t &memo, unsigned char first) {
    const uint8_t row = memo.rowOf[first];
    return row != 0 ? memo.rows[row - 1] : rscpITabMemoNewRow(memo, first);
}

#endif
