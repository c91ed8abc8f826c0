// rscpc.h - the converter object: one conversion from an input to an
// output code page with every option that governs it, the translation
// between internal character numbers and Unicode, and the object key.
//
// The caller owns the object (a plain value); the library never allocates
// or registers one.  rscpCInit fills it from a constant template,
// setters adjust options, rscpCActivate chooses the method and has the
// tables built, rscpCFinish marks it deactivated.  Setters check neither
// their arguments nor the object's state.
#ifndef RSCP_RSCPC_H
#define RSCP_RSCPC_H

#include <cstdint>

#include "rscp/rscp.h"
#include "rscp/rscphook.h"

// A blank: its bytes and its length (0: not known yet).
struct rscpSpace_t {
    unsigned char bytes[4];
    int32_t length;
};

struct rscpCObj_t {
    uint32_t timestamp; // the cache generation activated against
    char incode[4];
    char outcode[4];
    uint16_t subst_code; // internal character number
    uint8_t use_c_subst;
    uint8_t use_1_subst;
    uint8_t use_n_subst;
    uint8_t use_1_copy;
    uint8_t allow_bytes;
    uint8_t allow_columns;
    uint32_t noof_subst;
    uint32_t broken;
    uint32_t fill_rest;
    uint8_t do_filter;
    uint32_t enforce_f1;
    uint32_t on_drop;
    uint32_t ctrlcodes;
    uint32_t ownCh;
    uint32_t method;
    uint8_t in_set;
    uint8_t out_set;
    uint32_t in_no;  // input T1 number
    uint32_t out_no; // output T2 position
    uint8_t in_maxln;
    uint8_t out_maxln;
    char ccci_langu;
    uint8_t ccci_explicit_langu;
    uint8_t ccci_ambig_langu;
    char ccci_3rdCP[4];
    uint32_t in_major;
    uint16_t in_minor;
    uint8_t in_ambiguous;
    uint32_t out_major;
    uint16_t out_minor;
    uint32_t active_major;
    uint8_t out_ambiguous;
    uint32_t langu_dep_in_major;
    rscpSpace_t in_space;
    rscpSpace_t out_space;
    char used_incode[4];
    uint8_t use_other_in;
    uint8_t use_other_out;
    char used_outcode[4];
    uint32_t subst_code_U4;
    // Bits 0-9 the input's ISO-2022 designations, 10-13 the one in force
    // (0 none), 14-23 and 24-27 the same for the output.
    uint32_t iso2022;
    uint32_t ccci_f1_in_7; // position of the F1 table (method 12)
};

// Fields of the ISO-2022 state word.
uint32_t rscpCIn2022Set(const rscpCObj_t *object);
uint32_t rscpCInLast2022(const rscpCObj_t *object);
uint32_t rscpCOut2022Set(const rscpCObj_t *object);
uint32_t rscpCOutLast2022(const rscpCObj_t *object);
void rscpCSet2022(rscpCObj_t *object, bool output, uint32_t set, uint32_t last);

// Miss styles (rscpCInit, rscpCSwitchSubst): 0 stop, 1 substitute, 2 try
// (substitute and copy), 3 copy; another value changes nothing.
rscpReturnCode_t rscpCInit(rscpCObj_t *object, const rscpCodePage_t *in, const rscpCodePage_t *out, int miss,
                           uint32_t broken, uint32_t fillRest);
rscpReturnCode_t rscpCActivate(rscpCObj_t *object);
// The template rscpCInit starts from: no code pages ("0000"), substitute
// '#', control codes illegal, own characters and drops like a miss.
rscpCObj_t rscpICObjTemplate();
rscpReturnCode_t rscpCFinish(rscpCObj_t *object);
rscpReturnCode_t rscpCSetSubstQOR(rscpCObj_t *object, uint16_t number);
rscpReturnCode_t rscpCSetSubstU4(rscpCObj_t *object, uint32_t scalar);
rscpReturnCode_t rscpCPreSetSubstU4(rscpCObj_t *object, uint32_t scalar);
uint32_t rscpCGetSubstCnt(const rscpCObj_t *object);
void rscpCClearSubstCnt(rscpCObj_t *object);
uint32_t rscpCGetFill(const rscpCObj_t *object);
rscpReturnCode_t rscpCSwitchFill(rscpCObj_t *object, uint32_t value);
rscpReturnCode_t rscpCSwitchSubst(rscpCObj_t *object, int miss, uint32_t broken);
rscpReturnCode_t rscpCSwitchLangu(rscpCObj_t *object, const char *key);
rscpReturnCode_t rscpCSwitchLangAut(rscpCObj_t *object);
rscpReturnCode_t rscpCSetFilter(rscpCObj_t *object, uint8_t value);
rscpReturnCode_t rscpCSetUseF1(rscpCObj_t *object, uint32_t value);
rscpReturnCode_t rscpCSetCtrlCodeCv(rscpCObj_t *object, uint32_t value);
rscpReturnCode_t rscpCSetQOROwnChCv(rscpCObj_t *object, uint32_t value);
rscpReturnCode_t rscpCSetDrop(rscpCObj_t *object, uint32_t value);
uint32_t rscpCGetUseF1(const rscpCObj_t *object); // 0 for NULL

// A code page as a value.
struct rscpCodePageValue_t {
    char codePage[4];
};
// The code pages of an activated object (method 2..49), else "0000".
rscpCodePageValue_t rscpCGetInCp(const rscpCObj_t *object);
rscpCodePageValue_t rscpCGetOutCp(const rscpCObj_t *object);
rscpCodePageValue_t rscpCGetInCpUnsafe(const rscpCObj_t *object);
rscpCodePageValue_t rscpCGetOutCpUnsafe(const rscpCObj_t *object);
// The blank of an activated object, looked up once; DE AD 0B AD with
// length 0 for one that is not activated.
rscpSpace_t rscpCGetInSpace(rscpCObj_t *object);
rscpSpace_t rscpCGetOutSpace(rscpCObj_t *object);
// Not implemented: "F4C", code 1.
rscpReturnCode_t rscpCDecodeU4(...);

// The 16-byte key under which equal conversions meet; generation NULL
// takes the object's timestamp.
constexpr int RSCP_COBJ_KEY = 16;
rscpReturnCode_t rscpGetCObjKey(unsigned char key[RSCP_COBJ_KEY], const rscpCObj_t *object, const uint32_t *generation);
// The key as one line of 47 characters, "%02X" per byte with ',' after
// the 4th and 12th byte, ';' after the 8th and blanks elsewhere, handed to
// line (line, 47, argument).
void rscpCObjKeyDump(const unsigned char key[RSCP_COBJ_KEY], rscpLineWriter_t *line, void *argument);

// Converts [*in, inEnd) into [*out, outEnd) by the method the activation
// chose; both positions advance over what was consumed and written.  0, or
// the reported error with the input position before the character that
// caused it; RSCPETOOLONG when the output is full.  Lengths above 2^31 - 1
// are refused (RSCPEINVAL); an input that overlaps the output is converted
// from a copy when it has at most 512 bytes, else refused with nothing
// moved.
rscpReturnCode_t rscpCConvert(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                              const unsigned char **in, const unsigned char *inEnd);

// Internal character numbers and Unicode through the cache's map; number
// 2404 stands for U+0000.
constexpr uint16_t RSCP_QOR_U0000 = 2404;
uint32_t QOR_to_U4(uint16_t number);
uint16_t U4_to_QOR(uint32_t scalar);
rscpReturnCode_t rscpIdToQorFromU4(uint16_t *number, uint32_t scalar);
rscpReturnCode_t rscpIdToU4FromQor(uint32_t *scalar, uint16_t number);
// The cache's default country (3 characters).
rscpReturnCode_t rscpldc_lookup_default_country(char country[3], uint32_t errorMask);

#endif
