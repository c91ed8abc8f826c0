// rscpml.h - the table builder: allocating the conversion tables inside the
// cache area and entering codes and rules into them, one character at a
// time, for the segment loader.
//
// T1 tables (258 words: the entries of the next input byte, word 256 for an
// input that ends here, word 257 the fallback) turn input bytes into
// characters; a T2 per code page and direction holds one 16-bit entry per
// block of 128 characters; T3 blocks (129 words) hold the output codes of
// one block; codes longer than three bytes lie in the T7 region.  Tables
// are numbered by position: T1 number p / 1032, T3 number p / 516; T2
// tables are named by position.  Number 0 is never a table.  A copy mode
// of 1 builds a variant: tables not marked in the copy map are shared and
// are duplicated before they change.  Allocation failures set the
// header's overflow and report "F1A"; the one-call creators then take back
// everything built since the last saved state and give 0.
#ifndef RSCP_RSCPML_H
#define RSCP_RSCPML_H

#include <cstdint>

#include "rscp/rscp.h"

// Kinds of T1 entries (the top three bits) and their fields.
constexpr uint32_t RSCP_T1_KIND = 0xE0000000;
constexpr uint32_t RSCP_T1_CHAR = 0x20000000; // bits 0..23 character, 24..28 length
constexpr uint32_t RSCP_T1_LINK = 0x40000000; // bits 0..23 the next T1
constexpr uint32_t RSCP_T1_RULE = 0x60000000; // bits 0..12 rule, 13..18 attribute, 24..28 length
// Written only by the T1 shortcut: output bytes in place of a character.
constexpr uint32_t RSCP_T1_ONE_OUT = 0x80000000; // bits 0..7 the byte, 24..28 length
constexpr uint32_t RSCP_T1_TWO_OUT = 0xA0000000; // bits 8..15 first byte, 0..7 second, 24..28 length
constexpr uint32_t RSCP_T1_LENGTH_SHIFT = 24;
constexpr uint32_t RSCP_T1_LENGTH_MASK = 0x1F;
constexpr uint32_t RSCP_T1_VALUE = 0x00FFFFFF;
// The character of a code that a page holds but that reads as no one
// character of this system (an HKSCS letter with its combining mark): no
// table writes it, so the code is refused or substituted whole.
constexpr uint32_t RSCP_NO_CHARACTER = 0x00FFFFFF;
constexpr int RSCP_T1_WORDS = 258;
constexpr int RSCP_T3_WORDS = 129;

// T2 entries: a T3 block, or a whole block converted by an output rule.
constexpr uint16_t RSCP_T2_T3 = 0x8000;
constexpr uint16_t RSCP_T2_RULE = 0x4000;
// T3 entries: an output rule, or length << 24 with the code.
constexpr uint32_t RSCP_T3_RULE = 0x80000000;

uint32_t *rscpT1(uint32_t number);
uint32_t *rscpT3(uint32_t number);
uint16_t *rscpT2(uint32_t position);
// Bytes of a T2 table: 4 per block of 128 characters up to
// max_intern_uchar, rounded up to 8.
uint32_t rscpT2Size();

rscpReturnCode_t rscpaT1__allocate_a_T1(uint32_t **address, uint32_t *number);
uint32_t rscpc1__create_t1();
uint32_t rscpd1__duplicate_t1(uint32_t number);
uint32_t rscpce1__copy_enlongating_t1(uint32_t *entry, uint32_t length);
uint32_t rscpn1__next_t1(uint32_t *entry, int copyMode, uint32_t length);
uint32_t rscpp1__prepend_t1(uint32_t number);
uint32_t rscpc3__create_t3();
uint32_t rscpd3__duplicate_t3(uint32_t number);
uint32_t rscpn3__next_t3(uint16_t *t2Entry, int copyMode);
rscpReturnCode_t rscpaT2__allocate_a_T2(uint16_t **address, uint32_t *position);
uint32_t rscpc2__create_t2();
uint32_t rscpd2__duplicate_t2(uint32_t position);

// Output codes of one character into the T2 at position t2.  overwrite 1
// (for the one-byte form also 3) replaces a code already present.
rscpReturnCode_t rscpeo1__enter_out_1code(uint32_t t2, const char *table, uint32_t character, unsigned char byte,
                                          int overwrite, int copyMode);
rscpReturnCode_t rscpeo4__enter_out_4code(uint32_t t2, const char *table, uint32_t character, int length,
                                          unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                                          int overwrite, int copyMode);
rscpReturnCode_t rscpeo6__enter_out_126code(uint32_t t2, const char *table, uint32_t character, int length,
                                            const unsigned char *bytes, int overwrite, int copyMode);
// An output rule for one character; a block of 128 equal rule entries with
// a parameter below 64 is folded into its T2 entry.  512 on a conflict.
rscpReturnCode_t rscpeor__enter_out_rule(uint32_t t2, const char *table, uint32_t character, uint32_t rule,
                                         uint32_t parameter, int ignored, int copyMode);
// The same rule for the 128 characters of the block that starts at first,
// with the tables the character-by-character entries would leave.  0 also
// when the block is folded with this rule already; 128 when the block
// holds anything else (then enter it character by character).
rscpReturnCode_t rscpeorb__enter_out_rule_block(uint32_t t2, uint32_t first, uint32_t rule, uint32_t parameter,
                                                int copyMode);
// An input code below the root T1 (group -1 none, 0..11 below entry group
// of the root).  overwrite 1 replaces a character or a rule of no longer
// code, kInRuleOverwrite only such a rule.
constexpr int kInRuleOverwrite = 2;
rscpReturnCode_t rscpei6__enter_in_126code(uint32_t root, const char *table, uint32_t character, int copyMode,
                                           int length, const unsigned char *bytes, int overwrite, int group);
rscpReturnCode_t rscpeir__enter_in_rule(uint32_t root, const char *table, int copyMode, uint32_t rule,
                                        uint32_t attribute, int codeLength, const unsigned char *bytes, int overwrite,
                                        int shortPath, int group);
int fillCharInAllEmptySlots(uint32_t *entry, uint32_t charEntry, uint32_t length, int copyMode);
int fillBacktraceCharIntoSlot(uint32_t *word, uint32_t charEntry, uint32_t length, int copyMode);

// The saved state: end_t1, first_t2 and the three counts.
void rscpsst__save_state_of_tabs();
void rscppt__pop_tabs(const void *record, const char *reason);
void rscpat__ask_tabs(uint32_t *t1, uint32_t *t2, uint32_t *t3);

// The copy map of a variant being built: one byte per table number.
void rscpsct1__start_copying_of_t1_tables(uint32_t numbers);
void rscpfct1__finish_copying_of_t1_tables();
void rscpct1__copied_t1_table(uint32_t number);

#endif
