// rscplc.cpp - loading a code page's tables and their variants.
#include "rscp/rscplc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/ux/uxfile.h"
#include "rscp/rscpdl.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "rscp/rscpml.h"
#include "text/rfbfmt.h"
#include "text/rfbstr.h"

namespace {

// Fills the input or output slots of a code page record with tables built in the shared cache area
// rscpmp. Control runs from rscplc__load_codepage through Load, which settles the plain slot first
// and then derives the requested variants with the duplicate_and_add functions; both stages reach
// the segment reader through rscplcr__load_cp_recursive. The saved cache state and a copy of the
// record's slots move forward together after a completed stage, so a failure costs the stage in
// progress. When a segment is not found, the flat file is merely looked for, which decides the
// error returned.
const char kIdent[] = "@(#) $Id: //src/rscp/rscplc.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr int kCodePage = 4;
// Added to an input kind to name its output twin: 5 becomes 21 and 10 becomes 26. Input kinds end
// at 10, which is why "kind > 10" tells the directions apart.
constexpr int kOutput = 16;
constexpr int kPlainKind = 5;
constexpr int kPlainSelector = 5;
constexpr int kOwnSelector = 9;
constexpr int kControlSelector = 6;
constexpr int kBothSelector = 2;
constexpr char kFlatFileDefault[] = "S++++.CPA";

// Kind of a variant slot: own characters on for slots 2 and 3, control
// codes on for slots 1 and 3.
int VariantKind(int slot) { return ((slot & 2) ? 8 : 4) | ((slot & 1) ? 2 : 1); }

// Puts back the two slot arrays only; other fields of the record keep their present values.
void Restore(rscpCPInfo *record, const rscpCPInfo &committed) {
    std::memcpy(record->in, committed.in, sizeof record->in);
    std::memcpy(record->out, committed.out, sizeof record->out);
}

uint32_t BuiltSinceSave(bool output) {
    uint32_t t1 = 0;
    uint32_t t3 = 0;
    rscpat__ask_tabs(&t1, nullptr, &t3);
    return output ? t3 : t1;
}

rscpReturnCode_t LoadPlain(int kind, rscpCPInfo *record) {
    const bool output = kind > 10;
    // A nonzero number marks the plain slot as loaded, so a later request for a variant reuses it.
    // Zero has to stay reserved for an empty slot.
    if (output ? record->out[0].t2 != 0 : record->in[0].t1 != 0)
        return 0;
    uint32_t root = 0;
    uint32_t t2 = 0;
    const rscpReturnCode_t allocated =
        output ? rscpaT2__allocate_a_T2(nullptr, &t2) : rscpaT1__allocate_a_T1(nullptr, &root);
    if (allocated != 0)
        return allocated;
    const rscpReturnCode_t rc =
        rscplcr__load_cp_recursive(kPlainKind | (output ? kOutput : 0), record, root, t2, kPlainSelector, 0);
    if (rc != 0)
        return rc;
    // Nothing is subtracted here, unlike in the duplicate functions, because Load saves the state
    // just before this call.
    const uint16_t built = static_cast<uint16_t>(BuiltSinceSave(output));
    if (output) {
        record->out[0].t2 = t2;
        record->out[0].tables = built;
        for (int s = 1; s < 4; ++s)
            record->out[s].tables = 0;
    } else {
        record->in[0].t1 = static_cast<uint16_t>(root);
        record->in[0].tables = built;
        for (int s = 1; s < 4; ++s)
            record->in[s].tables = 0;
    }
    return 0;
}

rscpReturnCode_t Load(int kind, rscpCPInfo *record) {
    rscpsst__save_state_of_tabs();
    // The snapshot and the saved state must describe the same moment, or restored slots could name
    // tables that were taken back.
    rscpCPInfo committed = *record;
    // A failure takes back what was built since the last saved state; the
    // slots that point there are emptied with it.
    const auto fail = [&](rscpReturnCode_t rc, const char *reason) {
        rscppt__pop_tabs(record, reason);
        Restore(record, committed);
        return rc;
    };
    if (const rscpReturnCode_t rc = LoadPlain(kind, record))
        return fail(rc, "loading code page");
    // The plain slot stays when a variant fails.
    rscpsst__save_state_of_tabs();
    committed = *record;

    const bool output = kind > 10;
    const auto add = output ? duplicate_and_add_out : duplicate_and_add_in;
    const int k = output ? kind - kOutput : kind;
    struct Step {
        int from, to, selector;
        bool wanted;
    } const steps[] = {
        {0, 1, kControlSelector, k == 6}, {0, 2, kOwnSelector, k == 9 || k == 10}, {2, 3, kBothSelector, k == 10}};
    // The order matters, as slot 3 is copied from slot 2. Kind 26 gives k = 26 - 16 = 10: slot 0
    // is copied to 2 with selector 9, then 2 to 3 with selector 2. Kinds 5 and 21 match no step
    // and end with the plain slot.
    for (const Step &step : steps) {
        if (!step.wanted || (step.to == 3 && rscpmp->overflow != 0))
            continue;
        if (const rscpReturnCode_t rc = add(record, step.from, step.to, step.selector))
            return fail(rc, "loading control codes");
        // The duplicate function has already saved the cache state with the new slot in it, so the
        // snapshot has to follow.
        committed = *record;
    }

    const rscpCCC_t &area = *rscpmp;
    // Equality is allowed: the lower tables may end exactly where the T2 region starts. An
    // overflow that made the loop skip slot 3 becomes an error here.
    if (area.end_t1 > area.first_t2 || area.overflow != 0) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&?&", static_cast<long>(area.length));
        return fail(rscpIReport(kIdent, RSCPETOOLONG, kAllMask, 0, __LINE__,
                                "T1+T3 overlap with T2 after loading code page", "F1A", p3),
                    "overflow while loading control codes");
    }
    return 0;
}

} // namespace

rscpReturnCode_t rscplc__load_codepage(int kind, rscpCPInfo *record) {
    return rscpICallTraced("rscplc__load_codepage", [&] { return Load(kind, record); });
}

rscpReturnCode_t duplicate_and_add_in(rscpCPInfo *record, int from, int to, int selector) {
    const uint32_t before = BuiltSinceSave(false);
    // The start of the T2 region is passed as a count of whole T1 tables, rounded down.
    rscpsct1__start_copying_of_t1_tables(rscpmp->first_t2 / RSCP_T1_SIZE);
    const uint32_t copy = rscpd1__duplicate_t1(record->in[from].t1);
    rscpReturnCode_t rc = RSCPETOOLONG; // the creation reported the full area
    uint32_t built = 0;
    if (copy != 0) {
        // The copy already holds the source's members, so their figures carry over before the
        // additional members are entered.
        record->in[to].chars = record->in[from].chars;
        record->in[to].longest = record->in[from].longest;
        rscpct1__copied_t1_table(copy);
        rc = rscplcr__load_cp_recursive(VariantKind(to), record, copy, 0, selector, 1);
        if (rc == 0) {
            // Taken before the state is saved again, since the count runs from the last save; the
            // difference leaves this variant's tables alone.
            built = BuiltSinceSave(false) - before;
            rscpsst__save_state_of_tabs();
            record->in[to].t1 = static_cast<uint16_t>(copy);
        } else {
            record->in[to] = rscpCPInSlot_t{};
            rscppt__pop_tabs(record, "overflow while loading input control codes");
        }
    } else {
        rscppt__pop_tabs(record, "overflow while loading control codes");
    }
    // Reached on success and on both failures, so the copying begun above is always closed. After
    // a failure built is still 0, and so is the slot's count.
    rscpfct1__finish_copying_of_t1_tables();
    record->in[to].tables = static_cast<uint16_t>(built);
    return rc;
}

// Mirrors the input side with a T2 as the thing copied: the loader gets root 0 and the copy as its
// T2, and slot 3 is loaded as kind 10 | 16 = 26. Tables are counted and sized as T3 here.
rscpReturnCode_t duplicate_and_add_out(rscpCPInfo *record, int from, int to, int selector) {
    const uint32_t before = BuiltSinceSave(true);
    rscpsct1__start_copying_of_t1_tables(rscpmp->first_t2 / RSCP_T3_SIZE);
    const uint32_t copy = rscpd2__duplicate_t2(record->out[from].t2);
    rscpReturnCode_t rc = RSCPETOOLONG;
    uint32_t built = 0;
    if (copy != 0) {
        record->out[to].chars = record->out[from].chars;
        record->out[to].longest = record->out[from].longest;
        rc = rscplcr__load_cp_recursive(VariantKind(to) | kOutput, record, 0, copy, selector, 1);
        if (rc == 0) {
            built = BuiltSinceSave(true) - before;
            rscpsst__save_state_of_tabs();
            record->out[to].t2 = copy;
        } else {
            record->out[to] = rscpCPOutSlot_t{};
            rscppt__pop_tabs(record, "overflow while loading output control codes");
        }
    } else {
        rscppt__pop_tabs(record, "overflow while loading control codes");
    }
    rscpfct1__finish_copying_of_t1_tables();
    record->out[to].tables = static_cast<uint16_t>(built);
    return rc;
}

rscpReturnCode_t rscplcr__load_cp_recursive(int kind, rscpCPInfo *record, uint32_t root, uint32_t t2, int selector,
                                            int copyMode) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%*.*s", kCodePage, kCodePage, record->codePage);
    switch (record->source) {
    case ' ':
    case '2':
        break;
    case '0':
    case '1':
    case '3':
    case '4':
        // Reported but not returned: loading goes on with the record's segment. Catalogue rows
        // read by rscpr00__read_TCP00 do not arrive with '3' or '4', which it turns into '2'.
        rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__,
                    "cp shall be read from DB, but no DB interface compiled", "CPF", p3);
        break;
    default:
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "cp shall be read, but no source available",
                           "CPF", p3);
    }
    // rscps00__store_TCP00 blanks the segment before copying a name into it, so a blank first
    // character means that none was given.
    if (record->segment[0] == ' ')
        return rscpluc5__load_unicode_cp_F5(record->codePage);
    const rscpReturnCode_t rc = rscplus5__load_unicode_seg_F5(kind, record, record->segment, root, t2, selector, 0, 0,
                                                              0, RSCP_SEGMENT_DEPTH, copyMode);
    if (rc != RSCPENOOBJ)
        return rc;
    // Nothing is read from a flat file: when it exists the segments' answer
    // stands, so that the code page is not taken as loaded.
    const rscpReturnCode_t file = rscplucf__load_unicode_cp_file(record->codePage);
    return file == 0 ? rc : file;
}

rscpReturnCode_t rscplucf__load_unicode_cp_file(const char codePage[4]) {
    const char *pattern = rscpHook_qorgparam("rscp/file/codepage");
    if (pattern == nullptr)
        pattern = kFlatFileDefault;
    char name[256];
    strcpy_sRFB(name, sizeof name, pattern);
    int used = 0;
    // The first four plus signs take the digits from left to right, wherever they stand: for 1100
    // the default becomes "S1100.CPA". Further plus signs stay in the name.
    for (char *p = name; *p != '\0' && used < kCodePage; ++p)
        if (*p == '+')
            *p = codePage[used++];
    if (used < kCodePage)
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "profile \"rscp/file/codepage\" miss \"++++\"",
                           "CPF", pattern);
    // Only looked at: a FIFO or a device under the name is refused, not
    // waited on.
    const int fd = QorOpenRegularForReading(name);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    // Kept at once, because the calls below may change errno before it reaches the message.
    const int error = errno;
    rscpeff__err_from_filesystem(error, reinterpret_cast<const QOR_UC *>(name), 0);
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%*.*s&%ld&", kCodePage, kCodePage, codePage, static_cast<long>(error));
    return rscpIReport(kIdent, RSCPEIO, kAllMask, 0, __LINE__, "Cannot read flat file with database table", "CPF", p3);
}

rscpReturnCode_t rscpluc5__load_unicode_cp_F5(const char codePage[4]) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%*.*s&no segid&", kCodePage, kCodePage, codePage);
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "code page is empty", "CPQ", p3);
}
