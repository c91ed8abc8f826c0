// rscpcobj.cpp - the converter object: template, setters and getters,
// internal character numbers, the object key and the default country.
#include <cstdio>
#include <cstring>

#include "rscp/rscpc.h"
#include "rscp/rscpccc.h"
#include "rscp/rscpcp.h"
#include "rscp/rscperr.h"
#include "text/rfbfmt.h"

namespace {

// Builds converter objects, changes their options and derives values from them. rscpCInit starts
// from the template, the setters then write single options, and the getters for code pages and
// blanks first check through the method number that the object is activated. The character number
// functions all search or index one map reached through rscpmp, so that pointer must be set before
// they run. rscpGetCObjKey condenses code pages, options, substitute and generation into a fixed
// byte string that can be compared as a whole.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpcobj.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr uint16_t kSubstitute = 35; // '#'
constexpr uint32_t kDeactivated = 1;
constexpr uint32_t kFirstMethod = 2;
constexpr uint32_t kLastMethod = 49;
// Each direction of iso2022 takes 14 bits: ten for the set and four above them for the last value.
// The input is in bits 0 to 13, the output in bits 14 to 27.
constexpr uint32_t kSetBits = 0x3FF;
constexpr uint32_t kLastBits = 0xF;
constexpr int kOutShift = 14;
constexpr int kLastShift = 10;

} // namespace

// Fields not named here keep what value initialisation gives them. Code pages are four characters
// without a terminating zero, hence the fixed copies.
rscpCObj_t rscpICObjTemplate() {
    rscpCObj_t t{};
    std::memcpy(t.incode, "0000", 4);
    std::memcpy(t.outcode, "0000", 4);
    t.subst_code = kSubstitute;
    t.subst_code_U4 = kSubstitute;
    t.on_drop = 1;
    t.ownCh = 1;
    t.ccci_langu = ' ';
    std::memcpy(t.ccci_3rdCP, "0000", 4);
    std::memcpy(t.used_incode, "0000", 4);
    std::memcpy(t.used_outcode, "0000", 4);
    return t;
}

namespace {

void SetMiss(rscpCObj_t *object, int miss) {
    // A value outside 0 to 3 leaves all three flags as they are. Otherwise 0 clears both, 1 sets
    // use_c_subst, 2 sets both and 3 sets use_1_copy alone; use_1_subst is cleared in each case.
    if (miss < 0 || miss > 3)
        return;
    object->use_c_subst = miss == 1 || miss == 2;
    object->use_1_copy = miss == 2 || miss == 3;
    object->use_1_subst = 0;
}

// Method numbers 2 to 49 count as activated. rscpCFinish writes 1, just below that range.
bool Activated(const rscpCObj_t *object) { return object->method >= kFirstMethod && object->method <= kLastMethod; }

rscpCodePageValue_t CodePage(const char *codePage) {
    rscpCodePageValue_t value;
    std::memcpy(value.codePage, codePage, 4);
    return value;
}

rscpSpace_t Space(rscpSpace_t *stored, const char *codePage, bool activated) {
    // Length 0 tells callers that there is no usable blank; the bytes are only a marker.
    if (!activated)
        return rscpSpace_t{{0xDE, 0xAD, 0x0B, 0xAD}, 0};
    // Asked for once and then kept in the object while its length stays positive, so a later
    // change of the code page does not refresh it.
    if (stored->length < 1) {
        // The low 32 bits hold the bytes, lowest first, and the next eight bits the length.
        // 0x200002000 gives the bytes 00 20 00 00 and length 2.
        const uint64_t space = getSpaceOfCP(codePage);
        for (int i = 0; i < 4; ++i)
            stored->bytes[i] = static_cast<unsigned char>(space >> (8 * i));
        stored->length = static_cast<int32_t>(space >> 32 & 0xFF);
    }
    return *stored;
}

// The map of internal character numbers: three bytes per number.
uint32_t MapMax() { return rscpmp->tcp01_mappings; }
// Does no range check, so callers compare with MapMax() first; MapMax() itself is still a valid
// number. Entries are stored high byte first: number 35 is at offset 105, and 00 00 23 there gives
// 0x23.
uint32_t MapAt(uint32_t number) {
    const unsigned char *p =
        reinterpret_cast<const unsigned char *>(rscpAreaAt(rscpmp, rscpmp->tcp01_map_pos)) + 3 * number;
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

rscpReturnCode_t OutOfRange(const char *text, uint16_t number) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "QORchar %ld > %ld (TCP01mapMax)", static_cast<long>(number),
                 static_cast<long>(MapMax()));
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, text, "F40", p3);
}

// The reorganisation version last accepted by rscpldc_lookup_default_country, which checks again
// only when the shared one differs.
uint32_t h_ldc_version = 0;

} // namespace

uint32_t rscpCIn2022Set(const rscpCObj_t *object) { return object->iso2022 & kSetBits; }
uint32_t rscpCInLast2022(const rscpCObj_t *object) { return object->iso2022 >> kLastShift & kLastBits; }
uint32_t rscpCOut2022Set(const rscpCObj_t *object) { return object->iso2022 >> kOutShift & kSetBits; }
uint32_t rscpCOutLast2022(const rscpCObj_t *object) { return object->iso2022 >> (kOutShift + kLastShift) & kLastBits; }

void rscpCSet2022(rscpCObj_t *object, bool output, uint32_t set, uint32_t last) {
    const int shift = output ? kOutShift : 0;
    // Covers the 14 bits of one direction, so the other direction and the top four bits survive.
    // Values too wide for their field are cut: set 0x400 is stored as 0.
    const uint32_t mask = (kSetBits | kLastBits << kLastShift) << shift;
    object->iso2022 = (object->iso2022 & ~mask) | ((set & kSetBits) | (last & kLastBits) << kLastShift) << shift;
}

rscpReturnCode_t rscpCInit(rscpCObj_t *object, const rscpCodePage_t *in, const rscpCodePage_t *out, int miss,
                           uint32_t broken, uint32_t fillRest) {
    // The object is filled in even when this fails; the caller learns of the failure only from the
    // returned code.
    const rscpReturnCode_t rc = rscpi_init_just_in_case("rscpCInit");
    *object = rscpICObjTemplate();
    std::memcpy(object->incode, *in, 4);
    std::memcpy(object->outcode, *out, 4);
    // Has to follow the template assignment, which would wipe the flags. A miss value out of range
    // leaves the template's flags in force.
    SetMiss(object, miss);
    object->broken = broken;
    object->fill_rest = fillRest;
    object->do_filter = 0;
    object->enforce_f1 = 1;
    object->on_drop = 1;
    object->ctrlcodes = 0;
    object->ownCh = 1;
    return rc;
}

rscpReturnCode_t rscpCFinish(rscpCObj_t *object) {
    // Nothing else is cleared. rscpCGetInCp and rscpCGetOutCp now answer "0000", while the
    // variants without the method check still give the real code pages.
    object->method = kDeactivated;
    return 0;
}

rscpReturnCode_t rscpCSetSubstQOR(rscpCObj_t *object, uint16_t number) {
    object->use_c_subst = 1;
    object->subst_code = number;
    // Keeps the scalar in step with the number, since the key is built from subst_code_U4. A
    // number beyond the map is reported there and gives scalar 0.
    object->subst_code_U4 = QOR_to_U4(number);
    return 0;
}

// Sets the substitute without turning substitution on; rscpCSetSubstU4 does both. A scalar that is
// not in the map gives number 0.
rscpReturnCode_t rscpCPreSetSubstU4(rscpCObj_t *object, uint32_t scalar) {
    object->subst_code_U4 = scalar;
    object->subst_code = U4_to_QOR(scalar);
    return 0;
}

rscpReturnCode_t rscpCSetSubstU4(rscpCObj_t *object, uint32_t scalar) {
    object->use_c_subst = 1;
    return rscpCPreSetSubstU4(object, scalar);
}

uint32_t rscpCGetSubstCnt(const rscpCObj_t *object) { return object->noof_subst; }
void rscpCClearSubstCnt(rscpCObj_t *object) { object->noof_subst = 0; }
uint32_t rscpCGetFill(const rscpCObj_t *object) { return object->fill_rest; }

rscpReturnCode_t rscpCSwitchFill(rscpCObj_t *object, uint32_t value) {
    object->fill_rest = value;
    return 0;
}

rscpReturnCode_t rscpCSwitchSubst(rscpCObj_t *object, int miss, uint32_t broken) {
    SetMiss(object, miss);
    object->broken = broken;
    return 0;
}

rscpReturnCode_t rscpCSwitchLangu(rscpCObj_t *object, const char *key) {
    // Only the first character of key counts. A new language also clears timestamp, which
    // rscpGetCObjKey uses as the generation when it is given none; the same language leaves it
    // alone.
    if (*key != object->ccci_langu) {
        object->timestamp = 0;
        object->ccci_langu = *key;
    }
    object->ccci_explicit_langu = 1;
    object->ccci_ambig_langu = 0;
    return 0;
}

rscpReturnCode_t rscpCSwitchLangAut(rscpCObj_t *object) {
    object->ccci_explicit_langu = 0;
    object->ccci_ambig_langu = 0;
    return 0;
}

rscpReturnCode_t rscpCSetFilter(rscpCObj_t *object, uint8_t value) {
    object->do_filter = value;
    return 0;
}

rscpReturnCode_t rscpCSetUseF1(rscpCObj_t *object, uint32_t value) {
    object->enforce_f1 = value;
    return 0;
}

rscpReturnCode_t rscpCSetCtrlCodeCv(rscpCObj_t *object, uint32_t value) {
    object->ctrlcodes = value;
    return 0;
}

rscpReturnCode_t rscpCSetQOROwnChCv(rscpCObj_t *object, uint32_t value) {
    object->ownCh = value;
    return 0;
}

rscpReturnCode_t rscpCSetDrop(rscpCObj_t *object, uint32_t value) {
    object->on_drop = value;
    return 0;
}

uint32_t rscpCGetUseF1(const rscpCObj_t *object) { return object != nullptr ? object->enforce_f1 : 0; }

rscpCodePageValue_t rscpCGetInCp(const rscpCObj_t *object) {
    return CodePage(Activated(object) ? object->incode : "0000");
}
rscpCodePageValue_t rscpCGetOutCp(const rscpCObj_t *object) {
    return CodePage(Activated(object) ? object->outcode : "0000");
}
rscpCodePageValue_t rscpCGetInCpUnsafe(const rscpCObj_t *object) { return CodePage(object->incode); }
rscpCodePageValue_t rscpCGetOutCpUnsafe(const rscpCObj_t *object) { return CodePage(object->outcode); }

rscpSpace_t rscpCGetInSpace(rscpCObj_t *object) { return Space(&object->in_space, object->incode, Activated(object)); }
rscpSpace_t rscpCGetOutSpace(rscpCObj_t *object) {
    return Space(&object->out_space, object->outcode, Activated(object));
}

rscpReturnCode_t rscpCDecodeU4(...) {
    char text[RSCP_ERR_TEXT];
    sprintf_sRFB(text, sizeof text, "Not implemented: \"%s\"", "rscpCDecodeU4");
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, text, "F4C", "rscpCDecodeU4");
}

rscpReturnCode_t rscpGetCObjKey(unsigned char key[RSCP_COBJ_KEY], const rscpCObj_t *object,
                                const uint32_t *generation) {
    // Bytes 6 and 7 are not written below. They must be zero because keys are compared over their
    // full length.
    std::memset(key, 0, RSCP_COBJ_KEY);
    char digits[8];
    std::memcpy(digits, object->incode, 4);
    std::memcpy(digits + 4, object->outcode, 4);
    // Two digits per byte, the first in the low half: 1100 and 4110 become 11 00 14 01.
    for (int i = 0; i < 4; ++i)
        key[i] = static_cast<unsigned char>((digits[2 * i] & 0xF) | (digits[2 * i + 1] & 0xF) << 4);
    // Sixteen option bits without gaps; wider values are cut to their field. With use_c_subst 1,
    // broken 2, enforce_f1 1, on_drop 1, ownCh 1 and the rest 0 the value is 0x9221, stored as 21
    // 92.
    const uint32_t options = (object->use_c_subst & 1u) | (object->use_1_copy & 1u) << 1 |
                             (object->allow_bytes & 1u) << 2 | (object->do_filter & 1u) << 3 |
                             (object->broken & 3u) << 4 | (object->fill_rest & 7u) << 6 |
                             (object->enforce_f1 & 7u) << 9 | (object->on_drop & 3u) << 12 |
                             (object->ctrlcodes & 1u) << 14 | (object->ownCh & 1u) << 15;
    key[4] = static_cast<unsigned char>(options);
    key[5] = static_cast<unsigned char>(options >> 8);
    // Moves the 21-bit scalar to the top of the word: '#' (0x23) becomes 0x11800, stored as 00 18
    // 01 00.
    const uint32_t substitute = (object->subst_code_U4 & 0x1FFFFF) << 11;
    // A given generation replaces the object's own timestamp, so a lookup can ask for the current
    // one.
    const uint32_t stamp = generation != nullptr ? *generation : object->timestamp;
    for (int i = 0; i < 4; ++i) {
        key[8 + i] = static_cast<unsigned char>(substitute >> (8 * i));
        key[12 + i] = static_cast<unsigned char>(stamp >> (8 * i));
    }
    return 0;
}

void rscpCObjKeyDump(const unsigned char key[RSCP_COBJ_KEY], rscpLineWriter_t *line, void *argument) {
    // Two digits per byte and one separator between neighbours, with none after the last byte.
    constexpr int kKeyLine = 3 * RSCP_COBJ_KEY - 1;
    static const char kHex[] = "0123456789ABCDEF";
    char text[kKeyLine + 1];
    for (int i = 0; i < RSCP_COBJ_KEY; ++i) {
        text[3 * i] = kHex[key[i] >> 4];
        text[3 * i + 1] = kHex[key[i] & 0xF];
        // Groups of four bytes: a comma after bytes 3 and 11, a semicolon after byte 7, blanks
        // elsewhere.
        if (i + 1 < RSCP_COBJ_KEY)
            text[3 * i + 2] = i == 7 ? ';' : (i == 3 || i == 11) ? ',' : ' ';
    }
    text[kKeyLine] = '\0';
    // text is on the stack, so the writer may use it only during this call.
    line(text, kKeyLine, argument);
}

uint32_t QOR_to_U4(uint16_t number) {
    if (number > MapMax()) {
        // The caller gets just 0 and can't tell this from a number whose map entry is 0.
        // rscpIdToU4FromQor returns an error code instead.
        OutOfRange("character number out of range", number);
        return 0;
    }
    return MapAt(number);
}

uint16_t U4_to_QOR(uint32_t scalar) {
    // The lowest matching number wins. n is wider than the result, so the loop also ends when
    // MapMax() is 65535. Not found gives 0, the same as a match at number 0.
    for (uint32_t n = 0; n <= MapMax(); ++n)
        if (MapAt(n) == scalar)
            return static_cast<uint16_t>(n);
    return 0;
}

rscpReturnCode_t rscpIdToQorFromU4(uint16_t *number, uint32_t scalar) {
    // Entries without a mapping hold 0, so a search for scalar 0 could stop at one of them. The
    // one number that really means zero is given directly.
    if (scalar == 0) {
        *number = RSCP_QOR_U0000;
        return 0;
    }
    for (uint32_t n = 0; n <= MapMax(); ++n) {
        if (MapAt(n) == scalar) {
            *number = static_cast<uint16_t>(n);
            return 0;
        }
    }
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "charid %06lx has no aequivalent QOR-charno", static_cast<unsigned long>(scalar));
    // *number is left untouched when no entry matches.
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "charid without matching QOR-charno", "F40", p3);
}

rscpReturnCode_t rscpIdToU4FromQor(uint32_t *scalar, uint16_t number) {
    if (number > MapMax())
        return OutOfRange("character number ot of range", number);
    const uint32_t value = MapAt(number);
    // Zero stands for "no mapping" except at RSCP_QOR_U0000. On both errors *scalar keeps its old
    // value.
    if (value == 0 && number != RSCP_QOR_U0000) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "QORchar %05ld without Unicode mapping", static_cast<long>(number));
        return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "character number ot of range", "F40", p3);
    }
    *scalar = value;
    return 0;
}

rscpReturnCode_t rscpldc_lookup_default_country(char country[3], uint32_t errorMask) {
    if (country == nullptr)
        return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, "missing parameter", "F38");
    // An unusual mask is only noted on stderr; the call goes on with it.
    if (errorMask != kAllMask)
        std::fprintf(stderr, "rscpc(%d): p_errmask = %lx ?\n", __LINE__, static_cast<unsigned long>(errorMask));
    // The null test comes first because everything below reads through rscpmp.
    if (rscpmp == nullptr || (h_ccc_state != RSCP_STATE_INITIALIZED && h_ccc_state != RSCP_STATE_WRONG_VERSION &&
                              h_ccc_state != RSCP_STATE_REINITIALIZE))
        return rscpIReport(kIdent, RSCPENOCONV, errorMask, 0, __LINE__, "CCC not proper initialized", "F34");
    if (rscpmp->reorg_version != h_ldc_version) {
        // Raised around the check and lowered before the result is tested, so that a failing
        // return leaves the counter balanced.
        ++h_ccc_during_reorg;
        const rscpReturnCode_t rc = rscpnr__need_reorg(0, errorMask);
        --h_ccc_during_reorg;
        if (rc != 0)
            return rc;
        // Recorded only after success, so a failed check is repeated on the next call.
        h_ldc_version = rscpmp->reorg_version;
    }
    // Exactly three bytes are copied, without adding a terminating zero.
    std::memcpy(country, rscpmp->def_country, 3);
    return 0;
}
