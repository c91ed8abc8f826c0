// rscpcdmp.cpp - dumps of converter objects.
#include "rscp/rscpcdmp.h"

#include <cstdarg>
#include <cstring>

#include "rscp/rscpcnam.h"
#include "text/rfbfmt.h"
#include "text/rfbstr.h"

namespace {

// Turns a converter object into lines of text and hands each line to a writer function supplied by
// the caller. Both public dump functions end in one routine, which receives two objects: the full
// dump passes the same object twice, the difference dump passes the real second one. A small line
// writer between that routine and the caller's function decides whether a line goes out and
// remembers whether one was written since the last separator, so the order of lines and separators
// matters. The cache listing's row function stands apart and formats one entry at a time.
constexpr std::size_t kLine = 100;
constexpr char kSeparator[] = "---------------------";

const char *Bool(uint32_t value) { return value != 0 ? "TRUE" : "false"; }

// Writes lines; in a difference dump a line goes out only when its field
// differs, and the conditional separators only after a written line.
class Dumper {
  public:
    // The writer pointer is kept for the whole dump and called without a null check, so the caller
    // must supply one.
    Dumper(rscpTraceFunction_t *writer, bool difference) : writer_(writer), difference_(difference) {}

    // The format attribute counts the implicit this pointer as argument 1, hence 3 for the format
    // and 4 for the first value; the compiler can then check the values of each call against its
    // format.
    void Line(bool differs, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        // In a full dump the differs argument has no influence, so callers pass the comparison
        // result in both modes without testing the mode themselves.
        if (difference_ && !differs)
            return;
        char line[kLine];
        va_list args;
        va_start(args, format);
        vsprintf_sRFB(line, sizeof line, format, args);
        va_end(args);
        writer_(line, static_cast<int>(strnlenRFB(line, sizeof line)));
        written_ = true;
    }
    // Unconditional, also in a difference dump. It clears the written mark, so a following
    // conditional separator depends only on the lines that came after this one.
    void Separator() {
        writer_(kSeparator, static_cast<int>(sizeof kSeparator - 1));
        written_ = false;
    }
    // Only after a written line, in a difference dump.
    void SeparatorIfWritten() {
        // Two neighbouring groups without a changed field therefore do not leave two rulers in a
        // row. In a full dump the ruler always goes out.
        if (!difference_ || written_)
            Separator();
        written_ = false;
    }

  private:
    rscpTraceFunction_t *writer_;
    bool difference_;
    bool written_ = false;
};

int Dump(const rscpCObj_t &o, const rscpCObj_t &p, rscpTraceFunction_t *writer, int level, bool difference) {
    Dumper d(writer, difference);
// Compares the raw bytes of one field in both objects, which serves the four-character code pages
// and the blank structures as well as plain numbers. In a full dump o and p are the same object,
// so the result is false and only the mode lets the lines through.
#define RSCP_DIFF(field) (std::memcmp(&o.field, &p.field, sizeof o.field) != 0)
    d.Separator();
    if (level < 1) {
        d.Line(true, "| The contents of a rscpCObj_t is privat.");
        d.Separator();
        return 0;
    }
    // Must come before the tests for level 2 and above, since 21 would satisfy all of them and
    // give the most detailed dump instead of the method alone.
    if (level == 21) {
        d.Line(true, "|method         %02d   %s", static_cast<int>(o.method), rscpnm__name_method(o.method));
        d.Separator();
        return 0;
    }
    if (level >= 2) {
        d.Line(RSCP_DIFF(timestamp), "|timestamp           %lu", static_cast<unsigned long>(o.timestamp));
        d.SeparatorIfWritten();
    }
    d.Line(RSCP_DIFF(method), "|method              %s", rscpnm__name_method(o.method));

    // Language group.
    const bool all = level >= 3;
    // Below level 3 a language field appears only when it is set in the dumped object; from level
    // 3 on it is offered whatever its value.
    if (all || o.ccci_f1_in_7 != 0)
        d.Line(RSCP_DIFF(ccci_f1_in_7), "|ccci_f1_in_7        %ld", static_cast<long>(o.ccci_f1_in_7));
    if (all || o.ccci_explicit_langu) {
        const bool differs = RSCP_DIFF(ccci_explicit_langu);
        d.Line(differs, "|ccci_explicit_langu %s", Bool(o.ccci_explicit_langu));
        // The language is a single character without a terminating zero, so the precision of 1
        // keeps the formatter from reading into the neighbouring field. The four-character code
        // pages below use a precision of 4 for the same reason.
        d.Line(differs, "|ccci_langu          %-*.*s", 1, 1, &o.ccci_langu);
    }
    if (all || o.ccci_ambig_langu) {
        const bool differs = RSCP_DIFF(ccci_ambig_langu);
        d.Line(differs, "|ccci_ambig_langu    %s", Bool(o.ccci_ambig_langu));
        d.Line(differs, "|ccci_3rdCP          %-*.*s", 4, 4, o.ccci_3rdCP);
    }

    d.SeparatorIfWritten();
    // Passed as differing in every case, so a difference dump still names the input code page of
    // the object it describes.
    d.Line(true, "|incode              %*.*s", 4, 4, o.incode);
    // The ISO-2022 state is read through accessor functions, so the field macro cannot compare it.
    // Set and last used pair are joined into one result per side; from level 2 on, a change in
    // either one brings out both lines.
    const bool inIso = rscpCIn2022Set(&o) != rscpCIn2022Set(&p) || rscpCInLast2022(&o) != rscpCInLast2022(&p);
    const bool outIso = rscpCOut2022Set(&o) != rscpCOut2022Set(&p) || rscpCOutLast2022(&o) != rscpCOutLast2022(&p);
    if (level == 1) {
        if (rscpCIn2022Set(&o) != 0)
            d.Line(rscpCIn2022Set(&o) != rscpCIn2022Set(&p), "|in_last_2022_used   %d",
                   static_cast<int>(rscpCInLast2022(&o)));
        // Divides the input side from the output side in both modes. It also clears the written
        // mark, so the conditional separator after the output group looks at output lines only.
        d.Separator();
        d.Line(RSCP_DIFF(outcode), "|outcode             %*.*s", 4, 4, o.outcode);
        if (rscpCOut2022Set(&o) != 0)
            d.Line(rscpCOut2022Set(&o) != rscpCOut2022Set(&p), "|out_last_2022_used  %d",
                   static_cast<int>(rscpCOutLast2022(&o)));
    } else {
        d.Line(RSCP_DIFF(in_set), "|in_set              %s", Bool(o.in_set));
        d.Line(RSCP_DIFF(in_no), "|in_no               %ld", static_cast<long>(o.in_no));
        d.Line(RSCP_DIFF(in_major), "|in_major            %ld", static_cast<long>(o.in_major));
        // The numeric family has its own line at level 2; from level 3 on a second line adds its
        // name under the same condition, so number and name appear or stay away together.
        if (level >= 3)
            d.Line(RSCP_DIFF(in_major), "|                    %s", rscpnn__name_nlsmajor(o.in_major));
        d.Line(RSCP_DIFF(in_minor), "|in_minor            %ld", static_cast<long>(o.in_minor));
        d.Line(RSCP_DIFF(in_ambiguous), "|in_ambiguous        %d", o.in_ambiguous);
        d.Line(RSCP_DIFF(in_maxln), "|in_maxln            %-hd", static_cast<short>(o.in_maxln));
        d.Line(RSCP_DIFF(active_major), "|active_major        %ld", static_cast<long>(o.active_major));
        if (level >= 3)
            d.Line(RSCP_DIFF(active_major), "|                    %s", rscpnn__name_nlsmajor(o.active_major));
        d.Line(RSCP_DIFF(langu_dep_in_major), "|langu_dep_in_major  %ld", static_cast<long>(o.langu_dep_in_major));
        if (level >= 3)
            d.Line(RSCP_DIFF(langu_dep_in_major), "|                    %s",
                   rscpnn__name_nlsmajor(o.langu_dep_in_major));
        d.Line(RSCP_DIFF(use_other_in), "|use_other_in        %s", Bool(o.use_other_in));
        d.Line(RSCP_DIFF(used_incode), "|used_incode         %*.*s", 4, 4, o.used_incode);
        // All four blank bytes are printed whatever the blank's length; the number in parentheses
        // tells how many of them belong to it.
        if (level >= 4)
            d.Line(RSCP_DIFF(in_space), "|in_space            (%d) %02x %02x %02x %02x",
                   static_cast<int>(o.in_space.length), o.in_space.bytes[0], o.in_space.bytes[1], o.in_space.bytes[2],
                   o.in_space.bytes[3]);
        d.Line(inIso, "|all_2022_used       %02X", static_cast<unsigned>(rscpCIn2022Set(&o)));
        d.Line(inIso, "|last_2022_used      %d", static_cast<int>(rscpCInLast2022(&o)));
        d.Separator();
        d.Line(RSCP_DIFF(outcode), "|outcode             %*.*s", 4, 4, o.outcode);
        d.Line(RSCP_DIFF(out_set), "|out_set             %s", Bool(o.out_set));
        d.Line(RSCP_DIFF(out_no), "|out_no              %ld", static_cast<long>(o.out_no));
        d.Line(RSCP_DIFF(out_major), "|out_major           %ld", static_cast<long>(o.out_major));
        if (level >= 3)
            d.Line(RSCP_DIFF(out_major), "|                    %s", rscpnn__name_nlsmajor(o.out_major));
        d.Line(RSCP_DIFF(out_minor), "|out_minor           %ld", static_cast<long>(o.out_minor));
        d.Line(RSCP_DIFF(out_ambiguous), "|out_ambiguous       %d", o.out_ambiguous);
        d.Line(RSCP_DIFF(out_maxln), "|out_maxln           %-hd", static_cast<short>(o.out_maxln));
        d.Line(RSCP_DIFF(use_other_out), "|use_other_out       %s", Bool(o.use_other_out));
        d.Line(RSCP_DIFF(used_outcode), "|used_outcode        %*.*s", 4, 4, o.used_outcode);
        if (level >= 4)
            d.Line(RSCP_DIFF(out_space), "|out_space           (%d) %02x %02x %02x %02x",
                   static_cast<int>(o.out_space.length), o.out_space.bytes[0], o.out_space.bytes[1],
                   o.out_space.bytes[2], o.out_space.bytes[3]);
        d.Line(outIso, "|all_2022_used       %02X", static_cast<unsigned>(rscpCOut2022Set(&o)));
        d.Line(outIso, "|last_2022_used      %d", static_cast<int>(rscpCOutLast2022(&o)));
    }

    // From here on the options belong to neither side, and both the short and the detailed form
    // run through them.
    d.SeparatorIfWritten();
    d.Line(RSCP_DIFF(subst_code), "|subst_code          %ld", static_cast<long>(o.subst_code));
    d.Line(RSCP_DIFF(subst_code_U4), "|subst_code_U4       %lu", static_cast<unsigned long>(o.subst_code_U4));
    d.Line(RSCP_DIFF(use_c_subst), "|use_c_subst         %s", Bool(o.use_c_subst));
    if (level >= 3) {
        d.Line(RSCP_DIFF(use_1_subst), "|use_1_subst         %s", Bool(o.use_1_subst));
        d.Line(RSCP_DIFF(use_n_subst), "|use_n_subst         %s", Bool(o.use_n_subst));
    }
    d.Line(RSCP_DIFF(use_1_copy), "|use_1_copy          %s", Bool(o.use_1_copy));
    d.Line(RSCP_DIFF(allow_bytes), "|allow_bytes         %s", Bool(o.allow_bytes));
    d.Line(RSCP_DIFF(allow_columns), "|allow_columns       %s", Bool(o.allow_columns));
    d.Line(RSCP_DIFF(noof_subst), "|noof_subst          %lu", static_cast<unsigned long>(o.noof_subst));
    d.Line(RSCP_DIFF(broken), "|broken              %s", rscpnb__name_broken(o.broken));
    d.Line(RSCP_DIFF(fill_rest), "|fill_rest           %s", rscpnf__name_fill(o.fill_rest));
    d.Line(RSCP_DIFF(do_filter), "|do_filter           %s", Bool(o.do_filter));
    d.Line(RSCP_DIFF(enforce_f1), "|enforce_f1          %s", rscpnf1__name_useF1(o.enforce_f1));
    d.Line(RSCP_DIFF(on_drop), "|on_drop             %s", rscpnd__name_drop(o.on_drop));
    d.Line(RSCP_DIFF(ctrlcodes), "|ctrlcodes           %s", rscpncc__name_CtrlCodeCv(o.ctrlcodes));
    d.Line(RSCP_DIFF(ownCh), "|ownCh               %s", rscpnoc__name_QOROwnChCv(o.ownCh));
    d.SeparatorIfWritten();
#undef RSCP_DIFF
    return 0;
}

} // namespace

// Comparing the object with itself is harmless here because the difference mode is off, so no line
// is held back.
int rscpCDumpObject(const rscpCObj_t *object, rscpTraceFunction_t *writer, int level) {
    return Dump(*object, *object, writer, level, false);
}

int rscpCDump2ndObject(const rscpCObj_t *object, rscpTraceFunction_t *writer, int level, const rscpCObj_t *other) {
    // Without this case a comparison of an object with itself would find nothing changed and leave
    // little more than the input code page and the rulers.
    if (other == nullptr || other == object)
        return rscpCDumpObject(object, writer, level);
    return Dump(*object, *other, writer, level, true);
}

void writeLastObjCacheRow(const QOR_UC *keyText, int length, void *row) {
    // The row must really point to a rscpObjCacheRow_t: the untyped pointer is converted without a
    // check.
    const rscpObjCacheRow_t &r = *static_cast<const rscpObjCacheRow_t *>(row);
    char line[kLine];
    // The index counts from 0 but is shown from 1. The precision bounds the key text, so it needs
    // no terminating zero. With a number of up to three digits the text before the key takes 24
    // bytes, which leaves the key at most 76 of the 100.
    sprintf_sRFB(line, sizeof line, "|%3d cnt=%10u key=%.*s", r.index + 1, static_cast<unsigned>(r.hits), length,
                 keyText);
    r.writer(line, static_cast<int>(strnlenRFB(line, sizeof line)));
}
