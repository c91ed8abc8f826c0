// rscpdl.h - the segment interpreter: builds one slot of a code page's
// tables from the built-in segments through the table builder.
//
// Build segments list members in order, map segments explicit codes, rule
// segments whole ranges (Unicode encodings, icons, four-byte ranges,
// ISO-2022 designations).  A load kind tells the direction (bit value 16
// output) and the slot; a load selector which members and characters the
// slot takes: its low two bits 1 plain members only, 2 control-code
// members only, 0 both; bit value 4 characters below 0x110000 only, 8 from
// 0x110000 only.  A member selector is 0 for the code page's own build
// segment, else 1 (plain) or 2 (control codes).  The slot's statistics
// (characters entered, longest code) are kept in the lookup record.  Every
// failure takes back the tables built since the last saved state and is
// returned; the T7 region is not taken back.
#ifndef RSCP_RSCPDL_H
#define RSCP_RSCPDL_H

#include <cstdint>

#include "rscp/rscp.h"
#include "rscp/rscpccc.h"
#include "rscp/rscpf5.h"

constexpr int RSCP_SEGMENT_DEPTH = 9;
constexpr int RSCP_BUILD_ROWS = 100;

// One segment into the input root T1 (kind up to 10) or the output T2.
// copyMode 1 builds a variant: shared tables are copied before they change.
rscpReturnCode_t rscplus5__load_unicode_seg_F5(int kind, rscpCPInfo *record, const char segment[5], uint32_t root,
                                               uint32_t t2, int selector, int memberSelector, int outOverwrite,
                                               int inOverwrite, int depth, int copyMode);
rscpReturnCode_t ApplyMapFromF5(int kind, rscpCPInfo *record, const F5Spt_t *map, uint32_t root, uint32_t t2,
                                int selector, int outOverwrite, int inOverwrite, int copyMode);

// An ISO-2022 designation rule's attributes: the map segment, an optional
// keyword and the STRT and BACK sequences.
constexpr int RSCP_UNSHIFT_NONE = 0;
constexpr int RSCP_UNSHIFT_SJIS = 1; // "unsj": Shift-JIS codes become JIS codes
constexpr int RSCP_UNSHIFT_EUC = 2;  // "uneuc": EUC codes lose 0x80 in each byte
struct rscpIso2022Attr_t {
    char segment[5]; // blank-padded
    int unshift;
    int strtLength;
    unsigned char strt[RSCP_ISO2022_SEQ];
    int backLength;
    unsigned char back[RSCP_ISO2022_SEQ];
};
// 0, or 2048 ("F5L") for too many words, two keywords, a sequence of more
// than 10 bytes or a segment name of more than 5 characters.
rscpReturnCode_t rscppia__parse_iso2022_attr(const rscpCPInfo *record, const char *first, int firstLength,
                                             const char *second, int secondLength, rscpIso2022Attr_t *attr);

// A range rule's first attribute: lowest and highest character (up to 6
// hexadecimal digits each, separated by "," or ";") and the first code;
// its second: the lowest and highest code.  1 when both read, else 0.
struct rscpRange_t {
    uint32_t lowest;
    uint32_t highest;
    int length; // bytes of a code, 1..4
    unsigned char firstCode[4];
    unsigned char minV[4];
    unsigned char maxV[4];
};
int rscpgra__getRangeAttr(const char *first, int firstLength, const char *second, int secondLength, rscpRange_t *range);
// Two hexadecimal byte sequences of equal length 1..4 separated by "," or
// ";"; their length, or 0.
int rscpgra2__getRangeAttr2(const char *text, int length, unsigned char low[4], unsigned char high[4]);
// The rule record with these attribute texts, appended when new (a full
// table reuses its last record, with a line on stderr) and filled from
// the range; *number is its index.
rscpRuleInfo_t *prepareXMLRule(const char *first, int firstLength, const char *second, int secondLength,
                               const rscpRange_t &range, int *number);
// Six hexadecimal characters; a leading "U" (written to stderr) counts as
// "00" in place of its first two characters.
uint32_t rscph6tb__hex6_to_bin(const char text[6]);

#endif
