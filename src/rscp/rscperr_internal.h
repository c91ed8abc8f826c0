// rscperr_internal.h - what the error sink and the printers share: the
// table of error codes, the names of error sources and the used slots.
#ifndef RSCP_RSCPERR_INTERNAL_H
#define RSCP_RSCPERR_INTERNAL_H

#include "rscp/rscperr.h"

struct rscpICodeRow_t {
    const char *nameAndText; // 51 characters, the first 13 the name
    rscpReturnCode_t code;
    char number[4];    // three digits, three blanks for no row
    unsigned char log; // written to the system log at once
};

constexpr int RSCP_CODE_NAME = 13;
constexpr int RSCP_CODE_NAME_TEXT = 51;
constexpr int RSCP_SOURCE_NAME = 35;

// Code 1 takes the first row; any other code the first row with an equal
// code, else the terminator row (blank number and text, no log flag).
const rscpICodeRow_t &rscpICodeRow(rscpReturnCode_t code);

// The 35-character name of a source class letter, or "stranger".
const char *rscpISourceName(QOR_UC source);

// The number of used slots, min(count, 5), 0 for an empty record.
int rscpIUsedSlots(const rscpErrorInfo_t &record);

#endif
