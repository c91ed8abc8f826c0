// rscpdl_internal.h - what the segment interpreter (rscpdl.cpp) and its
// rules (rscpdlr.cpp) share.
#ifndef RSCP_RSCPDL_INTERNAL_H
#define RSCP_RSCPDL_INTERNAL_H

#include <cstdint>

#include "rscp/rscpdl.h"

// Table kinds counted by the interpreter.
constexpr int RSCP_KIND_TCPSBUILD = 11;
constexpr int RSCP_KIND_TCPSEG = 12;
constexpr int RSCP_KIND_TCPSPTL = 13;
constexpr int RSCP_KIND_TCPSPTS = 14;
constexpr int RSCP_KIND_TCPSRULE = 15;

// Where one segment goes: the direction and slot (kind), the tables, the
// selector and the member's overwrite bits.
struct rscpILoad_t {
    int kind;
    rscpCPInfo *record;
    uint32_t root;
    uint32_t t2;
    int selector;
    int outOverwrite;
    int inOverwrite;
    int copyMode;
};

inline bool rscpIOutput(const rscpILoad_t &load) { return (load.kind & 16) != 0; }
// Slot of a load kind: 0 plain, 1 control codes, 2 own characters, 3 both.
inline int rscpISlotOfKind(int kind) { return (((kind & 12) - 4) / 2 | ((kind & 3) - 1)) & 3; }
// Whether the load selector admits the character (bit value 8: only from
// 0x110000; 4: only below).
bool rscpIInSelectorRange(int selector, uint32_t character);
// Raises the slot's characters entered by count and its longest code to
// longest (when larger).
void rscpIEntered(const rscpILoad_t &load, uint32_t count, uint32_t longest);
// Sets the slot's longest code to 127, as after a rule.
void rscpIRuleEntered(const rscpILoad_t &load, uint32_t count);

// The segment with that id: the built-in directory unless a test installed
// its own lookup.
extern const F5Seg_t *(*h_rscp_segment_lookup)(const char id[5]);

rscpReturnCode_t rscpIApplyRule(const rscpILoad_t &load, const F5Rule_t &rule);

// ISO-2022 input: line ends, tabs and blanks (the bytes 00..20 but ESC,
// which leads the shift sequences) are no part of a 94-character set and
// read alike in every set, so that the plain code of such a byte goes into
// every designated group as well, where the group holds nothing for it.
rscpReturnCode_t rscpIEnterInDesignatedGroups(const rscpILoad_t &load, uint32_t character, unsigned char code);

// Rule walks enter whole blocks at once and skip characters whose entry is
// decided already; the tables are the same as those of the walk character
// by character, which this switch selects (for comparison in tests).
extern bool h_rscp_walk_each_character;

#endif
