// rscpdbcp.cpp - database code pages, process code page queries and the
// registry of ISO-2022 sequence pairs.
#include "rscp/rscpdbcp.h"

#include <cstdio>
#include <cstring>

#include "rscp/rscpccc.h"
#include "rscp/rscperr.h"
#include "rscp/rscptrace.h"
#include "text/rfbfmt.h"

namespace {

// Answers questions about the process's code pages from the shared area behind rscpmp and keeps
// the list of shift sequence pairs there. A query first tests rscpmp for NULL and then lets
// CheckVersion compare the area's version with the one these queries share, before it reads a
// field. The pair lookups skip that check and rely on PairCount alone. Independently of the area,
// the last functions choose between a profile value and a registered function as the source of the
// database code pages.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpdbcp.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr char kFallbackCodePage[] = "1100";

// The queries' own view of the area: the version they last checked.
uint32_t h_query_reorg_version = 0xFFFFFFFF;

// The source of the database code pages.
unsigned char h_SetFromRSCP = 0;
rscpDBCodePagesFunction_t *h_RSCP_proc = nullptr;
unsigned char h_SetFromProfile = 0;
int32_t h_noofDBCodePages = 0;
char h_firstDBCodePage[4];

// Callers test rscpmp for NULL beforehand. The check receives the address of a local copy, so a
// change to that pointer would not reach rscpmp.
rscpReturnCode_t CheckVersion() {
    rscpCCC_t *area = rscpmp;
    return rscpcwr__check_and_wait_for_reorg(&area, &h_query_reorg_version);
}

// The cap keeps loops and copies inside db_cp even if the stored count is larger than the array.
int DbCodePageCount() { return rscpmp->db_cp_count < RSCP_DB_CODE_PAGES ? rscpmp->db_cp_count : RSCP_DB_CODE_PAGES; }

rscpReturnCode_t NotYetInitialized(uint32_t mask, int location) {
    return rscpIReport(kIdent, RSCPEBUSY, mask, location, __LINE__, "Shared mem CCC not yet initialized", "CP6",
                       "CCC not yet initialized");
}

// A user-interface setting of the header, 0 on failure.
rscpReturnCode_t UiSetting(uint32_t rscpCCC_t::*field, int location, uint32_t *value) {
    *value = 0;
    // The value is already 0 here, so a caller that ignores the return code reads the setting as
    // switched off.
    if (rscpmp == nullptr)
        return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, location, __LINE__, "Still no shm for CCC", "F44");
    if (rscpReturnCode_t rc = CheckVersion(); rc != 0)
        return rc;
    *value = rscpmp->*field;
    return 0;
}

// Lengths are compared first, so memcmp reads no further than both sequences reach; two empty
// sequences are equal.
bool SameSequence(const unsigned char *a, int aLength, const unsigned char *b, int bLength) {
    return aLength == bLength && std::memcmp(a, b, static_cast<std::size_t>(aLength)) == 0;
}

int PairCount() {
    // Without a cache the count is 0, which keeps the lookups below from touching rscpmp at all.
    if (rscpmp == nullptr)
        return 0;
    return rscpmp->noof_iso2022_p < RSCP_ISO2022_PAIRS ? rscpmp->noof_iso2022_p : RSCP_ISO2022_PAIRS;
}

} // namespace

rscpReturnCode_t rscpcpa_codepage_allowed(const char codePage[4], char *list, uint32_t errorMask) {
    std::size_t used = 0;
    if (list != nullptr)
        std::strcpy(list, ".");
    if (rscpmp == nullptr)
        return NotYetInitialized(errorMask, 2);
    // While a formatting fills the area its version is not yet complete.
    if (rscpmp->version != RSCP_VERSION_THREE_QUARTER) {
        if (rscpReturnCode_t rc = CheckVersion(); rc != 0)
            return rc;
    }
    const int n = DbCodePageCount();
    if (n == 0)
        return RSCPEBADO;
    for (int i = 0; i < n; ++i) {
        if (std::memcmp(codePage, rscpmp->db_cp[i], 4) == 0)
            return 0;
        if (list != nullptr) {
            // Each code page overwrites the '.' left by the one before it, and used moves on by
            // four. After "1100" and "4110" the list reads "11004110." and is terminated at every
            // step.
            std::memcpy(list + used, rscpmp->db_cp[i], 4);
            used += 4;
            std::strcpy(list + used, ".");
        }
    }
    char p3[5];
    // Code pages carry no terminator, so the message parameter needs its own copy with a NUL.
    std::memcpy(p3, codePage, 4);
    p3[4] = '\0';
    return rscpIReport(kIdent, RSCPENOOBJ, errorMask, 12, __LINE__, "code page not allowed", "CP3", p3, "&TCPDB&");
}

rscpReturnCode_t rscpGetDBCodePages(char (*codePages)[4], int32_t capacity, int32_t *count) {
    if (rscpmp == nullptr) {
        *count = 0;
        return NotYetInitialized(kAllMask, 3);
    }
    if (rscpReturnCode_t rc = CheckVersion(); rc != 0)
        return rc;
    int n = DbCodePageCount();
    rscpReturnCode_t rc = 0;
    // A short output still receives its first entries: with three code pages and capacity 2, two
    // are copied, *count becomes 2 and the report's code is returned. A negative capacity is
    // treated as 0, so the copy length cannot wrap around.
    if (capacity < n) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "%ld code pages", static_cast<long>(n));
        rc = rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 4, __LINE__, "Too many code pages for output", "CP8", p3, "&");
        n = capacity > 0 ? capacity : 0;
    }
    std::memcpy(codePages, rscpmp->db_cp, static_cast<std::size_t>(n) * 4);
    *count = n;
    return rc;
}

// A missing cache or a failed version check gives 0, the same answer as a single code page.
int qorcpm_codepages_mixed() { return rscpmp != nullptr && CheckVersion() == 0 && DbCodePageCount() > 1; }

const char *rscpGetLegacyCodePage() {
    // The result points to this static buffer, which the next successful call overwrites. Its
    // fifth byte stays NUL because static storage starts zeroed and only four bytes are copied in.
    static char legacy[5];
    if (rscpmp == nullptr) {
        rscpITracef(2, "rscpGetLegacyCodePage: CP 1100 fallback due to uninitialized CCC cache.\n");
        return kFallbackCodePage;
    }
    if (CheckVersion() != 0) {
        rscpITracef(2, "rscpGetLegacyCodePage: CP 1100 fallback due to failed reorg check.\n");
        return kFallbackCodePage;
    }
    // Four blanks mark a legacy code page that is not set.
    if (std::memcmp(rscpmp->legacy_code_page, "    ", 4) == 0)
        return kFallbackCodePage;
    std::memcpy(legacy, rscpmp->legacy_code_page, 4);
    return legacy;
}

const char *rscpGetFormattingCodePage() { return rscpmp != nullptr && CheckVersion() == 0 ? "4102" : "4110"; }

rscpReturnCode_t rscpuga_utf8_gui_allowed(uint32_t *value) { return UiSetting(&rscpCCC_t::utf8gui, 10, value); }

rscpReturnCode_t rscpuga_rtl_in_ltr_allowed(uint32_t *value) { return UiSetting(&rscpCCC_t::rtlinltr, 13, value); }

// --- ISO-2022 registry -------------------------------------------------------

rscpReturnCode_t add2022WithoutSema(int strtLength, const unsigned char *strt, int backLength,
                                    const unsigned char *back) {
    // The lengths are tested before anything is copied, because a pair holds RSCP_ISO2022_SEQ
    // bytes for each sequence. Length 0 is accepted.
    if (strtLength < 0 || backLength < 0 || strtLength > RSCP_ISO2022_SEQ || backLength > RSCP_ISO2022_SEQ) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "TCPSRULE&CPATTR*&?&%d/%d", strtLength, backLength);
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 88, __LINE__, "Shift-Out or Shift-In too long", "CPU", p3);
    }
    if (rscpmp == nullptr)
        return NotYetInitialized(kAllMask, 89);
    // The caller must hold the semaphore and the write permission from here on, since the count
    // and the pair are changed in shared memory.
    rscpCCC_t &area = *rscpmp;
    if (area.noof_iso2022_p >= RSCP_ISO2022_PAIRS) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "More than %d distinct STRT/BACK sequences", RSCP_ISO2022_PAIRS);
        return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 89, __LINE__,
                           "Too many distinct Shift-Out or Shift-In sequences", "CP6", p3);
    }
    rscpIso2022Pair_t &pair = area.iso2022[area.noof_iso2022_p++];
    pair = rscpIso2022Pair_t{};
    pair.strtLength = static_cast<uint16_t>(strtLength);
    pair.backLength = static_cast<uint16_t>(backLength);
    std::memcpy(pair.strt, strt, static_cast<std::size_t>(strtLength));
    std::memcpy(pair.back, back, static_cast<std::size_t>(backLength));
    return 0;
}

rscpReturnCode_t add2022(int strtLength, const unsigned char *strt, int backLength, const unsigned char *back) {
    // If the request fails nothing is added and nothing is released. Once it succeeds, the release
    // below runs whether or not the pair was accepted.
    if (const int rc = rscpRequestSemaAndWritePermission(86); rc != 0)
        return static_cast<rscpReturnCode_t>(rc);
    const rscpReturnCode_t rc = add2022WithoutSema(strtLength, strt, backLength, back);
    rscpReleaseWritePermissionAndSema(87);
    return rc;
}

int get2022ByIx(int index, int *strtLength, const unsigned char **strt, int *backLength, const unsigned char **back) {
    // For an unknown index the output arguments keep their old contents, so callers must look at
    // the result first.
    if (index < 0 || index >= PairCount())
        return 0;
    const rscpIso2022Pair_t &pair = rscpmp->iso2022[index];
    *strtLength = pair.strtLength;
    *strt = pair.strt;
    *backLength = pair.backLength;
    *back = pair.back;
    return 1;
}

// Compares only the BACK sequence, and the lowest index wins when several pairs share it.
int get2022IxBySi(int length, const unsigned char *bytes) {
    for (int i = 0; i < PairCount(); ++i)
        if (SameSequence(rscpmp->iso2022[i].back, rscpmp->iso2022[i].backLength, bytes, length))
            return i;
    return -1;
}

int get2022IxBy2022(int strtLength, const unsigned char *strt, int backLength, const unsigned char *back) {
    for (int i = 0; i < PairCount(); ++i) {
        const rscpIso2022Pair_t &pair = rscpmp->iso2022[i];
        if (SameSequence(pair.strt, pair.strtLength, strt, strtLength) &&
            SameSequence(pair.back, pair.backLength, back, backLength))
            return i;
    }
    return -1;
}

// --- the source of the database code pages -----------------------------------

int SetDBCodePageFromRSCP(rscpDBCodePagesFunction_t *function) {
    // From this call on the registered function answers GetDBCodePages, even if a profile value
    // was stored earlier.
    h_RSCP_proc = function;
    h_SetFromRSCP = 1;
    return 0;
}

int SetDBCodePageFromProfile(const char *text) {
    static const char kWait[] = "I will wait for RSCP.";
    // Once the library has registered its function, a profile value comes too late and is refused
    // with 1. Before that the result is 0 even for a text that is rejected below.
    if (h_SetFromRSCP) {
        std::fprintf(stderr, "qorlcp3: %s\n       :%s\n", "Profile ignored.", kWait);
        return 1;
    }
    h_SetFromProfile = 1;
    // Only the first character has to be a digit, and four characters must be present: "11001" is
    // stored as "1100", while "110" is rejected.
    if (text != nullptr && text[0] >= '0' && text[0] <= '9' && strnlen(text, 4) == 4) {
        std::memcpy(h_firstDBCodePage, text, 4);
        h_noofDBCodePages = 1;
    } else {
        std::fprintf(stderr, "qorlcp3: %s\n       :%s\n", "Profile non-numeric. Ignored.", kWait);
        // A rejected text also cancels a profile value accepted by an earlier call.
        h_noofDBCodePages = 0;
    }
    return 0;
}

rscpReturnCode_t GetDBCodePages(char (*codePages)[4], int32_t capacity, int32_t *count) {
    if (h_SetFromRSCP)
        return h_RSCP_proc(codePages, capacity, count);
    if (h_SetFromProfile && h_noofDBCodePages == 1) {
        *count = 1;
        // *count is already 1 at this point, so the caller learns how many entries are needed even
        // though none was stored.
        if (capacity <= 0)
            return RSCPETOOLONG;
        std::memcpy(codePages[0], h_firstDBCodePage, 4);
        return 0;
    }
    *count = 0;
    return RSCPENOOBJ;
}
