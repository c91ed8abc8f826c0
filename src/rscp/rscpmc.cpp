// rscpmc.cpp - the conversion-table cache: its state, initialisation,
// formatting and end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "rscp/rscpccc.h"
#include "rscp/rscpdbcp.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "rscp/rscpi_internal.h"
#include "rscp/rscpld.h"
#include "rscp/rscpmpf.h"
#include "rscp/rscpso.h"
#include "rscp/rscpstrf.h"
#include "rscp/rscptrace.h"
#include "text/convhook.h"
#include "text/rfbfmt.h"
#include "text/utf16conv.h"

// Creates, formats, reports on and releases the conversion-table area at rscpmp, and keeps the
// state that tells whether it can be used. rscpi_init and rscpi_init_just_in_case note who asked
// for the start and lead to rscpi__init, which takes the semaphore, gets or reuses an area, has
// rscpmi__memory_init format a new one and ends in FinishStart. The semaphore is held from there
// on, so the helpers that end a start early release it themselves. rscpf_finish gives the area
// back and returns to the fresh state, from which another start is possible.
rscpCCC_t *rscpmp = nullptr;
// Size of the block behind rscpmp, 0 without one; rscpmi__memory_init refuses to format more than
// this.
uint32_t h_ccc_area_size = 0;
// Taken over from h_area_zeroed when the area is formatted; rscpmd_memory_destroy and rscpf_finish
// clear it.
bool h_ccc_free_areas_pristine = false;
uint32_t h_ccc_state = RSCP_STATE_FRESH;
// Newest state first. The starting entry has a constant stamp; later ones get theirs from the time
// stamp hook.
rscpStateHistory_t h_ccc_state_history[RSCP_HISTORY] = {
    {RSCP_STATE_FRESH, {'2', '0', '0', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '0', '0'}}};
// Survives rscpf_finish on purpose of the numbering: the next area formatted here gets a higher
// version than the one before.
uint32_t h_last_reorg_version_seen = 0;
// Set when the release hook reports the area as released, and read by the next start to recognise
// that an attached area with an equal version is another one.
unsigned char h_CCCC_destroyed = 0;
// Above zero while rscpi__init is inside rscpnr__need_reorg.
int32_t h_ccc_during_reorg = 0;
// A blank-padded field without a terminator. The starting text "compile_time" means that no start
// has been noted yet, and rscpIImpromptuInitializer tests for it.
QOR_UC h_ccc_init_func[RSCP_IMPROMPTU_NAME] = {'c', 'o', 'm', 'p', 'i', 'l', 'e', '_', 't', 'i',
                                               'm', 'e', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                               ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
unsigned char h_ccc_init_nice = 0;
unsigned char h_expect_dbc = 0;
// The value last handed to rscpIActivateNormalization, so that the hook is called on changes only.
uint32_t h_last_normalization = 0;

// The value, its two bytes and its UTF-8 form describe one character and must agree: U+F8FD is F8
// FD and EF A3 BD. ReadPrivateUseIntroducers renews them together.
uint32_t rscpIcon2Intro = 0xF8FD;
unsigned char rscpIcon2IntroB1 = 0xF8, rscpIcon2IntroB2 = 0xFD;
unsigned char rscpIcon2IntroU8_1 = 0xEF, rscpIcon2IntroU8_2 = 0xA3, rscpIcon2IntroU8_3 = 0xBD;
uint32_t rscpPrtCtrl5Intro = 0xF8FF;
uint32_t rscpDBC_replacement = 0xF8FE;
uint32_t rscpFrame1Intro = 0xF8FC;
unsigned char rscpFrame1IntroB1 = 0xF8, rscpFrame1IntroB2 = 0xFC;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpmc.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr long kMinCacheSize = 170000;
// A multiple of kSizeGrain, so rounding up in find_cachesizes cannot lift a size above the limit
// again.
constexpr long kMaxCacheSize = 16776192; // 0xFFFC00
constexpr long kMinCache07 = 200;
constexpr uint32_t kSizeGrain = 16;
constexpr uint32_t kMinQorCode = 2442;
constexpr std::size_t kParamText = 64;
constexpr int kSyslogRecord = 64;
constexpr int kSizeWidth = 9;
constexpr char kEyecatcher[] = ">>RSCPCCC<<";
constexpr char kCatchInit[] = "RSCP_CATCH_INIT";

// True while the area at rscpmp is known to hold only zero bytes (fresh
// from the default allocation hook, which takes it zeroed), so that the
// formatting need not fill it and untouched pages stay unmapped.
bool h_area_zeroed = false;

// RoundUp(170001, 16) is 170016, while a multiple of the grain stays as it is.
uint32_t RoundUp(uint32_t value, uint32_t grain) { return (value + grain - 1) / grain * grain; }

// Used in trace lines, so it also answers when there is no area.
char ReorgDoneLetter() { return rscpmp != nullptr && rscpmp->reorg_done ? 'T' : 'f'; }

// A decimal profile parameter; false when it is absent.
bool DecimalParam(const char *name, long *value) {
    // An absent parameter leaves *value alone, which lets callers preset their default. A text
    // that does not start with a number gives 0.
    const char *text = rscpHook_qorgparam(name);
    if (text == nullptr)
        return false;
    *value = std::strtol(text, nullptr, 10);
    return true;
}

// Without a text the option keeps its present value.
void SetOptionFromText(uint32_t option, const char *text) {
    if (text != nullptr)
        rscpso_set_option(option, static_cast<int32_t>(std::strtol(text, nullptr, 10)), kAllMask);
}

// Option 6 from "rscp/on_error", else RSCP_ON_ERROR.
void SetErrorTraceOption() {
    const char *text = rscpHook_qorgparam("rscp/on_error");
    SetOptionFromText(6, text != nullptr ? text : std::getenv("RSCP_ON_ERROR"));
}

void ReadPrivateUseIntroducers() {
    getParamInto_E000_F8FF("rscp/pua/icon2intro", &rscpIcon2Intro);
    rscpIcon2IntroB1 = static_cast<unsigned char>(rscpIcon2Intro >> 8);
    rscpIcon2IntroB2 = static_cast<unsigned char>(rscpIcon2Intro);
    const QOR_UTF16 unit = static_cast<QOR_UTF16>(rscpIcon2Intro);
    const QOR_UTF16 *src = &unit;
    unsigned char bytes[3];
    unsigned char *dst = bytes;
    // The UTF-8 bytes are replaced only after a complete conversion to three bytes, the length of
    // every character from U+E000 to U+F8FF.
    if (Utf16nToUtf8n(&src, &unit + 1, &dst, bytes + sizeof bytes) == 0 && dst == bytes + sizeof bytes) {
        rscpIcon2IntroU8_1 = bytes[0];
        rscpIcon2IntroU8_2 = bytes[1];
        rscpIcon2IntroU8_3 = bytes[2];
    }
    getParamInto_E000_F8FF("rscp/pua/printcontrol5intro", &rscpPrtCtrl5Intro);
    getParamInto_E000_F8FF("rscp/pua/DBC_replacement", &rscpDBC_replacement);
    getParamInto_E000_F8FF("rscp/pua/frame1intro", &rscpFrame1Intro);
    rscpFrame1IntroB1 = static_cast<unsigned char>(rscpFrame1Intro >> 8);
    rscpFrame1IntroB2 = static_cast<unsigned char>(rscpFrame1Intro);
}

// The semaphore's first two steps; nonzero answers stop the start.
int InitSemaphoreStep(int step, rscpHookSemaphore_t *hook, int location) {
    const int rc = hook(location, 0);
    if (rc != 0)
        rscpITracef(1, "Semaphore initialization step %d failed with %d", step, rc);
    else
        rscpITracef(2, "Semaphore initialization step %d done.", step);
    return rc;
}

// The obsolete parameter "rsts/ccc/max_qorcode" is only noted when it was
// changed from its default.
void NoteObsoleteMaxQorCode() {
    const char *deflt = nullptr;
    const char *value = nullptr;
    rscpHook_qorgfparam("rsts/ccc/max_qorcode", &deflt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, &value);
    if (deflt != nullptr && value != nullptr && std::strcmp(deflt, value) != 0)
        rscpIReport(kIdent, RSCPEINTERN, kAllMask, 52, __LINE__, "QORPARAM(rsts/ccc/max_qorcode) ignored", "CP6",
                    "rsts/ccc/max_qorcode not used");
}

// Gets a new area (the sizes from the profile) and records it; nonzero
// results are returned after releasing the semaphore.
rscpReturnCode_t AllocateArea(uint32_t *length, uint32_t *cache07, const char **kind, bool *attached) {
    // The sizes are settled before anything is taken, so a bad profile costs no more than
    // releasing the semaphore that rscpi__init got.
    rscpReturnCode_t rc = find_cachesizes(length, cache07);
    if (rc != 0) {
        rscpHook_RelSemaphore(54, 0);
        return rc;
    }
    // An area left behind by a start that found a wrong layout version is
    // released before a new one is taken.
    if (rscpmp != nullptr) {
        int released = 0;
        rscpHook_ReleaseCCCC(rscpmp, 23, &released);
        // Cleared before the allocation, so that a failing hook does not leave a pointer to the
        // released block.
        rscpmp = nullptr;
    }
    void *area = nullptr;
    int flag = 0;
    int attachedFlag = 0;
    const int hookRc = rscpHook_AllocateCCCC(&area, &flag, &attachedFlag, kind, *length, 64, 24, 12);
    if (hookRc != 0) {
        rscpHook_RelSemaphore(57, 0);
        return static_cast<rscpReturnCode_t>(hookRc);
    }
    rscpmp = static_cast<rscpCCC_t *>(area);
    h_ccc_area_size = *length;
    *attached = attachedFlag != 0;
    // An attached area already has contents, and a replaced allocation hook gives no promise of
    // zero bytes; in both cases the formatting fills the whole length.
    h_area_zeroed = !*attached && rscpHook_AllocateCCCC == rscph_AllocateCCCC;
    rscpuaa__update_attach_address(1, 0, nullptr);
    return 0;
}

// Formats a new area (step 12 of the start); nonzero results end the start.
rscpReturnCode_t FormatNewArea(uint32_t length, uint32_t cache07, const char *kind, uint32_t errorMask) {
    // On success the write permission stays held until FinishStart; the error paths below give
    // back both it and the semaphore.
    rscpHook_GetWritePermission(94, 1);
    uint32_t highest = 0;
    find_qorcode_max(&highest);
    const rscpReturnCode_t rc = rscpmi__memory_init(length, cache07, static_cast<uint16_t>(highest), kind, errorMask);
    // An I/O error leaves the area in place and the state open for another attempt. Any other
    // error sets the state that rscpi__init answers with "damaged" until rscpf_finish resets it.
    if (rc == RSCPEIO) {
        rscpss__set_h_ccc_state(RSCP_STATE_REINITIALIZE);
        const rscpReturnCode_t reported = rscpIReport(kIdent, RSCPEIO, errorMask, 133, __LINE__,
                                                      "Code page converter switched to reinitialize state.", "CQD");
        rscpITracef(1, "I/O error. Code page converter switched to reinitialize state. CCC.reorg_done=%c.",
                    ReorgDoneLetter());
        const int permission = rscpHook_RelWritePermission(139, 0);
        rscpHook_RelSemaphore(131, 0);
        if (reported == RSCPEROLLBACK)
            rscpIReport(kIdent, RSCPEROLLBACK, 0, -__LINE__, __LINE__, "Tryed to ignore a rollback", "F26");
        // A failure to give back the permission takes precedence over the reported I/O error.
        return permission != 0 ? static_cast<rscpReturnCode_t>(permission) : reported;
    }
    if (rc != 0) {
        rscpss__set_h_ccc_state(RSCP_STATE_NOT_GOOD);
        rscpHook_RelWritePermission(139, 0);
        rscpHook_RelSemaphore(58, 0);
        rscpITracef(1, "CCC-cache init failed.");
        return rc;
    }
    char sizeText[kSizeWidth + 1];
    rscpILogCacheSize("E10", length, nullptr, sizeText);
    rscpITracef(2, "CCC cache initialized with %s bytes.", sizeText);
    return 0;
}

// The area's layout version is checked once the area is there (steps 15
// and 16 of the start); *normalize receives the area's setting.
rscpReturnCode_t FinishStart(bool reorgFailed, uint32_t errorMask, uint32_t *normalize) {
    // The complete version is written as one of the last steps of the formatting, so a
    // half-formatted area or one of another layout is refused here. rscpIWrongVersion releases the
    // semaphore itself.
    if (rscpmp->version != RSCP_VERSION_COMPLETE)
        return rscpIWrongVersion(errorMask, 30);
    // Must come before the state is set below, as it tests the state in which the start began.
    if (h_ccc_state == RSCP_STATE_REINITIALIZE && !reorgFailed) {
        rscpITracef(1, "Code page converter switched back to initialized state. CCC.reorg_done=%c.", ReorgDoneLetter());
        rscpIBackToInitialized("132");
    }
    rscpss__set_h_ccc_state(reorgFailed ? RSCP_STATE_REINITIALIZE : RSCP_STATE_INITIALIZED);
    // Both releases are made before either result is looked at; if both fail, the semaphore's code
    // is returned.
    const int permission = rscpHook_RelWritePermission(120, 0);
    const int semaphore = rscpHook_RelSemaphore(59, 0);
    *normalize = rscpmp->normalize_input;
    SetDBCodePageFromRSCP(rscpGetDBCodePages);
    return static_cast<rscpReturnCode_t>(semaphore != 0 ? semaphore : permission);
}

// Reads the catalogue and the small tables into a formatted area.
rscpReturnCode_t ReadTables(uint32_t errorMask) {
    rscpCCC_t &area = *rscpmp;
    // The catalogue comes first because its number of records fixes where the TCP01 map begins.
    rscpReturnCode_t rc = rscpr00__read_TCP00(errorMask);
    if (rc != 0)
        return rc;
    // Sorting moves the records within their own room, so the map position below depends on their
    // count alone.
    std::qsort(rscpLookupRecords(rscpmp), area.noof_char_codes, sizeof(rscpCPInfo), rscpcl__cmp_lookup);
    area.tcp01_mappings = 0;
    area.tcp01_map_pos = RSCP_LOOKUP_POS + area.noof_char_codes * static_cast<uint32_t>(sizeof(rscpCPInfo));
    // The first reader with an error ends the formatting and the later ones do not run.
    for (auto reader :
         {rscpr00A__read_TCP00A, rscpr01__read_TCP01, rscpr0D__read_TCP0D, rscprDB__read_TCPDB, rscpr0I__read_TCP0I})
        if ((rc = reader(errorMask)) != 0)
            return rc;
    if (h_rscp_legacyZEX) {
        if ((rc = rscprZEXDES__read_ZEXDES(errorMask)) != 0)
            return rc;
        rscpcTR__consolidate_TCP0I_ZEXDES(errorMask);
    }
    return 0;
}

rscpReturnCode_t CacheSizeTooSmall(int location, const char *p3) {
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, location, __LINE__, "QORPARAM(rsts/ccc/cachesize) too small",
                       "F24", p3);
}

} // namespace

// --- state ---------------------------------------------------------------

void rscpss__set_h_ccc_state(uint32_t state) {
    // The ranges overlap, hence memmove. The oldest entry drops out and slot 0 becomes free for
    // the new state.
    std::memmove(&h_ccc_state_history[1], &h_ccc_state_history[0], (RSCP_HISTORY - 1) * sizeof h_ccc_state_history[0]);
    h_ccc_state_history[0].state = state;
    rscpHook_rslgtstamp(h_ccc_state_history[0].stamp);
    h_ccc_state = state;
}

const char *name_state(uint32_t state) {
    switch (state) {
    case RSCP_STATE_FRESH:
        return "fresh";
    case RSCP_STATE_INIT_STARTED:
        return "init_started";
    case RSCP_STATE_INITIALIZED:
        return "initialized";
    case RSCP_STATE_WRONG_VERSION:
        return "wrong_version";
    case RSCP_STATE_REINITIALIZE:
        return "reinitialize";
    default:
        return "not good";
    }
}

// Null means that rscpi_init made the start or that none was noted. Otherwise the result is a
// field of RSCP_IMPROMPTU_NAME characters, to be read by width and not as a C string.
const QOR_UC *rscpIImpromptuInitializer() {
    static const char kStart[] = "compile_time";
    if (h_ccc_init_nice || std::memcmp(h_ccc_init_func, kStart, sizeof kStart - 1) == 0)
        return nullptr;
    return h_ccc_init_func;
}

// The record has fixed columns: the three characters of place go to 61 to 63 and end it exactly,
// so place must have at least three.
void rscpIBackToInitialized(const char *place) {
    char record[kSyslogRecord];
    std::memset(record, ' ', sizeof record);
    static const char kText[] = "CCC in initialized state.";
    std::memcpy(record, kText, sizeof kText - 1);
    std::memcpy(record + 53, "rscpmc", 6);
    std::memcpy(record + 61, place, 3);
    rscpISyslogText(' ', "CQE", record, kSyslogRecord);
}

// The size stands in nine columns from column 8, so 6000000 has two leading blanks, and the reason
// follows at column 17. A reason must supply RSCP_REASON characters, as it is copied by width, and
// sizeText needs room for ten bytes.
void rscpILogCacheSize(const char *id, uint32_t length, const char *reason, char *sizeText) {
    char record[kSyslogRecord + 1];
    std::memset(record, ' ', sizeof record);
    std::memcpy(record, "RSCPCCC", 7);
    char size[kSizeWidth + 1];
    sprintf_sRFB(size, sizeof size, "%*ld", kSizeWidth, static_cast<long>(length));
    std::memcpy(record + 8, size, kSizeWidth);
    if (reason != nullptr)
        std::memcpy(record + 8 + kSizeWidth, reason, RSCP_REASON);
    if (sizeText != nullptr)
        std::memcpy(sizeText, size, sizeof size);
    rscpISyslogText('i', id, record, kSyslogRecord);
}

// Releases the semaphore, so a caller must not do it again. The area stays at rscpmp; the next
// start that allocates releases it.
rscpReturnCode_t rscpIWrongVersion(uint32_t errorMask, int32_t location) {
    char expected[16];
    char found[16];
    sprintf_sRFB(expected, sizeof expected, "%9ld", static_cast<long>(RSCP_VERSION_COMPLETE));
    sprintf_sRFB(found, sizeof found, "%9ld", static_cast<long>(rscpmp->version));
    char text[kParamText + 16];
    sprintf_sRFB(text, sizeof text, "CCC buffer version should be %s but is %s", expected, found);
    const rscpReturnCode_t rc =
        rscpIReport(kIdent, RSCPEINTERN, errorMask, location, __LINE__, text, "F37", expected, found);
    rscpITracef(1, "%s", text);
    rscpss__set_h_ccc_state(RSCP_STATE_WRONG_VERSION);
    rscpHook_RelSemaphore(63, 0);
    return rc;
}

// The comparison uses the raw setting while the hook gets 0 or 1, so a change from 1 to 2 calls it
// again with 1.
void rscpIActivateNormalization(uint32_t normalize) {
    if (normalize != h_last_normalization) {
        rscpHook_activateNormalization(normalize != 0 ? 1 : 0);
        h_last_normalization = normalize;
    }
}

// --- initialisation ------------------------------------------------------

rscpReturnCode_t rscpi_init(uint32_t errorMask) {
    return rscpICallTraced("rscpi_init", [&]() -> rscpReturnCode_t {
        if (h_ccc_state == RSCP_STATE_INITIALIZED)
            return 0;
        // If the start fails, the old caller name and flag are put back, so an earlier impromptu
        // start remains on record.
        QOR_UC savedFunc[RSCP_IMPROMPTU_NAME];
        std::memcpy(savedFunc, h_ccc_init_func, sizeof savedFunc);
        const unsigned char savedNice = h_ccc_init_nice;
        h_ccc_init_nice = 1;
        std::memset(h_ccc_init_func, ' ', sizeof h_ccc_init_func);
        const rscpReturnCode_t rc = rscpi__init(errorMask);
        if (rc != 0) {
            std::memcpy(h_ccc_init_func, savedFunc, sizeof savedFunc);
            h_ccc_init_nice = savedNice;
        }
        return rc;
    });
}

rscpReturnCode_t rscpi__init(uint32_t errorMask) {
    rscpce_clear_error();
    // The fresh state and a wrong version go to the default branch and start anew. Meeting
    // init_started here means that a start was entered again before it came to an end.
    switch (h_ccc_state) {
    case RSCP_STATE_INITIALIZED:
        return 0;
    case RSCP_STATE_NOT_GOOD:
        return rscpIReport(kIdent, RSCPEINTERN, errorMask, 43, __LINE__, "char code converter damaged", "F36");
    case RSCP_STATE_INIT_STARTED:
        return rscpIReport(kIdent, RSCPEINTERN, errorMask, 80, __LINE__, "char code converter init loop", "F6P");
    case RSCP_STATE_REINITIALIZE:
        // The state is left as it is, since the choice to reuse the area and the message in
        // FinishStart both depend on it.
        rscpITracef(1, "Try CCC initialization in state: %d . (CCC not in reach.)", RSCP_STATE_REINITIALIZE);
        break;
    default:
        rscpss__set_h_ccc_state(RSCP_STATE_INIT_STARTED);
        break;
    }
    // In state 5 the area is still there and is formatted in place.
    const bool reinitialize = h_ccc_state == RSCP_STATE_REINITIALIZE && rscpmp != nullptr;
    ReadPrivateUseIntroducers();
    SetErrorTraceOption();
    // An area formatted in place needs neither semaphore step again, but the semaphore itself is
    // still taken below.
    int rc = reinitialize ? 0 : InitSemaphoreStep(1, rscpHook_Init1Semaphore, 25);
    if (rc != 0)
        return static_cast<rscpReturnCode_t>(rc);
    rscpli__load_init(errorMask);
    if (!reinitialize && (rc = InitSemaphoreStep(2, rscpHook_Init2Semaphore, 46)) != 0)
        return static_cast<rscpReturnCode_t>(rc);
    if ((rc = rscpHook_GetSemaphore(26, 0)) != 0)
        return static_cast<rscpReturnCode_t>(rc);
    SetOptionFromText(20, rscpHook_qorgparam("rscp/ccc/protect"));

    // Stays true when the area is reused, because AllocateArea is not called then; this keeps the
    // code below from treating it as a new one.
    bool attached = true;
    uint32_t length = 0;
    uint32_t cache07 = 0;
    const char *kind = nullptr;
    if (reinitialize) {
        // A new area gets its write permission in FormatNewArea; here it has to be taken directly.
        rscpHook_GetWritePermission(138, 1);
        rscpITracef(1, "In reinitialize state reuse shared memory at %p. CCC.reorg_done=%c.",
                    static_cast<void *>(rscpmp), ReorgDoneLetter());
    } else if (rscpReturnCode_t arc = AllocateArea(&length, &cache07, &kind, &attached); arc != 0) {
        return arc;
    }
    rscpCCC_t &area = *rscpmp;
    // An attached area must not look older than what was seen before: with 7 seen and 5 in the
    // area it becomes 8. Equal numbers are raised only if the earlier area was destroyed, since
    // then this is a different area with the same number.
    if (attached && (area.reorg_version < h_last_reorg_version_seen ||
                     (area.reorg_version == h_last_reorg_version_seen && h_CCCC_destroyed)))
        area.reorg_version = h_last_reorg_version_seen + 1;
    if (!attached) {
        if (rscpReturnCode_t frc = FormatNewArea(length, cache07, kind, errorMask); frc != 0)
            return frc;
    }
    // Reusing the area in place is not another attachment.
    if (!reinitialize)
        ++area.attaches;
    bool reorgFailed = false;
    if (area.reorg_done == 0) {
        // The counter marks the time of the reorganisation for other code and must be lowered on
        // the way out whatever the result.
        ++h_ccc_during_reorg;
        char context[64];
        if (rscpICallTraceOn())
            rscpHook_rstrwefb__("rscpmreorg", context);
        reorgFailed = rscpnr__need_reorg(2, errorMask) != 0;
        if (rscpICallTraceOn())
            rscpHook_rstrwlfb__(context);
        --h_ccc_during_reorg;
    }
    // Preset with the last value: if FinishStart stops at a wrong version it leaves this alone,
    // and the call further down then changes nothing.
    uint32_t normalize = h_last_normalization;
    const rscpReturnCode_t result = FinishStart(reorgFailed, errorMask, &normalize);
    rscpSetHook_rscpe__error(rscpe__error);
    NoteObsoleteMaxQorCode();
    SetErrorTraceOption();
    // The environment wins over the profile; with neither set the option is left unchanged.
    const char *trace = std::getenv("RSCPTRACE");
    SetOptionFromText(5, trace != nullptr ? trace : rscpHook_qorgparam("rdisp/TRACE"));
    // The tables are checked by the start that formatted them, not by those that merely attach.
    if (!attached)
        check_once_per_shm_reinit();
    rscpIActivateNormalization(normalize);
    // The flag spoke of the area released before this start and must not influence a later one.
    h_CCCC_destroyed = 0;
    return result;
}

rscpReturnCode_t rscpi_init_just_in_case(const char *caller) {
    return rscpICallTraced("rscpi_init_just_in_case", [&]() -> rscpReturnCode_t {
        if (h_ccc_state == RSCP_STATE_INITIALIZED)
            return 0;
        // This state has its own way back through rscpr__reconnect and is not noted as an
        // impromptu start.
        if (h_ccc_state == RSCP_STATE_REINITIALIZE)
            return rscpr__reconnect(kAllMask);
        const char *catchInit = std::getenv(kCatchInit);
        // A value beginning with '0' silences the message, while the initialisation goes on.
        if (catchInit == nullptr || catchInit[0] != '0')
            rscpITracef(1, "Impromptu CCC initialization by '%.100s'.", caller);
        // A variable beginning with 'A', or the file of that name in the
        // current directory (deleted, so that it catches one run), makes
        // the first impromptu initialisation abort, for finding its caller.
        const bool abortNow = catchInit != nullptr && (catchInit[0] == 'A' || catchInit[0] == 'a');
        // The file counts only if it could be deleted; one that cannot be removed would otherwise
        // abort run after run.
        if (abortNow || (access(kCatchInit, F_OK) == 0 && unlink(kCatchInit) == 0)) {
            std::fputs("Abort in rscpi_init_just_in_case.\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
        // Noted before the start, so the name is available while the initialisation runs and also
        // if it fails.
        h_ccc_init_nice = 0;
        strfcpy(h_ccc_init_func, caller, RSCP_IMPROMPTU_NAME);
        return rscpi__init(kAllMask);
    });
}

rscpReturnCode_t rscpf_finish(uint32_t errorMask) {
    return rscpICallTraced("rscpf_finish", [&]() -> rscpReturnCode_t {
        rscpce_clear_error();
        if (h_ccc_state == RSCP_STATE_FRESH)
            return 0;
        // Has to happen while the area is still there. Other states are left out because their
        // header may be unfinished or of another layout.
        if ((h_ccc_state == RSCP_STATE_INITIALIZED || h_ccc_state == RSCP_STATE_REINITIALIZE) && rscpmp != nullptr &&
            rscpmp->reorg_version > h_last_reorg_version_seen)
            h_last_reorg_version_seen = rscpmp->reorg_version;
        rscplf__load_finish(errorMask);
        int rc = 0;
        if (rscpmp != nullptr) {
            int released = 0;
            rc = rscpHook_ReleaseCCCC(rscpmp, 23, &released);
            // Remembers for the next start whether the area is really gone or was merely detached.
            h_CCCC_destroyed = released != 0;
        }
        // The state is cleared even when the release hook reports an error; its code is still
        // returned.
        rscpmp = nullptr;
        h_ccc_area_size = 0;
        h_area_zeroed = false;
        h_ccc_free_areas_pristine = false;
        rscpss__set_h_ccc_state(RSCP_STATE_FRESH);
        return static_cast<rscpReturnCode_t>(rc);
    });
}

// --- sizes from the profile ----------------------------------------------

void getParamInto_E000_F8FF(const char *name, uint32_t *value) {
    // An absent or unusable parameter leaves *value at its default; an unusable one is also noted
    // in the system log.
    const char *text = rscpHook_qorgparam(name);
    if (text == nullptr)
        return;
    const char *problem = nullptr;
    if (std::strlen(text) != 4) {
        problem = "length != 4";
    } else {
        char *end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 16);
        // The end pointer proves that the four characters were consumed: F8FD is taken, F8GD stops
        // after two, and D800 is a number but below the range.
        if (end == text + 4 && v >= 0xE000 && v <= 0xF8FF) {
            *value = static_cast<uint32_t>(v);
            return;
        }
        problem = "range:E000..F8FF";
    }
    char record[kSyslogRecord + 1];
    const int n = snprintf_sRFB(record, sizeof record, "%s&%s&", name, problem);
    rscpISyslogText('i', "E16", record, n < kSyslogRecord ? n : kSyslogRecord);
}

// A size that is too small is an error, whereas one that is too large is reported and cut to the
// limit. Without profile values the result is 6000000 bytes with a cache07 of 600000.
rscpReturnCode_t find_cachesizes(uint32_t *length, uint32_t *cache07) {
    long size = 6000000;
    DecimalParam("rsts/ccc/cachesize", &size);
    char p3[kParamText];
    // Compared as a signed number before any conversion, so a negative size is caught here too.
    if (size < kMinCacheSize) {
        sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&%ld&", size, kMinCacheSize);
        return CacheSizeTooSmall(11, p3);
    }
    if (size > kMaxCacheSize) {
        sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&%ld&", size, kMaxCacheSize);
        rscpIReport(kIdent, RSCPEINTERN, kAllMask, 143, __LINE__, "QORPARAM(rsts/ccc/cachesize) too large", "CQH", p3);
        size = kMaxCacheSize;
    }
    const uint32_t rounded = RoundUp(static_cast<uint32_t>(size), kSizeGrain);
    long c7 = rounded / 10;
    const char *text = rscpHook_qorgparam("rsts/ccc/cache07");
    // An empty parameter counts as absent and keeps the default of a tenth.
    if (text != nullptr && *text != '\0')
        c7 = std::strtol(text, nullptr, 10);
    // There is no test against the area's size here; a cache07 as large as the area is refused
    // later by rscpmi__memory_init.
    if (c7 < kMinCache07) {
        sprintf_sRFB(p3, sizeof p3, "cache07&%ld&%ld&", c7, kMinCache07);
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 11, __LINE__, "QORPARAM(rsts/ccc/cache07) too small", "F24",
                           p3);
    }
    *length = rounded;
    *cache07 = RoundUp(static_cast<uint32_t>(c7 < kMaxCacheSize ? c7 : kMaxCacheSize), kSizeGrain);
    return 0;
}

// The profile can raise the limit but not lower it: 2000 gives 2442 and 3000 gives 3000.
rscpReturnCode_t find_qorcode_max(uint32_t *value) {
    long v = kMinQorCode;
    DecimalParam("rscp/ccc/max_intern_code", &v);
    *value = v > static_cast<long>(kMinQorCode) ? static_cast<uint32_t>(v) : kMinQorCode;
    return 0;
}

rscpReturnCode_t find_uchar_max(uint32_t *value) {
    long v = RSCP_MAX_INTERN_UCHAR;
    DecimalParam("rscp/ccc/max_intern_uchar", &v);
    *value = v > static_cast<long>(RSCP_MAX_INTERN_UCHAR) ? static_cast<uint32_t>(v) : RSCP_MAX_INTERN_UCHAR;
    return 0;
}

// --- formatting ------------------------------------------------------------

rscpReturnCode_t rscpmi__memory_init(uint32_t length, uint32_t cache07, uint16_t highestCode, const char *kind,
                                     uint32_t errorMask) {
    char p3[kParamText];
    // The regions lie inside the block, the T2 region behind the header: a
    // cache07 of the whole length would put it before the area.
    if (cache07 >= length || length > h_ccc_area_size) {
        sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&%ld&", static_cast<long>(length), static_cast<long>(cache07));
        return CacheSizeTooSmall(11, p3);
    }
    // A fresh area of the default hook is zero but for the attach address
    // already recorded in the header.
    std::memset(rscpmp, 0, h_area_zeroed ? sizeof(rscpCCC_t) : length);
    // The knowledge about zero bytes is used once: from here on the area gets contents, and a
    // second formatting has to fill it completely.
    h_ccc_free_areas_pristine = h_area_zeroed;
    h_area_zeroed = false;
    rscpCCC_t &area = *rscpmp;
    area.ccc_id = RSCP_CCC_ID;
    area.ProtectStatus = h_rscp_protect_mem;
    strfcpy(area.eyecatcher, kEyecatcher, sizeof area.eyecatcher);
    strfcpy(area.kind_of_memory, kind, RSCP_KIND_OF_MEMORY);
    // The version climbs in three steps, so an area whose formatting broke off is never taken for
    // a complete one.
    area.version = RSCP_VERSION_HALF;
    rscpHook_rslgtstamp(area.createdate);
    rscpHook_rslgtstamp(area.lastreorgdate);
    area.created_by = {static_cast<int32_t>(getpid()), static_cast<int32_t>(getppid())};
    area.noof_reorgs = 0;
    // A new area normally counts as reorganised, so rscpi__init does not call rscpnr__need_reorg
    // for it.
    area.reorg_done = h_ccc_state != RSCP_STATE_REINITIALIZE;
    // Entered again because the clearing above removed the address noted at allocation.
    area.attach[0] = rscpmp;
    area.max_intern_code = highestCode;
    area.max_intern_uchar = RSCP_MAX_INTERN_UCHAR;
    const char *mbcInSbcs = rscpHook_qorgparam("rscp/mbc_in_sbcs");
    // The setting goes both into the area and into this process's own variable.
    area.mbc_in_sbcs = h_expect_dbc = mbcInSbcs != nullptr && mbcInSbcs[0] == '1';
    long mbcCopy = 2;
    DecimalParam("rscp/mbc_copy", &mbcCopy);
    area.mbc_copy = static_cast<int32_t>(mbcCopy);
    std::memset(area.def_country, ' ', sizeof area.def_country);
    std::memset(area.db_cp, ' ', sizeof area.db_cp);
    std::memset(area.legacy_code_page, ' ', sizeof area.legacy_code_page);
    area.length = length;
    area.cache07 = cache07;
    // T2 tables start at the front of the cache07 part and T7 data is stored from its end
    // downwards, with the free room between end_t2 and first_t7. With a length of 6000000 and a
    // cache07 of 600000 the T2 region begins, empty, at 5400000.
    area.first_t2 = area.end_t2 = length - cache07;
    area.first_t7 = area.end_t7 = length;
    area.overflow = area.frag_t3 = area.free_t3 = 0;
    rscpIPrefaultReset();

    // The bounds above must be set first, because the stores called by the readers write into this
    // area.
    if (rscpReturnCode_t rc = ReadTables(errorMask); rc != 0)
        return rc;
    area.version = RSCP_VERSION_THREE_QUARTER;
    // The T1 region starts behind the TCP01 map on a whole table; checked
    // after rounding, so that the first table cannot reach the T2 region.
    const uint32_t first = RoundUp(area.tcp01_map_pos + 3u * area.tcp01_mappings + 3u, RSCP_T1_SIZE);
    // The map takes three bytes for each mapping and three more, so 1000 mappings need 3003 bytes
    // before the rounding.
    if (first > area.end_t2) {
        sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&?&", static_cast<long>(length));
        return CacheSizeTooSmall(17, p3);
    }
    area.first_t1 = area.end_t1 = first;
    area.version = RSCP_VERSION_COMPLETE;
    // The area and the process move on together, to one above the last version seen.
    area.reorg_version = h_last_reorg_version_seen = h_last_reorg_version_seen + 1;
    return 0;
}

void check_once_per_shm_reinit() {
    long errors = 0;
    long warnings = 0;
    // Errors and warnings go through the same wrapper, each with its own trace function as
    // context.
    rscpqc_quality_check(rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(rscptf1__trace_function),
                         rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(rscptf2__trace_function), 0, &errors,
                         &warnings);
    if (errors != 0)
        rscpITracef(1, "rscpmc:reinit: %9ld errors and %9ld warnings", errors, warnings);
    else if (warnings != 0)
        rscpITracef(2, "rscpmc:reinit: %9ld warnings", warnings);
}

// --- the area --------------------------------------------------------------

uint32_t rscps_status(void **area, QOR_UC *kind, int32_t fieldLength, uint32_t *length) {
    // Each of the three outputs may be null and is then skipped. Without an area they become null,
    // 0 and "no memory", and the state is returned in any case.
    const bool present = rscpmp != nullptr;
    if (area != nullptr)
        *area = rscpmp;
    if (length != nullptr)
        *length = present ? rscpmp->length : 0;
    if (kind != nullptr && fieldLength > 0) {
        if (present)
            strffcpy(kind, fieldLength, rscpmp->kind_of_memory, RSCP_KIND_OF_MEMORY);
        else
            strfcpy(kind, "no memory", fieldLength);
    }
    return h_ccc_state;
}

rscpCCC_t *rscpmpGet() { return rscpmp; }

void rscpmd_memory_destroy(int32_t position, int32_t count, int32_t byte) {
    // The sign is tested before the cast, as a negative position would turn into a huge one.
    if (rscpmp == nullptr || position < 0 || count <= 0 || static_cast<uint32_t>(position) >= rscpmp->length)
        return;
    // The count is cut at the end of the area: 50 bytes at position 990 of 1000 overwrite 10.
    const uint32_t room = rscpmp->length - static_cast<uint32_t>(position);
    const uint32_t n = static_cast<uint32_t>(count) < room ? static_cast<uint32_t>(count) : room;
    // The range may touch free room, which can then no longer be taken for zero.
    h_ccc_free_areas_pristine = false;
    std::memset(rscpAreaAt(rscpmp, static_cast<uint32_t>(position)), byte, n);
}

// Compares four raw bytes, as the code page field is not a terminated string; "0100" sorts before
// "1100".
int rscpcl__cmp_lookup(const void *a, const void *b) {
    return std::memcmp(static_cast<const rscpCPInfo *>(a)->codePage, static_cast<const rscpCPInfo *>(b)->codePage, 4);
}

// Takes room from the top of the T7 region downwards and aligns it to 8 bytes: with first_t7 at
// 1000, ten bytes go to 984. The caller may ask for the offset, the address, both or neither; on
// failure they become 0 and null.
rscpReturnCode_t rscpsc7__store_in_cache_7(const void *bytes, int32_t length, uint32_t *position, void **address) {
    rscpCCC_t &area = *rscpmp;
    // Unsigned arithmetic would wrap for a negative length or one beyond
    // the free room, and the copy would land outside the region.
    const bool fits = length >= 0 && static_cast<uint32_t>(length) <= area.first_t7 - area.end_t2;
    const uint32_t p = fits ? (area.first_t7 - static_cast<uint32_t>(length)) & ~7u : 0;
    // Tested again after the alignment, which can cross the border: with end_t2 at 988 and
    // first_t7 at 1000, twelve bytes would fit exactly but be moved down to 984.
    if (!fits || p < area.end_t2) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "cache07&%ld&?&", static_cast<long>(area.end_t7 - area.end_t2));
        if (position != nullptr)
            *position = 0;
        if (address != nullptr)
            *address = nullptr;
        return rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 92, __LINE__, "QORPARAM(rsts/ccc/cache07) small", "F1A", p3);
    }
    area.first_t7 = p;
    // A length of 0 copies nothing, so bytes may be null then, yet it still gets a position.
    if (length > 0)
        std::memcpy(rscpAreaAt(rscpmp, p), bytes, static_cast<std::size_t>(length));
    if (position != nullptr)
        *position = p;
    if (address != nullptr)
        *address = rscpAreaAt(rscpmp, p);
    return 0;
}
