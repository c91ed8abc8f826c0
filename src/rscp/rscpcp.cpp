// rscpcp.cpp - code page properties from the lookup records, with the
// two-slot cache of GetCPInfo.
#include "rscp/rscpcp.h"

#include <cstdlib>
#include <cstring>

#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "rscp/rscplcp.h"
#include "text/rfbfmt.h"

namespace {

// Answers questions about a code page, such as its family, unit length, kind and blank, from its
// lookup record. GetCPInfo is the common way to that record: it checks the state of the cache,
// tries two remembered records and otherwise searches the table under the semaphore. Unit length
// and blank can skip this when the shortcut option is on and the number is a known one. Failures
// mostly come back as 0 or a zeroed record, and rscpDBKindOfCP then judges by the leading digits.
// The remembered records belong to one reorganisation version and are dropped when it changes.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpcp.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;

// A record counts while its valid flag is set, and both share the one version.
struct CPInfoCache {
    rscpCPInfo record[2];
    bool valid[2];
    uint32_t version; // 0 none
    int older;        // the slot the next answer replaces
};
CPInfoCache h_cpinfo{{}, {false, false}, 0, 0};

// Code pages are four characters without a terminator, so string functions must not be used on
// them.
bool Same(const char *a, const char *b) { return std::memcmp(a, b, 4) == 0; }

// With the shortcut option: the unit length of the code pages it knows
// without a look-up, 0 for others.
int ShortcutLength(const char *codePage) {
    // Examples: 1100 and 4110 give 1, 4100 to 4103 give 2, 4104 and 4105 give 4, and 8000 gives 0,
    // which sends the caller to the look-up.
    if (codePage[0] == '1' || Same(codePage, "4110"))
        return 1;
    if (std::memcmp(codePage, "410", 3) == 0 && codePage[3] >= '0' && codePage[3] <= '5')
        return codePage[3] <= '3' ? 2 : 4;
    return 0;
}

bool StateUsable() {
    return rscpmp != nullptr && (h_ccc_state == RSCP_STATE_INITIALIZED || h_ccc_state == RSCP_STATE_WRONG_VERSION ||
                                 h_ccc_state == RSCP_STATE_REINITIALIZE);
}

rscpReturnCode_t NotInitialized() {
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "CCC not proper initialized", "F34");
}

} // namespace

rscpReturnCode_t rscpICccEntryCheck() {
    if (!StateUsable())
        return NotInitialized();
    // With the reorganisation marked as done, a reconnect is enough; otherwise the check runs with
    // the counter raised, and its error is returned after the counter is lowered.
    if (rscpmp->reorg_done != 0) {
        if (h_ccc_state == RSCP_STATE_REINITIALIZE)
            rscpr__reconnect(kAllMask);
    } else {
        ++h_ccc_during_reorg;
        const rscpReturnCode_t rc = rscpINeedReorgFramed(0, kAllMask);
        --h_ccc_during_reorg;
        if (rc != 0)
            return rc;
    }
    // Tested again because the steps above can change the state. The first test lets three states
    // pass, this one just the initialized state.
    return rscpmp != nullptr && h_ccc_state == RSCP_STATE_INITIALIZED ? 0 : NotInitialized();
}

rscpReturnCode_t GetCPInfo(const char codePage[4], rscpCPInfo *record) {
    if (const rscpReturnCode_t rc = rscpICccEntryCheck())
        return rc;
    CPInfoCache &cache = h_cpinfo;
    // Version 0 means that nothing was remembered yet. Records of another generation must not be
    // used, as the table may have changed since.
    if (cache.version != 0 && cache.version == rscpmp->reorg_version) {
        for (int slot = 0; slot < 2; ++slot) {
            if (cache.valid[slot] && Same(cache.record[slot].codePage, codePage)) {
                *record = cache.record[slot];
                // The other slot is replaced next. With A in slot 0 and B in slot 1, a hit on A
                // makes the next new code page overwrite B.
                cache.older = 1 - slot;
                return 0;
            }
        }
    } else {
        cache.valid[0] = cache.valid[1] = false;
    }
    // A failure returns before the search and leaves the caller's record untouched.
    if (const int rc = rscpHook_GetSemaphore(28, 0); rc != 0)
        return static_cast<rscpReturnCode_t>(rc);
    int status = 0;
    rscpuaa__update_attach_address(1, 0, &status);
    ++h_rscp_thr_data.pending.lookups;
    rscpCPInfo key{};
    std::memcpy(key.codePage, codePage, 4);
    // The binary search relies on the records being sorted in the order of rscpcl__cmp_lookup; the
    // key carries nothing but the code page.
    const rscpCPInfo *found = static_cast<const rscpCPInfo *>(
        std::bsearch(&key, rscpLookupRecords(rscpmp), rscpmp->noof_char_codes, sizeof key, rscpcl__cmp_lookup));
    if (found == nullptr) {
        char text[RSCP_ERR_TEXT];
        sprintf_sRFB(text, sizeof text, "character code \"%*.*s\" unknown", 4, 4, codePage);
        // The report needs a terminated string, which the four characters are not.
        char p3[5] = {codePage[0], codePage[1], codePage[2], codePage[3], '\0'};
        rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, text, "F43", p3);
        const int released = rscpHook_RelSemaphore(61, 0);
        // An error from the release takes precedence over the unknown code page.
        return released != 0 ? static_cast<rscpReturnCode_t>(released) : RSCPENOCONV;
    }
    *record = *found;
    const int released = rscpHook_RelSemaphore(60, 0);
    cache.version = rscpmp->reorg_version;
    cache.record[cache.older] = *found;
    cache.valid[cache.older] = true;
    cache.older = 1 - cache.older;
    // The record is filled and remembered even if the release failed and its code is returned.
    return static_cast<rscpReturnCode_t>(released);
}

// The result is a return code, so 0 means that the code page exists.
rscpReturnCode_t rscpcpe_code_page_exists(const char codePage[4]) {
    rscpCPInfo record;
    return GetCPInfo(codePage, &record);
}

uint32_t rscpGetCPFamily(const char codePage[4]) {
    return rscpICallTraced("rscpGetCPFamily", [&]() -> uint32_t {
        rscpCPInfo record;
        // Family 0 is also a real one, so this result alone does not show a failure.
        return GetCPInfo(codePage, &record) == 0 ? record.nlsMajor : 0;
    });
}

int rscpLengthOfBasicChar(const char codePage[4]) {
    return rscpICallTraced("rscpLengthOfBasicChar", [&]() -> int {
        if (shortcut_many_converters() && ShortcutLength(codePage) != 0)
            return ShortcutLength(codePage);
        rscpCPInfo record;
        if (GetCPInfo(codePage, &record) != 0)
            return 0;
        const int bits = record.unitBits;
        // Bits are rounded up to a unit: 7 or 8 give 1 byte, 16 gives 2 and 32 gives 4, while
        // fewer than 5 count as unknown.
        return bits >= 17 ? 4 : bits >= 9 ? 2 : bits >= 5 ? 1 : 0;
    });
}

int rscpIsStacking(const char codePage[4]) {
    return rscpICallTraced("rscpIsStacking", [&]() -> int {
        // Zeroed first, so that a failed look-up answers 0.
        rscpCPInfo record{};
        GetCPInfo(codePage, &record);
        return record.combining;
    });
}

int rscpKindiOfCP(const char codePage[4]) {
    return rscpICallTraced("rscpKindiOfCP", [&]() -> int {
        rscpCPInfo r;
        if (GetCPInfo(codePage, &r) != 0)
            return 0;
        // The numbers returned are those rscpICPKindName turns into names, such as 2 for EBCDIC
        // and 3 for ASCII. Family 0 covers both, so its blank decides: 0x20 gives 3 and 0x40 gives
        // 2.
        switch (r.nlsMajor) {
        case 0:
            if (r.blankLength == 0)
                return 0;
            if (r.blankLength != 1)
                return 1;
            return r.blank[0] == 0x20 ? 3 : r.blank[0] == 0x40 ? 2 : 1;
        case 1:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 20:
        case 25:
        case 30:
        case 34:
        case 35:
        case 36:
        case 39:
            return 3;
        case 2:
            return r.nlsMinor == 0 ? 3 : 1;
        case 10:
        case 13:
        case 19:
            return 5;
        case 11:
            return 7;
        case 12:
            return 4;
        case 14:
        case 16:
            return 6;
        case 15:
            return 8;
        case 21:
            return 2;
        default:
            return 0;
        }
    });
}

char rscpDBKindOfCP(const void *codePage) {
    const uint32_t digits = rscpUnderstandCodePageNumber(codePage);
    // The first digit is in the lowest byte: 0x30303131 unpacks to 1100.
    const char cp[4] = {static_cast<char>(digits), static_cast<char>(digits >> 8), static_cast<char>(digits >> 16),
                        static_cast<char>(digits >> 24)};
    rscpCPInfo r;
    if (GetCPInfo(cp, &r) != 0) {
        // Without a record the digits decide: 4102 gives U because its second digit lies between 1
        // and 4, while 4500 gives 0.
        switch (cp[0]) {
        case '0':
            return 'E';
        case '1':
        case '6':
        case '8':
            return 'A';
        case '4':
            return cp[1] >= '1' && cp[1] <= '4' ? 'U' : 0;
        default:
            return 0;
        }
    }
    const uint32_t major = r.nlsMajor;
    if (major == 0)
        return r.blankLength != 1 ? 0 : r.blank[0] == 0x20 ? 'A' : r.blank[0] == 0x40 ? 'E' : 0;
    if ((major >= 1 && major <= 7) || major == 20 || major == 25 || major == 30 || (major >= 34 && major <= 36) ||
        major == 39)
        return 'A';
    if (major >= 10 && major <= 16)
        return 'U';
    return major == 21 ? 'E' : 0;
}

int rscpCtrlCodeKindOfLookup(const rscpCPInfo *r) {
    const unsigned char *b = r->blank;
    switch (r->blankLength) {
    case 1:
        // For a one-byte blank, 0x40 settles the kind at once, whereas 0x20 is shared by many
        // families and needs the family to tell them apart.
        if (b[0] != 0x20)
            return b[0] == 0x40 ? 4 : 0;
        switch (r->nlsMajor) {
        case 1:
        case 2:
        case 3:
        case 30:
        case 34:
        case 35:
        case 36:
        case 39:
            return 2;
        case 12:
            return 5;
        default:
            return 3;
        }
    case 2:
        // The place of 0x20 shows the byte order: 20 00 gives 6 and 00 20 gives 7, or 1 for family
        // 19. Four-byte blanks are told apart in the same way.
        if (b[0] == 0x20)
            return 6;
        return b[1] == 0x20 ? (r->nlsMajor == 19 ? 1 : 7) : 0;
    case 4:
        return b[0] == 0x20 ? 8 : b[3] == 0x20 ? 9 : 0;
    default:
        return 0;
    }
}

uint64_t getSpaceOfCP(const char codePage[4]) {
    return rscpICallTraced("getSpaceOfCP", [&]() -> uint64_t {
        if (shortcut_many_converters() && ShortcutLength(codePage) != 0) {
            const int length = ShortcutLength(codePage);
            // Among the two-byte and four-byte pages known to the shortcut, an odd last digit
            // means that the low byte comes first. So 4103 gives 0x200000020 and 4102 gives
            // 0x200002000.
            const bool little = codePage[0] == '4' && codePage[3] != '0' && (codePage[3] - '0') % 2 == 1;
            const int at = length == 1 || little ? 0 : length - 1;
            return static_cast<uint64_t>(0x20) << (8 * at) | static_cast<uint64_t>(length) << 32;
        }
        rscpCPInfo r{};
        GetCPInfo(codePage, &r);
        // The same packing as in the shortcut, length above the four bytes. A failed look-up
        // yields 0, which callers recognise by the length of 0.
        uint64_t space = static_cast<uint64_t>(r.blankLength & 0xFF) << 32;
        for (int i = 0; i < 4; ++i)
            space |= static_cast<uint64_t>(r.blank[i]) << (8 * i);
        return space;
    });
}

unsigned char h_rscpscmc_simulate = 0;
unsigned char h_rscpscmck_known = 0;

bool shortcut_many_converters() {
    // The parameter is read once per process, so a later change has no effect. A missing or
    // non-numeric value switches the option off.
    if (!h_rscpscmck_known) {
        const char *value = rscpHook_qorgparam("rscp/shortcut_many_converters");
        h_rscpscmc_simulate = value != nullptr && std::strtol(value, nullptr, 10) != 0;
        h_rscpscmck_known = 1;
    }
    return h_rscpscmc_simulate != 0;
}
