// rscpqc.cpp - the consistency check of the cache header and the area's
// memory and lock information.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "rscp/rscpccc.h"
#include "rscp/rscphook.h"
#include "text/rfbfmt.h"

namespace {

// Size in bytes of the stack buffer in which Findings::Write and rscpmli_memory_and_lock_info each
// build one line.
constexpr std::size_t kLine = 100;
// CheckSizes turns these limits into bands: below 170000 gives an error and a warning, 170000 to
// 399999 a warning, 400000 to 16777216 nothing, and above that an error.
constexpr uint32_t kMinLength = 170000;
constexpr uint32_t kSmallLength = 400000;
constexpr uint32_t kMaxLength = 16777216;
// The highest count that still passes without a warning: 30 is accepted, 31 is reported.
constexpr uint32_t kStrangeCount = 30;

// The two writers and their counts.
class Findings {
  public:
    // Either writer may be null; its findings are then counted but not written. The two argument
    // pointers are handed back to their writers unchanged.
    Findings(rscpLineWriter_t *errorWriter, void *errorArgument, rscpLineWriter_t *warningWriter, void *warningArgument)
        : errorWriter_(errorWriter), errorArgument_(errorArgument), warningWriter_(warningWriter),
          warningArgument_(warningArgument) {}

    // The arguments go on to a printf-style call, so their types must match the format exactly.
    // That is why callers widen 32-bit values with L() for %ld and cast to unsigned long for %lX.
    template <typename... Args> void Error(const char *format, Args... args) {
        Write(errorWriter_, errorArgument_, format, args...);
        ++errors;
    }
    template <typename... Args> void Warning(const char *format, Args... args) {
        Write(warningWriter_, warningArgument_, format, args...);
        ++warnings;
    }
    // A line that is not counted.
    void ErrorLine(const char *text) { Write(errorWriter_, errorArgument_, "%s", text); }

    // Totals for one run; they grow even when the matching writer is null, so a caller can ask for
    // the numbers alone.
    long errors = 0;
    long warnings = 0;

  private:
    template <typename... Args>
    static void Write(rscpLineWriter_t *writer, void *argument, const char *format, Args... args) {
        if (writer == nullptr)
            return;
        char line[kLine];
        int written;
        // A text without arguments is passed through "%s", so a percent sign in it would be
        // printed and not taken for a conversion.
        if constexpr (sizeof...(Args) == 0) // a fixed text: no format to read
            written = sprintf_sRFB(line, sizeof line, "%s", format);
        else
            written = sprintf_sRFB(line, sizeof line, format, args...);
        // After a negative result the last byte is forced to zero, so the strlen below stops
        // inside the buffer.
        if (written < 0)
            line[sizeof line - 1] = '\0';
        // The line lives on this stack frame, so a writer that wants to keep the text must copy it
        // before it returns.
        writer(line, static_cast<int>(std::strlen(line)), argument);
    }

    rscpLineWriter_t *errorWriter_;
    void *errorArgument_;
    rscpLineWriter_t *warningWriter_;
    void *warningArgument_;
};

long L(uint32_t v) { return static_cast<long>(v); }

// The two intermediate version states are warnings, as is a pending reorganization; a version
// outside the three known values or a malformed stamp is an error.
void CheckVersionAndDates(const rscpCCC_t &area, Findings &f) {
    if (area.version == RSCP_VERSION_HALF)
        f.Warning("CCC version is in half cooked state: %ld", L(area.version));
    else if (area.version == RSCP_VERSION_THREE_QUARTER)
        f.Warning("CCC version is in three-quarter cooked state: %ld", L(area.version));
    else if (area.version != RSCP_VERSION_COMPLETE)
        f.Error("CCC version is bad: %ld = 0x%lX", L(area.version), static_cast<unsigned long>(area.version));
    // The stamp is a fixed-width field, so the precision RSCP_STAMP stops the output there without
    // relying on a terminating zero.
    if (!rscp_rslgtch(area.createdate))
        f.Error("CCC createdate damaged: %*.*s", RSCP_STAMP, RSCP_STAMP, area.createdate);
    if (!rscp_rslgtch(area.lastreorgdate))
        f.Error("CCC lastreorgdate damaged: %*.*s", RSCP_STAMP, RSCP_STAMP, area.lastreorgdate);
    if (area.reorg_version == 0)
        f.Warning("CCC reorg_version too small: %ld", L(area.reorg_version));
    if (area.reorg_done == 0)
        f.Warning("CCC reorg_done: FALSE: Still waiting for re-org.");
    // Read as unsigned so that bytes from 0x80 up do not compare as negative and pass for control
    // characters below.
    const auto *reason = reinterpret_cast<const unsigned char *>(area.reorg_reason);
    // Only the first byte decides: zero is accepted silently, 0x01 to 0x1F is an error with the
    // first four bytes in hex, a blank is a warning, and anything higher passes.
    if (reason[0] != 0 && reason[0] < ' ')
        f.Error("CCC reorg_reason damaged: \"%-*.*s\" (0x%02X%02X%02X%02X...)", RSCP_REASON, RSCP_REASON,
                area.reorg_reason, reason[0], reason[1], reason[2], reason[3]);
    else if (reason[0] == ' ')
        f.Warning("CCC reorg_reason empty? \"%-*.*s\"", RSCP_REASON, RSCP_REASON, area.reorg_reason);
    if (area.overflow != 0)
        f.Warning("CCC overflow not 'no': Still waiting for re-org.");
}

void CheckSizes(const rscpCCC_t &area, Findings &f) {
    // A length of 150000 yields two lines, one error and one warning, and raises both counts.
    if (area.length < kMinLength) {
        f.Error("CCC length too small: %ld", L(area.length));
        f.Warning("CCC length small: %ld", L(area.length));
    } else if (area.length < kSmallLength) {
        f.Warning("CCC length small: %ld", L(area.length));
    } else if (area.length > kMaxLength) {
        f.Error("CCC length too large: %ld", L(area.length));
    }
    // Halving the length, instead of doubling cache07, keeps the comparison free of 32-bit
    // overflow.
    if (area.cache07 > area.length / 2)
        f.Warning("CCC cache07 too large: %ld", L(area.cache07));
}

// A position beyond the length, in decimal and hexadecimal.
bool Beyond(Findings &f, const char *format, uint32_t value, uint32_t length) {
    // A position equal to the length is accepted, because an end position points just past its
    // region.
    if (value <= length)
        return false;
    f.Error(format, L(value), static_cast<unsigned long>(value));
    return true;
}

// Two positions out of order.
bool Disordered(Findings &f, const char *format, uint32_t low, uint32_t high) {
    // Equal positions are in order and describe an empty region.
    if (low <= high)
        return false;
    f.Error(format, L(low), static_cast<unsigned long>(low), L(high), static_cast<unsigned long>(high));
    return true;
}

bool Misaligned(Findings &f, const char *format, uint32_t value) {
    if (value % RSCP_T1_SIZE == 0)
        return false;
    f.Error(format, L(value), static_cast<unsigned long>(value));
    return true;
}

// The zero bytes from..to of a free area; an error when any is not zero.
void CheckFreeArea(const rscpCCC_t &area, Findings &f, int number, uint32_t from, uint32_t to) {
    // Besides skipping an empty range, this keeps the unsigned subtraction below from wrapping to
    // a huge size.
    if (from >= to)
        return;
    // Positions are byte offsets counted from the start of the header itself.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&area) + from;
    const uint32_t size = to - from;
    // Whole words first: an untouched free area is compared at memory speed.
    uint32_t i = 0;
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t word;
        // Copied and not read through a cast pointer, since the start of the range need not be
        // aligned for a 64-bit word.
        std::memcpy(&word, p + i, sizeof word);
        if (word != 0)
            break;
    }
    // The loop stops at the start of the first word that is not zero, so the i bytes before it are
    // known zeros and that word is counted again bytewise. With size 20 and only byte 9 set, i is
    // 8, the byte loop adds 11, and 19 nulls in 20 bytes are reported.
    long zeros = i;
    for (; i < size; ++i)
        zeros += p[i] == 0;
    if (zeros != static_cast<long>(size))
        f.Error("CCC: free area %d only %ld nulls in %ld bytes", number, zeros, L(size));
}

// The expected layout is T1, a free area, T2, a second free area, then T7, all within length.
// Results are kept only where they later decide whether a free area may be read; the other calls
// serve just for their messages.
void CheckRegions(const rscpCCC_t &area, Findings &f) {
    const uint32_t length = area.length;
    Beyond(f, "CCC: first_t1 > length: %9ld (0x%lX)", area.first_t1, length);
    Misaligned(f, "CCC: first_t1 not alligned for T1: %9ld (0x%lX)", area.first_t1);
    Disordered(f, "CCC: first_t1 > end_t1: %9ld (0x%lX) <=! %9ld (0x%lX)", area.first_t1, area.end_t1);
    bool end1Bad = Beyond(f, "CCC: end_t1 > length: %9ld (0x%lX)", area.end_t1, length);
    // The |= does not short-circuit, so an end_t1 that is both too large and misaligned produces
    // both messages.
    end1Bad |= Misaligned(f, "CCC: end_t1 not alligned for T1: %9ld (0x%lX)", area.end_t1);
    const bool first2Bad = Beyond(f, "CCC: first_t2 > length: %9ld (0x%lX)", area.first_t2, length);
    Disordered(f, "CCC: first_t2 > end_t2: %9ld (0x%lX) <=! %9ld (0x%lX)", area.first_t2, area.end_t2);
    const bool end2Bad = Beyond(f, "CCC: end_t2 > length: %9ld (0x%lX)", area.end_t2, length);
    const bool first7Bad = Beyond(f, "CCC: first_t7 > length: %9ld (0x%lX)", area.first_t7, length);
    const bool order27Bad =
        Disordered(f, "CCC: end_t2 > first_t7: %9ld (0x%lX) <=! %9ld (0x%lX)", area.end_t2, area.first_t7);
    Disordered(f, "CCC: first_t7 > end_t7: %9ld (0x%lX) <=! %9ld (0x%lX)", area.first_t7, area.end_t7);
    Beyond(f, "CCC: end_t7 > length: %9ld (0x%lX)", area.end_t7, length);

    // T3 numbers count half T1 blocks. If T1 runs from block 10 up to block 20, the valid numbers
    // are 20 to 39. The cast to long before subtracting makes hi -1 when end_t1 is 0, where
    // unsigned arithmetic would wrap. A value of 0 skips the check.
    const long lo = area.first_t1 / RSCP_T1_SIZE * 2;
    const long hi = static_cast<long>(area.end_t1 / RSCP_T1_SIZE * 2) - 1;
    for (const auto &[value, format] : {std::pair{area.frag_t3, "CCC: frag_t3 not in T1 area: %9ld <=! %9ld <=! %9ld"},
                                        std::pair{area.free_t3, "CCC: free_t3 not in T1 area: %9ld <=! %9ld <=! %9ld"}})
        if (value != 0 && (static_cast<long>(value) < lo || static_cast<long>(value) > hi))
            f.Warning(format, lo, L(value), hi);
    // The upper bound is the number of blocks that would fit if the whole area held nothing else;
    // the two checks below work the same way.
    if (area.noof_t1 > length / RSCP_T1_SIZE)
        f.Error("CCC: noof_t1 too large: %ld", L(area.noof_t1));
    if (area.noof_t2 > length / 1024)
        f.Error("CCC: noof_t2 too large: %ld", L(area.noof_t2));
    if (area.noof_t3 > length / RSCP_T3_SIZE)
        f.Error("CCC: noof_t3 too large: %ld", L(area.noof_t3));

    // The free areas are read only when their bounds lie in the area, and
    // not while they are known to be untouched zero pages.
    if (h_ccc_free_areas_pristine)
        return;
    // The order of end_t1 and first_t2 is tested here directly, because no Disordered call above
    // covers that pair.
    if (!end1Bad && !first2Bad && area.end_t1 <= area.first_t2)
        CheckFreeArea(area, f, 1, area.end_t1, area.first_t2);
    if (!end2Bad && !first7Bad && !order27Bad)
        CheckFreeArea(area, f, 2, area.end_t2, area.first_t7);
}

// Each limit is the highest accepted value, so mbc_copy 3 passes and 4 is warned about. The casts
// to uint32_t would turn a negative value into a very large one, which then exceeds its limit.
void CheckCounters(const rscpCCC_t &area, Findings &f) {
    const struct {
        uint32_t value;
        uint32_t limit;
        const char *format;
    } counters[] = {
        {static_cast<uint32_t>(area.mbc_copy), 3, "CCC: mbc_copy strange value: %9ld (0x%lX)"},
        {static_cast<uint32_t>(area.verbose), 2, "CCC: verbose strange value: %9ld (0x%lX)"},
        {static_cast<uint32_t>(area.err_trace), 2, "CCC: err_trace strange value: %9ld (0x%lX)"},
        {area.TCPDB_count, kStrangeCount, "CCC: TCPDB_count strange value: %9ld (0x%lX)"},
        {area.db_cp_count, kStrangeCount, "CCC: db_cp_count strange value: %9ld (0x%lX)"},
        {area.mb_cp_count, kStrangeCount, "CCC: mb_cp_count strange value: %9ld (0x%lX)"},
        {area.loaded_f1_count, RSCP_F1_TABLES, "CCC: loaded_f1_count strange value: %9ld (0x%lX)"},
    };
    for (const auto &c : counters)
        if (c.value > c.limit)
            f.Warning(c.format, L(c.value), static_cast<unsigned long>(c.value));
}

} // namespace

// The return value tells only whether the header could be examined: 1 when it is absent or not
// aligned to 8 bytes, otherwise 0 even if errors were found. Callers must look at the counts for
// the findings, and may pass null for a count they do not need.
int rscpqc_quality_check(rscpLineWriter_t *errorWriter, void *errorArgument, rscpLineWriter_t *warningWriter,
                         void *warningArgument, int /*level*/, long *errors, long *warnings) {
    Findings f(errorWriter, errorArgument, warningWriter, warningArgument);
    int rc = 0;
    if (rscpmp == nullptr) {
        f.Error("CCC cache is not allocated!  %p", static_cast<void *>(nullptr));
        // ErrorLine leaves the count alone, so an aborted check reports one error although two
        // lines are written.
        f.ErrorLine("rscpqc_quality_check aborted.");
        rc = 1;
    } else if (reinterpret_cast<std::uintptr_t>(rscpmp) % 8 != 0) {
        f.Error("rscpmp is not alligned!  %p", static_cast<void *>(rscpmp));
        f.ErrorLine("rscpqc_quality_check aborted.");
        rc = 1;
    } else {
        const rscpCCC_t &area = *rscpmp;
        CheckVersionAndDates(area, f);
        CheckSizes(area, f);
        CheckRegions(area, f);
        CheckCounters(area, f);
    }
    if (errors != nullptr)
        *errors = f.errors;
    if (warnings != nullptr)
        *warnings = f.warnings;
    return rc;
}

// Returns 1 for a well-formed stamp and 0 otherwise. Each digit is compared on its own, not as
// part of a calendar date: the fifth may be at most 1 and the sixth at most 9, so "19" passes
// there. A blank or a zero byte fails, being below '0'.
int rscp_rslgtch(const char stamp[16]) {
    // The highest digit allowed at each position; positions 15 and 16 are
    // the two zeros.
    static const char kHighest[] = "2999193929595900";
    for (int i = 0; i < RSCP_STAMP; ++i)
        if (stamp[i] < '0' || stamp[i] > kHighest[i])
            return 0;
    return 1;
}

// Returns 0 in all cases; a missing cache or a failed semaphore description shows only in count.
// Unlike in the quality check, the writer is called without a null test, so it must be given.
int rscpmli_memory_and_lock_info(rscpLineWriter_t *writer, void *argument, int level, int *count) {
    char line[kLine];
    // A result that is not negative is taken as the line length; a negative one is replaced by the
    // measured length.
    const auto emit = [&](int n) { writer(line, n < 0 ? static_cast<int>(std::strlen(line)) : n, argument); };
    const bool present = rscpmp != nullptr;
    if (present) {
        emit(sprintf_sRFB(line, sizeof line, "Size of CCCC is %ld bytes.", L(rscpmp->length)));
        emit(sprintf_sRFB(line, sizeof line, "Kind of memory is %-*.*s.", RSCP_KIND_OF_MEMORY, RSCP_KIND_OF_MEMORY,
                          rscpmp->kind_of_memory));
        const uint32_t status = rscpmp->ProtectStatus;
        emit(sprintf_sRFB(line, sizeof line, "ProtectStatus is %s.",
                          status == 1 ? "read-only" : (status == 0 ? "read-write" : "undefined")));
    } else {
        emit(sprintf_sRFB(line, sizeof line, "CCC cache is not allocated."));
    }
    // Starts at 0 so that a hook which leaves it unset adds nothing to the count.
    int described = 0;
    const int rc = rscpHook_DescrSemaphore("rscpmli_memory_and_lock_info", 0, writer, argument, level, &described);
    // With the cache present and 3 described, count is 3; without the cache it is 4, the extra one
    // standing for the "not allocated" line. If the hook fails, described is ignored and count is
    // 1 or 2.
    if (count != nullptr)
        *count = rc == 0 ? (present ? 0 : 1) + (described > 0 ? described : 0) : (present ? 1 : 2);
    return 0;
}
