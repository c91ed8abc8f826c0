// rscpepri.cpp - the error record shown to people: the framed box (style 1),
// the plain list (style 2), the short form and the system-log entries.
//
// Every line goes through a line writer (line, length, argument), formatted
// into 100 bytes, so a line holds at most 99 characters.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rscp/rscperr_internal.h"
#include "rscp/rscpstrf.h"
#include "text/rfbfmt.h"

// Turns an error record into lines of text for a caller's writer, or into system-log entries. The
// print variants for a stream or a plain function wrap the one that takes a writer and an
// argument, which picks box or list by the style set here. The three settings are shared by the
// whole program and read while printing, so set them beforehand. Logging is a separate path that
// ignores them and marks each slot it has handled, which is why it needs a writable record.
int h_rscpo_err_pri_style = 1;
int h_rscpo_err_pri_w_no = 0;
// When 0, the source heading of 'C' slots is left out, while their code, text and module lines are
// still printed.
int h_rscpo_err_pri_w_me = 1;

namespace {

constexpr int kLineBuffer = 100;
constexpr int kErrnoText = 90;
// The one-line form has 25 fixed characters, and 25 + 47 gives the box width of 72.
constexpr int kParamOneLine = 47; // p3 and p4 share one line below this
constexpr int kParamColumn = 53;
// The largest number that fits the %8lld column at the end of a heading line.
constexpr long long kEightDigits = 99999999;
// Layout of the log block: parameters in bytes 0 to 52, module from 53, location from 61. The
// three location digits end the block, as 61 + 3 = 64.
constexpr int kSyslogParams = 53;
constexpr int kSyslogModule = 53;
constexpr int kSyslogLocation = 61;
constexpr int kSyslogBlock = 64;

const char kSeparator[] = "|----------------------------------------------------------------------|";
const char kDashes40[] = "----------------------------------------";

// WriteProtocolLine gets no argument for its stream, so rscpep1_err_print1 leaves it here before
// printing starts.
FILE *h_protocol_file = nullptr;

struct Out {
    rscpLineWriter_t *writer;
    void *argument;
};

void Emit(const Out &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Emit(const Out &out, const char *format, ...) {
    QOR_UC line[kLineBuffer];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had. A line of 120 characters is
    // therefore reported as the 99 that were stored, and a formatting error as length 0.
    n = n < 0 ? 0 : (n < kLineBuffer ? n : kLineBuffer - 1);
    out.writer(line, n, out.argument);
}

// strerror of the OS error number cut to 90 characters; a blank below 1.
const char *ErrnoText(int number) {
    // The buffer is static and reused, so a result has to be printed before the next call.
    static QOR_UC text[kErrnoText + 1];
    if (number < 1 || strerror_rR(number, text, sizeof text) != 0)
        std::strcpy(text, " ");
    return text;
}

// A parameter column: its width and label; an empty one shows one blank.
struct Param {
    int width;
    const char *label;
    const QOR_UC *text;
};

// An empty parameter gets width 1 and a blank label of three characters, so the columns after it
// keep their place.
Param P3(const rscpErrorEntry_t &e) { return e.p3Length > 0 ? Param{e.p3Length, "p3:", e.p3} : Param{1, "   ", " "}; }

Param P4(const rscpErrorEntry_t &e) { return e.p4Length > 0 ? Param{e.p4Length, "p4:", e.p4} : Param{1, "   ", " "}; }

long long Sequence(const rscpErrorEntry_t &e) { return static_cast<long long>(e.sequence); }

int Code(const rscpErrorEntry_t &e) { return static_cast<int>(e.code); }

// --- style 1 ---------------------------------------------------------------

void BoxNumberLine(const Out &out, const rscpErrorEntry_t &e) {
    // Twenty columns hold any 64-bit number including its sign.
    Emit(out, "|                                                 %20lld |", Sequence(e));
}

void BoxHeading(const Out &out, const rscpErrorEntry_t &e, bool final) {
    const bool numbered = h_rscpo_err_pri_w_no != 0;
    if (!h_rscpo_err_pri_w_me && e.source == 'C') {
        if (numbered)
            BoxNumberLine(out, e);
        return;
    }
    const char *name = rscpISourceName(e.source);
    // A number above 99999999 would push the right border out, so it moves to a line of its own
    // below the heading.
    const bool inline_number = numbered && Sequence(e) <= kEightDigits;
    if (final && inline_number)
        Emit(out, "| Error from: %47.47s %8lld |", name, Sequence(e));
    else if (final)
        Emit(out, "| Error from: %47.47s          |", name);
    else if (inline_number)
        Emit(out, "| Error propagation from: %35.35s %8lld |", name, Sequence(e));
    else
        Emit(out, "| Error propagation from: %35.35s          |", name);
    if (numbered && !inline_number)
        BoxNumberLine(out, e);
}

void BoxParams(const Out &out, const rscpErrorEntry_t &e) {
    const Param p3 = P3(e);
    const Param p4 = P4(e);
    if (p3.width + p4.width < kParamOneLine) {
        // Fills the line up to the border: widths 10 and 5 leave 32, and 25 + 10 + 5 + 32 = 72.
        // The test above keeps this at 1 or more.
        const int rest = kParamOneLine - p3.width - p4.width;
        Emit(out, "| TSL01: %-3.3s  %-3s %-*.*s  %-3s %-*.*s%-*.*s|", e.messageId, p3.label, p3.width, p3.width,
             p3.text, p4.label, p4.width, p4.width, p4.text, rest, rest, "");
        return;
    }
    // From width 53 on there is nothing left to pad, and the other branch cuts the text at 53.
    // That stays within the parameter, because it is reached only when the parameter is at least
    // that long.
    if (p3.width <= kParamColumn - 1)
        Emit(out, "| TSL01: %-3.3s  %-3s %-*.*s%-*.*s|", e.messageId, p3.label, p3.width, p3.width, p3.text,
             kParamColumn - p3.width, kParamColumn - p3.width, "");
    else
        Emit(out, "| TSL01: %-3.3s  %-3s %.53s|", e.messageId, p3.label, p3.text);
    if (p4.width <= kParamColumn - 1)
        Emit(out, "|             %-3s %-*.*s%-*.*s|", p4.label, p4.width, p4.width, p4.text, kParamColumn - p4.width,
             kParamColumn - p4.width, "");
    else
        Emit(out, "|             %-3s %.53s|", p4.label, p4.text);
}

// Without a name the column next to the code is blank and the code table is not consulted.
void BoxLibraryBody(const Out &out, const rscpErrorEntry_t &e, bool withName) {
    Emit(out, "| code:%5d  %-51.51s      |", Code(e), withName ? rscpICodeRow(e.code).nameAndText : " ");
    Emit(out, "| %-68.68s |", e.text);
    Emit(out, "| module: %-8.8s no:%5d line:%6d                    T100: %-2.2s%-3.3s |", e.module, e.location, e.line,
         e.messageClass, e.messageNumber);
    BoxParams(out, e);
}

// Collects across all slots whether the OS and SQL details were already printed, so PrintBox adds
// them at the end only when no slot has shown them.
struct Shown {
    bool fileSystem = false;
    bool database = false;
};

// Library slots print their own fields. The other sources print fields of the record, which holds
// one set of them, so two 'F' slots would show the same file system text. An unknown source gets a
// heading but no body.
void BoxBody(const Out &out, const rscpErrorInfo_t &r, const rscpErrorEntry_t &e, Shown &shown) {
    switch (e.source) {
    case 'C':
    case 'E':
    case 'P':
        BoxLibraryBody(out, e, true);
        break;
    case 'I':
    case 'O':
        BoxLibraryBody(out, e, false);
        break;
    case 'F':
        Emit(out, "| %-68.68s |", r.fsText);
        Emit(out, "| errno%6d  %-55.55s |", r.osErrno, ErrnoText(r.osErrno));
        shown.fileSystem = true;
        break;
    case 'N':
        Emit(out, "| NTAB error  %6d                                                   |", r.ntabCode);
        break;
    case 'Q':
        Emit(out, "| SQL error  %6d                                                    |", r.sqlCode);
        Emit(out, "| %-68.68s |", r.sqlMessage);
        shown.database = true;
        break;
    case 'S':
        Emit(out, "| RSQL error  %6d                                                   |", r.rsqlCode);
        break;
    case 'T':
        Emit(out, "| RTAB error  %6d                                                   |", r.rtabCode);
        Emit(out, "| table       %-*.*s %-*.*s|", 30, 30, r.tableName, 26, 26, " ");
        Emit(out, "| db key      %-30.30s                           |", r.dbKey);
        break;
    default:
        break;
    }
}

void PrintBox(const rscpErrorInfo_t &r, const Out &out) {
    Emit(out, "%s", ".------------------------------============----------------------------.");
    Emit(out, "%s", "|                              RSCP - Error                            |");
    Shown shown;
    const int used = rscpIUsedSlots(r);
    // Runs from the last used slot to the first. The last one is headed as the origin of the error
    // and the earlier ones as propagation.
    for (int i = used - 1; i >= 0; --i) {
        const bool final = i == used - 1;
        if (!final)
            Emit(out, "%s", kSeparator);
        BoxHeading(out, r.entry[i], final);
        BoxBody(out, r, r.entry[i], shown);
    }
    // An SQL code without a 'Q' slot may be left from something else, hence the cautious wording
    // of the line printed for it.
    if (r.sqlCode != 0 && !shown.database) {
        Emit(out, "%s", kSeparator);
        Emit(out, "%s", "| Some SQL information, which may or may not belong to this error:     |");
        Emit(out, "| SQL error code  %6d                                               |", r.sqlCode);
        Emit(out, "| %-68.68s |", r.sqlMessage);
    }
    if (r.osErrno != 0 && !shown.fileSystem) {
        Emit(out, "%s", kSeparator);
        Emit(out, "%s", "| Some OS information, which may or may not belong to this error:      |");
        Emit(out, "| errno%6d  %-55.55s |", r.osErrno, ErrnoText(r.osErrno));
    }
    // A blank in the first character means that no impromptu initialization was recorded.
    if (r.impromptu[0] != ' ') {
        Emit(out, "%s", kSeparator);
        Emit(out, "| Impromptu CCC initialization by %-30.30s       |", r.impromptu);
    }
    Emit(out, "%s", "`----------------------------------------------------------------------'");
}

// --- style 2 ---------------------------------------------------------------

bool AnySlotOf(const rscpErrorInfo_t &r, QOR_UC source) {
    for (int i = 0; i < rscpIUsedSlots(r); ++i)
        if (r.entry[i].source == source)
            return true;
    return false;
}

void ListSeparator(const Out &out, const rscpErrorEntry_t &e) {
    if (!h_rscpo_err_pri_w_no) {
        Emit(out, "%s", kDashes40);
        return;
    }
    QOR_UC line[kLineBuffer];
    // 18 dashes, a blank, 20 columns and a dash make 40 characters, the width of the plain
    // separator. The loop then turns the padding into dashes, so only the number interrupts the
    // line.
    const int n = std::snprintf(line, sizeof line, "------------------ %20lld-", Sequence(e));
    for (int i = 0; i < n; ++i)
        if (line[i] == ' ')
            line[i] = '-';
    Emit(out, "%s", line);
}

void ListLibraryLines(const Out &out, const rscpErrorEntry_t &e) {
    const Param p3 = P3(e);
    const Param p4 = P4(e);
    Emit(out, "module: %-8.8s location:%5d line:%6d", e.module, e.location, e.line);
    // The fixed part takes 22 characters, which leaves 77 for p3 and p4 together before Emit cuts
    // the line.
    Emit(out, "TSL01: %-3.3s  %-3s %-*.*s  %-3s %-*.*s", e.messageId, p3.label, p3.width, p3.width, p3.text, p4.label,
         p4.width, p4.width, p4.text);
}

void ListSlot(const Out &out, const rscpErrorInfo_t &r, const rscpErrorEntry_t &e, bool final) {
    ListSeparator(out, e);
    // A hidden 'C' slot skips the source line and the whole switch and goes straight to the common
    // lines at the end. 'C', 'E' and 'P' slots reach the same lines by break, while the other
    // cases return.
    const bool ownHidden = !h_rscpo_err_pri_w_me && e.source == 'C';
    if (!ownHidden) {
        Emit(out, final ? "from: %s" : "propagated from: %s", rscpISourceName(e.source));
        switch (e.source) {
        case 'C':
        case 'E':
        case 'P':
            break;
        case 'F':
            Emit(out, "%-72.72s", r.fsText);
            Emit(out, "errno: %d  %s", r.osErrno, ErrnoText(r.osErrno));
            return;
        case 'I':
        case 'O':
            Emit(out, "code: %d", Code(e));
            Emit(out, "%-80.68s", e.text);
            ListLibraryLines(out, e);
            return;
        case 'N':
            Emit(out, "NTAB error  %6d", r.ntabCode);
            return;
        case 'Q':
            Emit(out, "SQL error  %6d", r.sqlCode);
            Emit(out, "%-68.68s", r.sqlMessage);
            return;
        case 'S':
            Emit(out, "RSQL error  %6d", r.rsqlCode);
            return;
        case 'T':
            Emit(out, "RTAB error  %6d", r.rtabCode);
            Emit(out, "table %-*.*s", 30, 30, r.tableName);
            Emit(out, "db key %-30.30s", r.dbKey);
            return;
        default:
            return;
        }
    }
    Emit(out, "code:%5d  %-13.13s", Code(e), rscpICodeRow(e.code).nameAndText);
    Emit(out, "%-68.68s", e.text);
    ListLibraryLines(out, e);
}

void PrintList(const rscpErrorInfo_t &r, const Out &out) {
    if (r.impromptu[0] != ' ') {
        Emit(out, "%s", kDashes40);
        Emit(out, "Impromptu CCC initialization by %-.30s", r.impromptu);
    }
    if (r.osErrno != 0 && !AnySlotOf(r, 'F')) {
        Emit(out, "%s", kDashes40);
        Emit(out, "from: OS: (maybe not related) errno: %d  %s", r.osErrno, ErrnoText(r.osErrno));
    }
    if (r.sqlCode != 0 && !AnySlotOf(r, 'Q')) {
        Emit(out, "%s", kDashes40);
        Emit(out, "from DB: (maybe not related) SQL error code  %6d  %-68.68s", r.sqlCode, r.sqlMessage);
    }
    const int used = rscpIUsedSlots(r);
    // Goes from the first slot to the last, the opposite of the box, but the last used slot is
    // still the one named as origin.
    for (int i = 0; i < used; ++i)
        ListSlot(out, r, r.entry[i], i == used - 1);
    Emit(out, "%s", "---------------------------------------.");
}

// --- short form --------------------------------------------------------------

void ShortSlot(const Out &out, const rscpErrorEntry_t &e, const char *placeFormat) {
    // Text and parameters go to the writer directly with their own lengths, so the 99 character
    // limit of Emit does not apply to them. The writer must rely on the length, not on a
    // terminator.
    out.writer(e.text, RSCP_ERR_TEXT, out.argument);
    if (e.p3Length > 0)
        out.writer(e.p3, e.p3Length, out.argument);
    if (e.p4Length > 0)
        out.writer(e.p4, e.p4Length, out.argument);
    QOR_UC line[kLineBuffer];
    // placeFormat has to consume exactly these arguments: width, precision, module, location and
    // line.
    int n = std::snprintf(line, sizeof line, placeFormat, 8, 8, e.module, e.location, e.line);
    n = n < 0 ? 0 : (n < kLineBuffer ? n : kLineBuffer - 1);
    out.writer(line, n, out.argument);
}

// --- system log ------------------------------------------------------------

void LogLibraryEntry(const rscpErrorEntry_t &e) {
    QOR_UC block[kSyslogBlock];
    std::memset(block, ' ', sizeof block);
    const int n3 = e.p3Length < kSyslogParams ? e.p3Length : kSyslogParams;
    std::memcpy(block, e.p3, static_cast<std::size_t>(n3));
    // p4 follows p3 without a gap and gets what is left of the 53 bytes. With p3 of 40 and p4 of
    // 20, 13 bytes of p4 are kept; a p3 of 53 or more leaves none.
    const int room = kSyslogParams - n3;
    const int n4 = e.p4Length < room ? e.p4Length : room;
    std::memcpy(block + n3, e.p4, static_cast<std::size_t>(n4));
    std::memcpy(block + kSyslogModule, e.module, sizeof e.module);
    QOR_UC location[16];
    std::snprintf(location, sizeof location, "%*d", 3, e.location);
    // Copies the three digits without the terminator, so location 42 becomes a blank and 42, and
    // the block is passed on as 64 bytes with no end mark.
    std::memcpy(block + kSyslogLocation, location, 3);
    rscpHook_rslgwri2('k', e.messageId, block);
}

// Slots from 'N', 'Q' and 'S' write nothing, and 'F' and 'T' write only when the record holds a
// text or key for them.
void LogEntry(const rscpErrorInfo_t &r, const rscpErrorEntry_t &e) {
    switch (e.source) {
    case 'C':
    case 'E':
    case 'I':
    case 'O':
    case 'P':
        LogLibraryEntry(e);
        break;
    case 'F':
        if (r.fsText[0] != ' ')
            rscpHook_rslgw1param(r.fsText, strflen(r.fsText, sizeof r.fsText));
        break;
    case 'T':
        if (!strfempty(r.dbKey, 3)) {
            const rscpSyslogParam_t key = {strflen(r.dbKey, sizeof r.dbKey), r.dbKey};
            rscpHook_rslgwparams(1, &key);
        }
        break;
    default:
        break;
    }
}

void WriteProtocolLine(const QOR_UC *line, int length) {
    // Using the length as both width and precision writes exactly that many columns and reads no
    // further, so the line needs no terminator.
    std::fprintf(h_protocol_file, "%*.*s\n", length, length, line);
}

} // namespace

// Any value other than 2 selects the box.
void rscpsps__set_pri_style(int style) { h_rscpo_err_pri_style = style == 2 ? 2 : 1; }
int rscpgps__get_pri_style() { return h_rscpo_err_pri_style; }
// Only 1 switches the numbers on, whereas rscpspwm__set_pri_w_me takes every nonzero value as on.
void rscpspwn__set_pri_w_no(int value) { h_rscpo_err_pri_w_no = value == 1; }
int rscpgpwn__get_pri_w_no() { return h_rscpo_err_pri_w_no; }
void rscpspwm__set_pri_w_me(int value) { h_rscpo_err_pri_w_me = value != 0; }
int rscpgpwm__get_pri_w_me() { return h_rscpo_err_pri_w_me; }

void rscpep4_err_print4(const rscpErrorInfo_t *record, rscpLineWriter_t *writer, void *argument) {
    if (record == nullptr)
        return;
    const Out out{writer, argument};
    if (h_rscpo_err_pri_style == 2)
        PrintList(*record, out);
    else
        PrintBox(*record, out);
}

void rscpep2_line_using_proc_wrapper(const QOR_UC *line, int length, void *function) {
    // The plain function travels as the writer's argument and is cast back to its own type here,
    // so this wrapper may only be paired with a pointer of that type.
    reinterpret_cast<rscpTraceFunction_t *>(function)(line, length);
}

void rscpep2_err_print2(const rscpErrorInfo_t *record, rscpTraceFunction_t *function) {
    rscpep4_err_print4(record, rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(function));
}

void rscpep1_err_print1(const rscpErrorInfo_t *record, FILE *stream) {
    // Must be set before the first line is written. It is shared, so two threads printing to
    // different streams would mix their output.
    h_protocol_file = stream;
    std::fputs(" \n", stream);
    rscpep2_err_print2(record, WriteProtocolLine);
    std::fflush(stream);
}

void rscpep4s_err_print4_short(const rscpErrorInfo_t *record, rscpLineWriter_t *writer, void *argument) {
    if (record == nullptr)
        return;
    const Out out{writer, argument};
    const int used = rscpIUsedSlots(*record);
    // The slot order is the reverse of the long form: style 2 starts with the last slot, style 1
    // with the first.
    if (h_rscpo_err_pri_style == 2) {
        for (int i = used - 1; i >= 0; --i)
            ShortSlot(out, record->entry[i], "  at %-*.*s location=%d line=%d");
    } else {
        for (int i = 0; i < used; ++i)
            ShortSlot(out, record->entry[i], "  at %-*.*s locat=%d line=%d");
    }
}

void rscpep2s_err_print2_short(const rscpErrorInfo_t *record, rscpTraceFunction_t *function) {
    rscpep4s_err_print4_short(record, rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(function));
}

void rscpep3_err_print3(rscpErrorInfo_t *record) {
    if (record == nullptr)
        return;
    for (int i = 0; i < rscpIUsedSlots(*record); ++i) {
        rscpErrorEntry_t &e = record->entry[i];
        // A slot logged earlier is passed over, so a repeated call writes only slots added since.
        if (e.logged)
            continue;
        LogEntry(*record, e);
        // Set even when LogEntry had nothing to write for the source, so such a slot is not looked
        // at again.
        e.logged = 1;
    }
}
