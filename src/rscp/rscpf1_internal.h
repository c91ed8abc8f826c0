// rscpf1_internal.h - the F1 filter's generated tables (rscpf1tab.cpp).
#ifndef RSCP_RSCPF1_INTERNAL_H
#define RSCP_RSCPF1_INTERNAL_H

#include <cstdint>

#include "rscp/rscpf1.h"

constexpr int RSCP_F1_TYPES = 15;
constexpr int RSCP_F1_CHARSETS = 28;

// Per character set, its types x types pair table (indexed source type x 15
// + destination type), or NULL.
extern rscpF1Entry_t *const tab_cs[RSCP_F1_CHARSETS];

// The byte tables that the direct maps name.
extern unsigned char t_0410_to_1180[256];
extern unsigned char t_1401_to_1180[256];
extern unsigned char t_1404_to_1180[256];

#endif
