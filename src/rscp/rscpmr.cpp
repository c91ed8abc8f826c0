// rscpmr.cpp - reorganising the cache area in place, reconnecting after an
// I/O error, invalidating its tables, the lock wrappers around the host's
// hooks and the statistics merged into the header.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "rscp/rscpccc.h"
#include "rscp/rscpcs.h"
#include "rscp/rscpdb.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "rscp/rscpld.h"
#include "rscp/rscpstrf.h"
#include "rscp/rscptrace.h"
#include "text/rfbfmt.h"

// Rebuilds the shared conversion cache where it lies, carrying what is still of use from the old
// header into the new one. Invalidation only clears reorg_done and raises reorg_version; the work
// is done later by the next process that compares versions in rscpcwr__check_and_wait_for_reorg or
// reconnects, and both reach rscpnr__need_reorg. That function decides under the semaphore whether
// a rebuild is due, and the outcome moves h_ccc_state between initialized, reinitialize and not
// good. Locks are taken semaphore first, write permission second. Statistics gather per thread and
// are added to the shared header once write permission has been obtained.
uint64_t h_table_reads[RSCP_TABLE_KINDS] = {};
uint64_t h_table_new_reads[RSCP_TABLE_KINDS] = {};
// The data dictionary version this process has initialised for. It trails the header's
// dd_reorg_version until rscpnr__need_reorg has run the database initialisation successfully.
uint32_t h_rscp_dd_reorg_version = 0;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpmr.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
// Bounds for KeepSizes. The lengths and kMinCache07 are inclusive, while the two kLow values are
// exclusive: a highest code of exactly 2441 does not count as known.
constexpr uint32_t kMinLength = 170000;
constexpr uint32_t kMaxLength = 16776192;
constexpr uint32_t kMinCache07 = 200;
constexpr uint32_t kLowQorCode = 2441;
constexpr uint32_t kLowUchar = 1199999;
// A stored version or reorganisation count from here upward is not believed when
// FormatWithNewSizes picks the next version.
constexpr uint32_t kVersionLimit = 1000000;

// Invalidate flushes these in this order. The last position matters there: a rollback from an
// earlier table is followed by more database calls, one from the last table is not.
const char *const kTables[] = {"TCP00", "TCP00A", "TCP01",     "TCP09",  "TCP0C",   "TCP0D",   "TCPDB",
                               "TCP0F", "TCP0I",  "TCPSBUILD", "TCPSEG", "TCPSPTL", "TCPSPTS", "TCPSRULE"};

// Counters wait in the thread's data until write permission is held, so h_rscp_thr_data_ptr must
// be set before anything is counted.
rscpPendingStats_t &Pending() { return h_rscp_thr_data_ptr->pending; }

char Letter(bool flag) { return flag ? 'T' : 'f'; }

rscpProcessPair_t ThisProcess() { return {static_cast<int32_t>(getpid()), static_cast<int32_t>(getppid())}; }

// Called where a rollback code is about to be passed over, either by further database work or by a
// later result that replaces it.
void FatalRollback() {
    rscpIReport(kIdent, RSCPEROLLBACK, 0, -__LINE__, __LINE__, "Tryed to ignore a rollback", "F26");
}

void SetReason(rscpCCC_t &area, const QOR_UC *reason, uint32_t length, const char *fallback) {
    // Only the pointer decides: a reason of length 0 is still taken in preference to the fallback.
    // The length is cut to the size of the header field.
    if (reason != nullptr)
        strffcpy(area.reorg_reason, RSCP_REASON, reason, static_cast<int>(std::min<uint32_t>(length, RSCP_REASON)));
    else
        strfcpy(area.reorg_reason, fallback, RSCP_REASON);
}

// Both arrays share N, so counters of different sizes do not compile. Adding instead of assigning
// keeps whatever the new header has counted already.
template <typename T, std::size_t N> void AddCounters(T (&to)[N], const T (&from)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        to[i] += from[i];
}

// The memory kind of the old header as a terminated text.
void KindText(const rscpCCC_t &old, char (&kind)[RSCP_KIND_OF_MEMORY + 1]) {
    strzcpy(kind, old.kind_of_memory, RSCP_KIND_OF_MEMORY);
}

// The area's sizes may be kept when the old header is sound: sizes in
// range, the highest codes known, the eyecatcher in place and the header
// complete.  Never beyond the allocated block.
bool KeepSizes(const rscpCCC_t &old, uint32_t c7) {
    // Both the block and the share c7 are checked, because the old header may be damaged. With a
    // length of 1000000, c7 must lie in 200..500000; a share of 500001 leads to FormatWithNewSizes
    // instead.
    const uint32_t length = old.length;
    return length >= kMinLength && length <= kMaxLength && length <= h_ccc_area_size && c7 >= kMinCache07 &&
           c7 <= length / 2 && old.max_intern_code > kLowQorCode && old.max_intern_uchar > kLowUchar &&
           std::memcmp(old.eyecatcher, ">>RSCPCCC<<", 11) == 0 && old.version != RSCP_VERSION_HALF &&
           old.version != RSCP_VERSION_THREE_QUARTER;
}

// Formats with the old sizes and then restores the header's identity, settings and counters. The
// old header must be the copy made by Rebuild, since the format call works on the area itself.
rscpReturnCode_t FormatKeepingSizes(const rscpCCC_t &old, uint32_t c7, uint32_t errorMask) {
    char kind[RSCP_KIND_OF_MEMORY + 1];
    KindText(old, kind);
    const rscpReturnCode_t rc =
        rscpmi__memory_init(old.length, c7, static_cast<uint16_t>(old.max_intern_code), kind, errorMask);
    // An I/O error does not stop the restoring of the header: Rebuild then puts the area into the
    // reinitialize state and a later attempt needs these values. Other errors leave at once.
    if (rc != 0 && rc != RSCPEIO)
        return rc;
    rscpCCC_t &area = *rscpmp;
    area.ccc_id = old.ccc_id;
    std::memcpy(area.createdate, old.createdate, RSCP_STAMP);
    area.created_by = old.created_by;
    area.reorganized_by = old.reorganized_by;
    area.invalidated_by = old.invalidated_by;
    // The version is carried over without raising it, because Invalidate and
    // rscpict4__invalidate_convert_tables raised it when they cleared reorg_done. Raising it again
    // would make every remembered version differ once more.
    area.reorg_version = h_last_reorg_version_seen = old.reorg_version;
    area.noof_reorgs = old.noof_reorgs;
    area.attaches = old.attaches;
    area.lookups = old.lookups;
    area.create_object = old.create_object;
    area.conv_bytes_in = old.conv_bytes_in;
    area.conv_bytes_out = old.conv_bytes_out;
    area.fill_space_out = old.fill_space_out;
    area.fill_bytes_out = old.fill_bytes_out;
    area.trunc_bytes_in = old.trunc_bytes_in;
    // The format call received the highest code cast to 16 bits; the header gets back the old
    // values themselves.
    area.max_intern_code = old.max_intern_code;
    area.max_intern_uchar = old.max_intern_uchar;
    area.mbc_in_sbcs = old.mbc_in_sbcs;
    area.mbc_copy = old.mbc_copy;
    area.mdmp_cp_trace = old.mdmp_cp_trace;
    area.conversion_trace = old.conversion_trace;
    // Object numbers continue after a rebuild. Starting again from a fresh header would hand out
    // numbers that are already in use.
    area.ICUObjID = old.ICUObjID;
    AddCounters(area.clone, old.clone);
    AddCounters(area.table_reads, old.table_reads);
    return rc;
}

// Used when the old header is not sound enough to keep its sizes. They are determined anew, and of
// the old header only values that pass a plausibility test, counters and trace settings are taken
// over.
rscpReturnCode_t FormatWithNewSizes(const rscpCCC_t &old, uint32_t errorMask) {
    uint32_t length = 0;
    uint32_t c7 = 0;
    rscpReturnCode_t rc = find_cachesizes(&length, &c7);
    if (rc != 0)
        return rc;
    // The block stays where it is: a larger size than it has is not taken.
    length = std::min(length, h_ccc_area_size);
    uint32_t highest = 0;
    find_qorcode_max(&highest);
    // The next version must exceed what processes may remember, even if the old header is damaged.
    // Example: an old version of 0 becomes 1, a reorganisation count of 5 lifts it to 5, and a
    // version of 7 seen by this process gives max(5, 7) + 1 = 8.
    uint32_t v = old.reorg_version;
    if (v <= 1 || v >= kVersionLimit)
        v = 1;
    if (v < old.noof_reorgs && old.noof_reorgs < kVersionLimit)
        v = old.noof_reorgs;
    // Read before the format call so that the comparison below uses the version seen up to now,
    // whatever formatting does to the variable.
    const uint32_t seenBefore = h_last_reorg_version_seen;
    char kind[RSCP_KIND_OF_MEMORY + 1];
    KindText(old, kind);
    rc = rscpmi__memory_init(length, c7, static_cast<uint16_t>(highest), kind, errorMask);
    if (rc != 0 && rc != RSCPEIO)
        return rc;
    rscpCCC_t &area = *rscpmp;
    area.reorg_version = std::max(v, seenBefore) + 1;
    area.reorganized_by = ThisProcess();
    area.noof_reorgs = old.noof_reorgs;
    // The old maxima can only raise the new ones, and only if they lie above the lower limits; a
    // smaller or implausible old value leaves the newly found one in place.
    if (old.max_intern_code > kLowQorCode && old.max_intern_code > area.max_intern_code)
        area.max_intern_code = old.max_intern_code;
    if (old.max_intern_uchar > kLowUchar && old.max_intern_uchar > area.max_intern_uchar)
        area.max_intern_uchar = old.max_intern_uchar;
    AddCounters(area.table_reads, old.table_reads);
    area.mdmp_cp_trace = old.mdmp_cp_trace;
    area.conversion_trace = old.conversion_trace;
    area.ICUObjID = old.ICUObjID;
    h_last_reorg_version_seen = area.reorg_version;
    rscpILogCacheSize("E10", area.length, nullptr, nullptr);
    rscpITracef(2, "CCC cache with %ld bytes reorganized.", static_cast<long>(area.length));
    return rc;
}

// Formats the area anew (steps 6 to 11 of the reorganisation).
rscpReturnCode_t Rebuild(uint32_t errorMask) {
    // The header is copied out because formatting overwrites it in place. The buffer is aligned
    // since it is read as an rscpCCC_t, and being static it is shared by all calls in the process.
    alignas(rscpCCC_t) static unsigned char copy[RSCP_HEADER_COPY];
    // A block smaller than the copy buffer limits the read, so nothing behind the block is
    // touched.
    std::memcpy(copy, rscpmp, std::min<std::size_t>(sizeof copy, h_ccc_area_size));
    const rscpCCC_t &old = *reinterpret_cast<const rscpCCC_t *>(copy);
    const char *dump = rscpHook_qorgparam("rscp/ccc/dump");
    // Any value that does not begin with 0 asks for the dump, which has to come before the format
    // while the old state can still be shown.
    if (dump != nullptr && dump[0] != '0') {
        std::fputs("rscpmc:rscpnr__need_reorg()\n      : Last state before reorganizing:\n", stderr);
        rscpcs_cache_status(RSCP_STATUS_ALL, write_stderr, nullptr);
    }
    rscpILogCacheSize("E14", old.length, old.reorg_reason, nullptr);
    rscpITracef(2, "CCC cache with %ld bytes reorganizing because of %.*s.", static_cast<long>(old.length), RSCP_REASON,
                old.reorg_reason);
    rscpHook_WaitBefClearCCCC(2);

    // A share of zero, or of half the area or more, is replaced by the space behind end_t2. With
    // length 1000000, end_t2 900000 and a stored share of 600000, c7 becomes 100000. KeepSizes
    // still checks the result.
    uint32_t c7 = old.cache07;
    if (c7 == 0 || c7 >= old.length - old.length / 2)
        c7 = old.length - old.end_t2;
    const rscpReturnCode_t rc =
        KeepSizes(old, c7) ? FormatKeepingSizes(old, c7, errorMask) : FormatWithNewSizes(old, errorMask);
    rscpCCC_t &area = *rscpmp;
    if (rc == 0) {
        // Set only after formatting succeeded, as this flag is what makes rscpnr__need_reorg skip
        // the rebuild for those who come later.
        area.reorg_done = 1;
        area.reorganized_by = ThisProcess();
        ++area.noof_reorgs;
        if (h_ccc_state == RSCP_STATE_REINITIALIZE) {
            rscpITracef(1, "Code page converter switched back to initialized state. CCC.reorg_done=%c.",
                        Letter(area.reorg_done));
            rscpIBackToInitialized("135");
        }
        rscpss__set_h_ccc_state(RSCP_STATE_INITIALIZED);
        return 0;
    }
    // Errors other than I/O are not expected to pass by waiting, so the state becomes not good and
    // rscpr__reconnect will refuse it. An I/O error leads to the reinitialize state, from which
    // reconnecting is possible.
    if (rc != RSCPEIO) {
        rscpss__set_h_ccc_state(RSCP_STATE_NOT_GOOD);
        return rc;
    }
    // A repeated I/O error changes no state and is passed on without a second report.
    if (h_ccc_state == RSCP_STATE_REINITIALIZE) {
        rscpITracef(2, "I/O error again. Code page converter stays in reinitialize state. CCC.reorg_done=%c.",
                    Letter(area.reorg_done));
        return rc;
    }
    const bool wasDone = area.reorg_done != 0;
    rscpss__set_h_ccc_state(RSCP_STATE_REINITIALIZE);
    // Cleared so that the reconnection finds a rebuild due once the data can be read again.
    area.reorg_done = 0;
    rscpITracef(1, "Code page converter switched to reinitialize state. CCC.reorg_done:%c->f.", Letter(wasDone));
    return rscpIReport(kIdent, RSCPEIO, errorMask, 137, __LINE__, "converter switched to reinitialize state", "CQD");
}

void DescribeSemaphores(const char *why) {
    int count = 0;
    rscpHook_DescrSemaphore(why, 0, rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(rscptf1__trace_function),
                            3, &count);
}

// Marks the area for a reorganisation after flushing the host's buffers.
rscpReturnCode_t Invalidate(const QOR_UC *reason, uint32_t reasonLength, const char *fallback, int illegalLocation) {
    rscpdcs_dump_cache_status();
    // Without an area, or before the first initialisation, there is nothing to mark, and that
    // counts as success.
    if (h_ccc_state == RSCP_STATE_FRESH || rscpmp == nullptr)
        return 0;
    if (h_ccc_state != RSCP_STATE_INITIALIZED && h_ccc_state != RSCP_STATE_WRONG_VERSION &&
        h_ccc_state != RSCP_STATE_REINITIALIZE) {
        char p3[16];
        sprintf_sRFB(p3, sizeof p3, "%d&", static_cast<int>(h_ccc_state));
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, illegalLocation, __LINE__, "CCC in illegal state", "F44", p3);
    }
    rscpReturnCode_t rc = 0;
    // A failing flush does not end the loop, and the area is marked in any case. The last non-zero
    // code is the one returned, so an early failure can be replaced by a later one.
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
        const rscpReturnCode_t flushed = rscpf1t__flush_one_table(kTables[i], kAllMask);
        if (flushed != 0)
            rc = flushed;
        if (flushed == RSCPEROLLBACK && i + 1 < std::size(kTables))
            FatalRollback();
    }
    rscpCCC_t &area = *rscpmp;
    area.reorg_done = 0;
    // The raised version is what other processes notice in rscpcwr__check_and_wait_for_reorg. This
    // process records it as seen, which rscpr__reconnect uses to detect an area that has fallen
    // behind.
    h_last_reorg_version_seen = ++area.reorg_version;
    area.invalidated_by = ThisProcess();
    SetReason(area, reason, reasonLength, fallback);
    return rc;
}

// Releases what the reconnection took and answers the release's result.
int ReleaseAfterReconnect(bool permission) {
    // Given back in the reverse order of taking. If both releases fail, the semaphore's code is
    // the one answered.
    const int released = permission ? rscpHook_RelWritePermission(120, 0) : 0;
    const int semaphore = rscpHook_RelSemaphore(59, 0);
    return semaphore != 0 ? semaphore : released;
}

} // namespace

// The trace decision is kept in a local so that the closing hook runs exactly when the opening one
// did, with the same context buffer, even if tracing is switched during the reorganisation.
rscpReturnCode_t rscpINeedReorgFramed(uint32_t mode, uint32_t errorMask) {
    char context[64];
    const bool traced = rscpICallTraceOn();
    if (traced)
        rscpHook_rstrwefb__("rscpmreorg", context);
    const rscpReturnCode_t rc = rscpnr__need_reorg(mode, errorMask);
    if (traced)
        rscpHook_rstrwlfb__(context);
    return rc;
}

// --- reorganisation --------------------------------------------------------

rscpReturnCode_t rscpnr__need_reorg(uint32_t mode, uint32_t errorMask) {
    // The mode tells which locks the caller holds: 1 the semaphore, 2 the semaphore and the write
    // permission, any other value neither. What is missing is taken here and given back here.
    if (rscpmp == nullptr)
        return rscpIReport(kIdent, RSCPENOCONV, errorMask, 147, __LINE__, "CCC not proper initialized", "F34");
    const bool ownSemaphore = mode != 1 && mode != 2;
    if (ownSemaphore) {
        if (const int rc = rscpHook_GetSemaphore(130, 0); rc != 0)
            return static_cast<rscpReturnCode_t>(rc);
    }
    rscpuaa__update_attach_address(ownSemaphore ? 1 : static_cast<int>(mode), 0, nullptr);
    rscpsv__set_verbose(rscpmp->verbose);
    rscpReturnCode_t result = 0;
    bool ownPermission = false;
    bool rebuilt = false;
    // Tested with the semaphore held. A process that waited while another one rebuilt the area
    // finds the flag set and does no second rebuild.
    if (!rscpmp->reorg_done) {
        // Asked before anything is erased: while the data cannot be read, the old area stays as it
        // is and the caller gets an I/O error.
        if (rscplp__load_possible() != 0) {
            rscpITracef(1,
                        "CCC cache with %ld bytes needs reorganization because of %.*s, but data access seems to be "
                        "missing.",
                        static_cast<long>(rscpmp->length), RSCP_REASON, rscpmp->reorg_reason);
            rscpeas__append_source();
            result = rscpIReport(kIdent, RSCPEIO, errorMask, 150, __LINE__, "Could not load data into CCC", "F34");
            if (ownSemaphore)
                rscpHook_RelSemaphore(146, 0);
            return result;
        }
        if (mode != 2) {
            if (const int rc = rscpHook_GetWritePermission(121, 0); rc != 0) {
                if (ownSemaphore)
                    rscpHook_RelSemaphore(119, 0);
                return static_cast<rscpReturnCode_t>(rc);
            }
            ownPermission = true;
            rscp1agwp__once_after_i_got_write_permission();
        }
        result = Rebuild(errorMask);
        rebuilt = true;
    }
    rscpCCC_t &area = *rscpmp;
    // The header's version is shared but the initialisation is per process, so each process
    // catches up once. On failure the local version stays behind and the next call tries again.
    if (area.dd_reorg_version > h_rscp_dd_reorg_version) {
        const rscpReturnCode_t dd = rscpgdi__general_db_init(errorMask);
        if (dd == 0) {
            h_rscp_dd_reorg_version = area.dd_reorg_version;
            area.dd_reorg_done = 1;
        }
        // The check looks at the rebuild's result, not at dd: the database was used again after
        // that rollback, and a failing dd would now replace the code.
        if (result == RSCPEROLLBACK)
            FatalRollback();
        if (dd != 0)
            result = dd;
    }
    if (ownSemaphore) {
        // A failing release outranks the result so far, which is why a rollback is reported before
        // it can be overwritten.
        const int released = ownPermission ? rscpReleaseWritePermissionAndSema(53) : rscpHook_RelSemaphore(53, 0);
        if (result == RSCPEROLLBACK)
            FatalRollback();
        if (released != 0)
            result = static_cast<rscpReturnCode_t>(released);
    } else if (mode == 1 && ownPermission) {
        rscpHook_RelWritePermission(53, 0);
    }
    // Runs after the locks taken here are given back, and also when the rebuild failed.
    if (rebuilt)
        check_once_per_shm_reinit();
    rscpIActivateNormalization(rscpmp->normalize_input);
    return result;
}

// Cheap test for callers that keep their own version. With 7 remembered and 7 in the header no
// lock is taken; with 8 in the header rscpnr__need_reorg runs, which rebuilds only if no other
// process has done so.
rscpReturnCode_t rscpcwr__check_and_wait_for_reorg(rscpCCC_t **area, uint32_t *rememberedVersion) {
    if (*area == nullptr)
        *area = rscpmp;
    if (*area == nullptr)
        return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 147, __LINE__, "CCC not proper initialized", "F34");
    if (*rememberedVersion == (*area)->reorg_version)
        return 0;
    // Counts nested reorganisations, so it must be lowered again on failure as well. A failure
    // also leaves the remembered version alone, and the next call tries again.
    ++h_ccc_during_reorg;
    const rscpReturnCode_t rc = rscpINeedReorgFramed(0, kAllMask);
    --h_ccc_during_reorg;
    if (rc == 0 && rscpmp != nullptr) {
        *area = rscpmp;
        *rememberedVersion = rscpmp->reorg_version;
    }
    return rc;
}

// Leads from the reinitialize state back to initialized. An initialized converter is a success
// without any work; every other state is refused.
rscpReturnCode_t rscpr__reconnect(uint32_t errorMask) {
    if (h_ccc_state == RSCP_STATE_INITIALIZED)
        return 0;
    if (h_ccc_state != RSCP_STATE_REINITIALIZE || rscpmp == nullptr)
        return rscpIReport(kIdent, RSCPENOCONV, errorMask, 147, __LINE__, "CCC not proper initialized", "F34");
    rscpCCC_t &area = *rscpmp;
    if (rscplp__load_possible() != 0) {
        rscpITracef(1, "Data still not accessible. So I do not try to reconnect at %p in state: %d .",
                    static_cast<void *>(rscpmp), static_cast<int>(h_ccc_state));
        rscpeas__append_source();
        return rscpIReport(kIdent, RSCPEIO, errorMask, 148, __LINE__, "Could not load data into CCC", "F34");
    }
    rscpITracef(1, "Try CCC reconnect at %p in state: %d . (CCC not in reach.)", static_cast<void *>(rscpmp),
                static_cast<int>(h_ccc_state));
    if (const int rc = rscpHook_GetSemaphore(26, 0); rc != 0)
        return static_cast<rscpReturnCode_t>(rc);
    bool permission = false;
    // The area's version is behind what this process has seen, or equal although the area was
    // destroyed. It is moved past the last seen one, for instance from 4 to 8 when 7 was seen, so
    // that remembered versions differ. Writing the header needs the write permission.
    if (area.reorg_version < h_last_reorg_version_seen ||
        (area.reorg_version == h_last_reorg_version_seen && h_CCCC_destroyed)) {
        if (const int rc = rscpHook_GetWritePermission(138, 1); rc != 0) {
            rscpHook_RelWritePermission(120, 0);
            rscpHook_RelSemaphore(59, 0);
            return static_cast<rscpReturnCode_t>(rc);
        }
        permission = true;
        area.reorg_version = h_last_reorg_version_seen + 1;
    }
    rscpITracef(1, "In reinitialize state reuse shared memory at %p. CCC.reorg_done=%c.", static_cast<void *>(rscpmp),
                Letter(area.reorg_done));
    if (area.reorg_done) {
        // No reorganisation since state 5 began: the data are still out of
        // reach (or the area was never good).
        const char *entered = h_ccc_state_history[0].stamp;
        const int order = std::memcmp(entered, area.lastreorgdate, RSCP_STAMP);
        // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 for the
        // trace.
        const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
        rscpITracef(1, "rscpr__reconnect: %14.14s <-> %14.14s\n", "h_ccc_state", "CCC.lastreorgdate");
        rscpITracef(1, "rscpr__reconnect: %14.14s <-> %14.14s  => %d\n", entered, area.lastreorgdate, sign);
        // Equal stamps count as offline too. Only a reorganisation stamped later than the entry
        // into the state shows that the area was rebuilt in the meantime.
        if (sign >= 0) {
            rscpITracef(1, "rscpr__reconnect: database seems to be still offline and/or CCC not good.\n");
            const rscpReturnCode_t rc =
                rscpIReport(kIdent, RSCPENOCONV, errorMask, 112, __LINE__, "DB offline and/or CCC not good", "F34");
            ReleaseAfterReconnect(permission);
            return rc;
        }
        // The mode passes on what is already held: 2 with the write permission, 1 with the
        // semaphore alone. A wrong mode would request a lock twice or write without one.
        rscpITracef(1, "rscpr__reconnect: I may work again.\n");
    } else if (const rscpReturnCode_t rc = rscpINeedReorgFramed(permission ? 2 : 1, errorMask); rc != 0) {
        ReleaseAfterReconnect(permission);
        return rc;
    }
    if (rscpmp->version != RSCP_VERSION_COMPLETE)
        return rscpIWrongVersion(errorMask, 149);
    rscpITracef(1, "Code page converter switched back to initialized state. CCC.reorg_done=%c.",
                Letter(rscpmp->reorg_done));
    rscpIBackToInitialized("132");
    rscpss__set_h_ccc_state(RSCP_STATE_INITIALIZED);
    // The state is initialized by now, so a non-zero answer here reports only trouble with the
    // locks, not a failed reconnection.
    const int released = ReleaseAfterReconnect(permission);
    h_CCCC_destroyed = 0;
    rscpIActivateNormalization(rscpmp->normalize_input);
    return static_cast<rscpReturnCode_t>(released);
}

// --- invalidation ----------------------------------------------------------

rscpReturnCode_t rscpict3__invalidate_convert_tables(const void *, const void *, const QOR_UC *reason,
                                                     uint32_t reasonLength, uint32_t /*errorMask*/) {
    return Invalidate(reason, reasonLength, "rscpict3_invalidate_convert_tables", 40);
}

rscpReturnCode_t rscpict3_invalidate_convert_tables(const void *a, const void *b, const QOR_UC *reason,
                                                    uint32_t reasonLength, uint32_t errorMask) {
    // The inner function takes no lock of its own; this entry point puts the write permission
    // around it.
    rscpHook_GetWritePermission(95, 1);
    const rscpReturnCode_t rc = rscpict3__invalidate_convert_tables(a, b, reason, reasonLength, errorMask);
    rscpHook_RelWritePermission(96, 1);
    return rc;
}

rscpReturnCode_t rscpict4__invalidate_convert_tables(const QOR_UC *table, uint32_t tableLength, const void *,
                                                     const void *, const QOR_UC *reason, uint32_t reasonLength,
                                                     uint32_t /*errorMask*/) {
    static const char kDefault[] = "rscpict4_invalidate_convert_tables";
    // Only the first two characters are compared, so any name beginning with DD matches, while a
    // null pointer or a length of 1 does not.
    const bool dataDictionary = table != nullptr && tableLength >= 2 && table[0] == 'D' && table[1] == 'D';
    if (!dataDictionary || rscpmp == nullptr)
        return Invalidate(reason, reasonLength, kDefault, 90);
    rscpCCC_t &area = *rscpmp;
    // Both versions are raised: the first makes each process initialise its database access again,
    // the second brings it into rscpnr__need_reorg at all. The buffered tables are not flushed on
    // this path.
    ++area.dd_reorg_version;
    ++area.reorg_version;
    area.dd_reorg_done = 0;
    area.reorg_done = 0;
    area.invalidated_by = ThisProcess();
    SetReason(area, reason, reasonLength, kDefault);
    return 0;
}

rscpReturnCode_t rscpict4_invalidate_convert_tables(const QOR_UC *table, uint32_t tableLength, const void *a,
                                                    const void *b, const QOR_UC *reason, uint32_t reasonLength,
                                                    uint32_t errorMask) {
    rscpHook_GetWritePermission(97, 1);
    const rscpReturnCode_t rc =
        rscpict4__invalidate_convert_tables(table, tableLength, a, b, reason, reasonLength, errorMask);
    rscpHook_RelWritePermission(98, 1);
    return rc;
}

// --- locks -----------------------------------------------------------------

int rscpqs__request_sema(int location) { return rscpHook_GetSemaphore(location, 0); }

int rscprs__release_sema(int location) {
    const int rc = rscpHook_RelSemaphore(location, 0);
    // The semaphores are described only after a failure, while the failing code is kept for the
    // caller.
    if (rc != 0)
        DescribeSemaphores("after failing rscprs__release_sema");
    return rc;
}

int rscpRequestSemaAndWritePermission(int location) {
    if (const int rc = rscpHook_GetSemaphore(location, 0); rc != 0)
        return rc;
    // The caller ends up with both locks or with neither: if the permission is refused, the
    // semaphore goes back before the code is returned.
    if (const int rc = rscpHook_GetWritePermission(location, 0); rc != 0) {
        rscpHook_RelSemaphore(location, 0);
        return rc;
    }
    rscp1agwp__once_after_i_got_write_permission();
    return 0;
}

int rscpReleaseWritePermissionAndSema(int location) {
    // Both releases are attempted even if the first fails, so one error does not leave the other
    // lock held. The semaphore's code takes precedence.
    const int permission = rscpHook_RelWritePermission(location, 0);
    const int semaphore = rscpHook_RelSemaphore(location, 0);
    if (semaphore != 0) {
        DescribeSemaphores("after failing rscpReleaseWritePermissionAndSema");
        return semaphore;
    }
    return permission;
}

// Call with write permission held, since the shared header's counters are read, added to and
// written back. In other states the pending counts simply stay for a later call.
void rscp1agwp__once_after_i_got_write_permission() {
    if (h_ccc_state != RSCP_STATE_INITIALIZED || rscpmp == nullptr)
        return;
    rscpCCC_t &area = *rscpmp;
    rscpPendingStats_t &p = Pending();
    area.conv_bytes_in += p.convBytesIn;
    area.conv_bytes_out += p.convBytesOut;
    area.lookups += p.lookups;
    area.create_object += p.createObject;
    // Cleared right after adding, so that the next call does not add the same amounts again.
    p.convBytesIn = p.convBytesOut = 0;
    p.lookups = p.createObject = 0;
    for (int i = 0; i < RSCP_CLONE_COUNTERS; ++i) {
        area.clone[i] += p.clone[i];
        p.clone[i] = 0;
    }
    for (int i = 0; i < RSCP_TABLE_KINDS; ++i) {
        area.table_reads[i] += static_cast<uint32_t>(p.tableReads[i]); // the header's counters wrap
        p.tableReads[i] = 0;
    }
}

// Counts for the process and in each of the thread's counter sets, leaving the shared header
// alone. The range check protects the array indexes.
void rscpitrc__incr_table_read_counter(int kind) {
    if (kind < 0 || kind >= RSCP_TABLE_KINDS)
        return;
    ++h_table_reads[kind];
    for (uint64_t(&counters)[RSCP_TABLE_KINDS] : Pending().readCounters)
        ++counters[kind];
}

// Unlike rscpitrc__incr_table_read_counter, this adds to the shared header at once and also keeps
// the separate count of new reads.
void rscpICountTableRead(int kind) {
    if (kind < 0 || kind >= RSCP_TABLE_KINDS)
        return;
    ++h_table_reads[kind];
    ++h_table_new_reads[kind];
    if (rscpmp != nullptr)
        ++rscpmp->table_reads[kind];
}

// Enters the address at which this process sees the area into the header's list, once per address.
// If no slot is free the address is left out silently.
void rscpuaa__update_attach_address(int mode, int permission, int *status) {
    if (rscpmp == nullptr)
        return;
    rscpCCC_t &area = *rscpmp;
    for (void *address : area.attach)
        if (address == rscpmp)
            return;
    for (void *&slot : area.attach) {
        if (slot != nullptr)
            continue;
        bool locked = false;
        // Mode 1 means the semaphore is held, so only the write permission is taken; mode 2 needs
        // nothing more; other modes take both. With permission 0 no lock is requested.
        if (mode == 1 && permission) {
            rscpHook_GetWritePermission(122, 0);
            rscp1agwp__once_after_i_got_write_permission();
            locked = true;
        } else if (mode != 1 && mode != 2 && permission) {
            locked = rscpRequestSemaAndWritePermission(123) == 0;
        }
        slot = rscpmp;
        // Locks taken here are still held on return, and status 2 tells the caller so.
        if (locked && status != nullptr)
            *status = 2;
        return;
    }
}

rscpReturnCode_t rscpGetNewICUObjectID(uint64_t *id) {
    if (rscpmp == nullptr)
        return RSCPEBUSY;
    // The counter is raised under both locks so that two processes cannot draw the same number. It
    // is raised before it is read: a counter of 0 gives 1 as the first number.
    if (const int rc = rscpRequestSemaAndWritePermission(101); rc != 0)
        return static_cast<rscpReturnCode_t>(rc);
    *id = ++rscpmp->ICUObjID;
    return static_cast<rscpReturnCode_t>(rscpReleaseWritePermissionAndSema(102));
}

// The length serves as width and precision, so the text needs no terminator. If a zero byte comes
// earlier, the rest is filled with blanks on the left.
void write_stderr(const QOR_UC *text, int length) { std::fprintf(stderr, "%*.*s\r\n", length, length, text); }
