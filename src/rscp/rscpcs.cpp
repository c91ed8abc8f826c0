// rscpcs.cpp - the cache status report, its sections in their order, and
// the silent dump of the invalidation.
#include "rscp/rscpcs.h"

#include <iterator>
#include <cstdarg>
#include <cstring>

#include "rscp/rscpccc.h"
#include "rscp/rscpcnam.h"
#include "rscp/rscperr.h"
#include "rscp/rscpt1sc.h"
#include "text/rfbfmt.h"
#include "text/rfbstr.h"

namespace {

// Writes the state of the character code cache as text lines, each handed to a writer function
// supplied by the caller. The entry function expands the section bits, stops early when no cache
// is attached, and otherwise calls the section writers in a fixed order. They share a Report,
// which carries the writer and the detail flag, and read the attached area through Area(), the
// pending counters of the calling thread and the counters of the process. Offsets and lengths of
// variable texts pass through AreaText before they are followed. Reading is not entirely passive:
// the read statistics reset one set of process counters.
constexpr std::size_t kLine = 256;
constexpr char kDashes[] = "-----------------";
constexpr int kName = 4; // code page columns

// Section bits.
constexpr uint32_t kSummary = 1;
constexpr uint32_t kRecords = 2;
constexpr uint32_t kReads = 4;
// Stands for four sections at once: the entry function adds the bits 64, 128, 256 and 512 when it
// is set.
constexpr uint32_t kMore = 8;
constexpr uint32_t kSegments = 16;
// Selects no section of its own. It makes the others show the state history, empty records and
// all-zero counters as well.
constexpr uint32_t kDetail = 32;
constexpr uint32_t kReorg = 64;
constexpr uint32_t kLanguages = 128;
constexpr uint32_t kZex = 256;
constexpr uint32_t kCounters = 512;

// One line assembled piece by piece, then written.
class Line {
  public:
    // The writer is only remembered here; nothing reaches it before Write.
    explicit Line(rscpTraceFunction_t *writer) : writer_(writer) {}
    // Appends behind the text so far, limited to the room left in the buffer. The position is
    // measured again from the text itself, so it does not depend on what the formatter returns.
    // The format attribute counts the implicit object as argument 1, hence 2 and 3.
    Line &Add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vsprintf_sRFB(text_ + used_, sizeof text_ - used_, format, args);
        va_end(args);
        used_ = strnlenRFB(text_, sizeof text_);
        return *this;
    }
    void Write() { writer_(text_, static_cast<int>(used_)); }

  private:
    rscpTraceFunction_t *writer_;
    char text_[kLine] = {};
    std::size_t used_ = 0;
};

// The destination and the options of one report. Out formats and delivers a complete line; Start
// opens a Line for rows whose number of pieces is known only at run time. No line end is added, so
// the writer has to separate the lines.
class Report {
  public:
    Report(rscpTraceFunction_t *writer, uint32_t sections) : writer_(writer), sections_(sections) {}

    void Out(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char text[kLine];
        va_list args;
        va_start(args, format);
        vsprintf_sRFB(text, sizeof text, format, args);
        va_end(args);
        writer_(text, static_cast<int>(strnlenRFB(text, sizeof text)));
    }
    Line Start() const { return Line(writer_); }
    bool Detail() const { return (sections_ & kDetail) != 0; }

  private:
    rscpTraceFunction_t *writer_;
    uint32_t sections_;
};

// Needs an attached cache. The entry function tests rscpmp before it calls any section, so the
// sections use this without a test of their own.
rscpCCC_t &Area() { return *rscpmp; }

// A text of the area, or NULL when it does not lie inside.
const char *AreaText(uint32_t position, uint64_t length) {
    // Position 0 means that there is no text. Once position is known not to exceed the area, the
    // subtraction cannot wrap, while position + length could. In an area of 1000 bytes, position
    // 990 with length 20 is refused because only 10 bytes remain.
    if (position == 0 || position > Area().length || Area().length - position < length)
        return nullptr;
    return rscpAreaAt(rscpmp, position);
}

// A NUL-terminated name in the area, or NULL.
const char *AreaName(uint32_t position) {
    // Asking for one byte guarantees that position lies before the end of the area, so the search
    // below has at least one byte to look at.
    const char *start = AreaText(position, 1);
    if (start == nullptr)
        return nullptr;
    // The search for the terminator ends with the area, so a name that runs up to the end without
    // one is refused instead of being read beyond it.
    const std::size_t room = Area().length - position;
    return std::memchr(start, '\0', room) != nullptr ? start : nullptr;
}

const char *Truth(uint32_t value) { return value != 0 ? "TRUE" : "FALSE"; }
// Takes an unsigned char so that bytes from 128 up compare as large values and become dots.
char Printable(unsigned char c) { return c >= 32 && c < 127 ? static_cast<char>(c) : '.'; }

// --- A: summary and regions ------------------------------------------------------

const char *MemoryState(uint32_t version) {
    // The version field also tells how far the area has been built; only one value counts as
    // complete. Section D prints the same field as a plain number.
    switch (version) {
    case RSCP_VERSION_COMPLETE:
        return "initialized";
    case RSCP_VERSION_HALF:
        return "half-cooked";
    case RSCP_VERSION_THREE_QUARTER:
        return "three-quarter cooked";
    default:
        return "not good";
    }
}

// Every bar is scaled to the whole area, so bars printed below each other line up as a map of it.
void Bar(char *bar, uint32_t from, uint32_t to) { percentage_bar(bar, from, to, Area().length); }

// Walks the area from low to high offsets: what lies before the T1 tables, the T1 tables, a gap,
// the T2 tables, a gap, and the long characters. One buffer serves all the bars, so each Bar call
// has to come before the line that prints it.
void Regions(Report &r) {
    const rscpCCC_t &a = Area();
    char bar[RSCP_BAR + 1];
    // Subtracts as signed numbers, so that borders which have crossed show up as a negative size
    // and not as a huge one.
    const auto gap = [](uint32_t high, uint32_t low) { return static_cast<long>(high) - static_cast<long>(low); };
    Bar(bar, 0, a.first_t1);
    r.Out("| start of CCCT1  %8ld |---            %*.*s", static_cast<long>(a.first_t1), RSCP_BAR, RSCP_BAR, bar);
    r.Out("| noof char CCCT1s      |--| %7d", a.noof_t1);
    Bar(bar, a.first_t1, a.end_t1);
    r.Out("| noof char CCCT3s      |--| %7d       %*.*s", a.noof_t3, RSCP_BAR, RSCP_BAR, bar);
    r.Out("| end   of CCCT1  %8ld |---", static_cast<long>(a.end_t1));
    Bar(bar, a.end_t1, a.first_t2);
    r.Out("| free                  ---|%8ld bytes %*.*s", gap(a.first_t2, a.end_t1), RSCP_BAR, RSCP_BAR, bar);
    r.Out("| start of CCCT2  %8ld |---", static_cast<long>(a.first_t2));
    Bar(bar, a.first_t2, a.end_t2);
    r.Out("| noof char CCCT2s      ---| %7d       %*.*s", a.noof_t2, RSCP_BAR, RSCP_BAR, bar);
    r.Out("| end   of CCCT2  %8ld |---", static_cast<long>(a.end_t2));
    Bar(bar, a.end_t2, a.first_t7);
    r.Out("| free                  ---|%8ld bytes %*.*s", gap(a.first_t7, a.end_t2), RSCP_BAR, RSCP_BAR, bar);
    r.Out("| start of long c.%8ld |---", static_cast<long>(a.first_t7));
    Bar(bar, a.first_t7, a.end_t7);
    r.Out("| for long chars        ---|%8ld bytes %*.*s", gap(a.end_t7, a.first_t7), RSCP_BAR, RSCP_BAR, bar);
    r.Out("| end   of long c.%8ld |---", static_cast<long>(a.end_t7));
    r.Out("| length          %8ld", static_cast<long>(a.length));
    // The recorded size is compared with the stretch from the end of T2 to the end of the long
    // characters, free space included, and is shown only when the two differ.
    if (a.cache07 != a.end_t7 - a.end_t2) {
        r.Out("---");
        r.Out("| TCP07 area size %9ld", static_cast<long>(a.cache07));
    }
}

void SectionA(Report &r) {
    const rscpCCC_t &a = Area();
    // The precision limits the eyecatcher to 12 characters, so it needs no terminator in the area.
    r.Out("-----------------%-*.*s---", 12, 12, a.eyecatcher);
    r.Out("| Char code cache");
    r.Out("| kind of memory             %-*.*s", RSCP_KIND_OF_MEMORY, RSCP_KIND_OF_MEMORY, a.kind_of_memory);
    const uint32_t state = h_ccc_state;
    if (state == 1 || state == 2 || state == 4 || state == 5)
        r.Out("| state of memory    %15.15s", MemoryState(a.version));
    // Entry 0 of the history belongs to the current state, which is why its time is shown here and
    // the detail loop below starts at 1.
    r.Out("| state of process   %15.15s  (since %14.14s)", name_state(state), h_ccc_state_history[0].stamp);
    if (r.Detail())
        for (int i = 1; i < RSCP_HISTORY; ++i)
            r.Out("|            after   %15.15s  (since %14.14s)", name_state(h_ccc_state_history[i].state),
                  h_ccc_state_history[i].stamp);
    // The remaining values describe a finished cache, so they are left out in any other state.
    // This section makes the test itself because it also runs when the cache is not ready.
    if (state == RSCP_STATE_INITIALIZED) {
        const char *protection = a.ProtectStatus == 1   ? "(read-only)"
                                 : a.ProtectStatus == 0 ? "(read-write)"
                                                        : "(permission undefined)";
        r.Out("| address             0x%08lx  %s", reinterpret_cast<unsigned long>(rscpmp), protection);
        // Lists the other addresses in the attach table; free slots and the address already
        // printed above are passed over.
        for (void *seen : a.attach)
            if (seen != nullptr && seen != rscpmp)
                r.Out("|   also seen at      0x%08lx", reinterpret_cast<unsigned long>(seen));
        r.Out("| noof char codes            %7d", a.noof_char_codes);
        r.Out("| max qor code               %7d", static_cast<int>(a.max_intern_code));
        r.Out("| max enhanced uchar         %7d", static_cast<int>(a.max_intern_uchar));
        r.Out("| TCP01 mappings             %7d", a.tcp01_mappings);
        if (a.unused_tcp00_entries != 0)
            r.Out("| Unused TCP00 entries     %9ld", static_cast<long>(a.unused_tcp00_entries));
        Regions(r);
    }
    r.Out("%s", kDashes);
}

// --- B: lookup records -------------------------------------------------------------

const char *const kVariantLetters[4] = {" ", "c", "s", "S"};

// A record is empty when none of its four variants has an anchor or a table count in either
// direction. Shortcuts and properties such as the blank play no part.
bool Empty(const rscpCPInfo &c) {
    for (int v = 0; v < 4; ++v)
        if (c.in[v].t1 != 0 || c.out[v].t2 != 0 || c.in[v].tables != 0 || c.out[v].tables != 0)
            return false;
    return true;
}

// Visits the lookup records in the order they are stored and leaves out empty ones unless detail
// is asked for. Sections B and J both use it, so they list the same code pages.
template <typename Each> void ForEachRecord(const Report &r, Each each) {
    rscpCPInfo *records = rscpLookupRecords(rscpmp);
    for (uint32_t i = 0; i < Area().noof_char_codes; ++i)
        if (r.Detail() || !Empty(records[i]))
            each(records[i]);
}

// The seven table values of one variant, after the code page and letter.
void VariantValues(Line &line, const rscpCPInfo &c, int v) {
    // The values are the T1 and T2 anchors, the numbers of T1, T2 and T3 tables, and the
    // characters in and out. The T2 number is not stored but derived: 1 when there is an anchor,
    // otherwise 0. The widths have to match the headings of section B and the shortcut rows.
    line.Add("%4d%8ld %3d %2d %3d %7d%7d", c.in[v].t1, static_cast<long>(c.out[v].t2), c.in[v].tables,
             c.out[v].t2 != 0 ? 1 : 0, c.out[v].tables, static_cast<int>(c.in[v].chars),
             static_cast<int>(c.out[v].chars));
}

void Record(Report &r, const rscpCPInfo &c) {
    // Add returns a reference to the temporary that Start created. Copying it into a Line keeps
    // the text; a reference would dangle after this statement.
    Line first = r.Start().Add("| %-*.*s%-*.*s", kName, kName, c.codePage, kName, kName, " ");
    VariantValues(first, c, 0);
    // An A marks a code page that depends on the language and falls under the heading "ambiguous";
    // an X marks one with a combining byte, under "piled".
    first.Add("  %4d,%-4d %2d%2d%c%c %1d:", c.nlsMajor, c.nlsMinor, c.unitBits, c.family,
              c.languageDependent ? 'A' : ' ', c.combining != 0 ? 'X' : '_', static_cast<int>(c.blankLength));
    // The stored length is printed as it is, but the bytes shown are limited by the size of the
    // array.
    for (uint32_t i = 0; i < c.blankLength && i < sizeof c.blank; ++i)
        first.Add("%02x", c.blank[i]);
    first.Write();
    // One row for each variant that has an anchor. The property columns stay blank here because
    // those values belong to the code page and not to a variant.
    for (int v = 0; v < 4; ++v) {
        if (c.in[v].t1 == 0 && c.out[v].t2 == 0)
            continue;
        Line line = r.Start().Add("| %-*.*s%-*.*s", kName, kName, c.codePage, kName, kName, kVariantLetters[v]);
        VariantValues(line, c, v);
        line.Add("      ,             :").Write();
    }
    // Follows the chain of shortcuts that start from this code page. The stored count bounds the
    // walk, so a chain that leads back into itself still ends, and a position that yields no
    // shortcut ends it early.
    uint32_t position = c.shortcutIn;
    for (uint32_t i = 0; i < c.shortcutInCount; ++i) {
        const rscpT1Shortcut_t *s = rscpIT1ShortcutAt(position);
        if (s == nullptr)
            break;
        // The target code page takes the place of the variant letter. The T1 anchor, the copied
        // count and the characters fall under the in, T1s and in headings of the ordinary rows.
        r.Out("| %-*.*s%-*.*s%4d         %3d        %7d             ,             :", kName, kName, s->incode, kName,
              kName, s->outcode, s->t1, s->copied, static_cast<int>(s->chars));
        position = s->nextIn;
    }
}

void SectionB(Report &r) {
    r.Out("%s", kDashes);
    r.Out("| Char code cache");
    // The legend shares its lines with the upper parts of the column headings, so text cannot be
    // moved here without shifting the columns. The letters are those of kVariantLetters.
    r.Out("| %-*.*s%-*.*s=control codes and QOR's characters                           ", kName, kName, " ", kName,
          kName, "S");
    r.Out("| %-*.*s%-*.*s=control codes                                     piled      ", kName, kName, " ", kName,
          kName, "c");
    r.Out("| %-*.*s%-*.*s=QOR's characters                             ambiguous|      ", kName, kName, " ", kName,
          kName, "s");
    r.Out("| %-*.*s|     __anchor__              _no.of_chars major/      enc|| len: ", kName, kName, " ");
    r.Out("| %-*.*s|     in     out T1s T2s T3s     in    out   /minor  bit ||| bytes", kName, kName, "name");
    ForEachRecord(r, [&](const rscpCPInfo &c) { Record(r, c); });
    r.Out("%s", kDashes);
}

// --- C: read statistics --------------------------------------------------------------

void SectionC(Report &r) {
    const char dashes[] = "----------------";
    r.Out("--%-16.16s|%10.10s|%10.10s|%10.10s|%10.10s|", dashes, dashes, dashes, dashes, dashes);
    r.Out("| %-16.16s %10.10s %10.10s %10.10s %10.10s", "read statistic", "total", "in thread", "total", "in process");
    r.Out("| %-16.16s %10.10s %10.10s %10.10s %10.10s", " ", "for", "since last", "for", "since last");
    r.Out("| %-16.16s %10.10s %10.10s %10.10s %10.10s", "table name", "cache", "shm update", "process", "statistic");
    // Counts this thread has gathered but not yet added to the cache. They are shown beside the
    // cache total and not included in it.
    const rscpPendingStats_t &pending = h_rscp_thr_data_ptr->pending;
    for (uint32_t kind = 0; kind < RSCP_TABLE_KINDS; ++kind) {
        const long cache = static_cast<long>(Area().table_reads[kind]);
        const long waiting = static_cast<long>(pending.tableReads[kind]);
        const long process = static_cast<long>(h_table_reads[kind]);
        const long statistic = static_cast<long>(h_table_new_reads[kind]);
        // Each report with this section starts the "since last statistic" column again from zero.
        // The value is copied first, and the reset comes before the test below, so it happens for
        // skipped rows too.
        h_table_new_reads[kind] = 0;
        // A table kind without any reads is left out unless detail is asked for.
        if (!r.Detail() && cache == 0 && waiting == 0 && process == 0 && statistic == 0)
            continue;
        Line line = r.Start().Add("| %-16.16s %10ld", rscpnt__name_table(kind), cache);
        // A zero is shown as blanks, so that rows with something pending stand out.
        if (waiting != 0)
            line.Add("  +%8ld", waiting);
        else
            line.Add("%10s", " ");
        line.Add(" %10ld ", process);
        if (statistic != 0)
            line.Add("%10ld", statistic);
        else
            line.Add("%10s", " ");
        line.Write();
    }
    r.Out("--%-16.16s|%10.10s|%10.10s|%10.10s|%10.10s|", dashes, dashes, dashes, dashes, dashes);
}

// --- D, E, F: reorganisation, counters, settings ----------------------------------

void ProcessLine(Report &r, const char *format, const rscpProcessPair_t &p, bool always) {
    // A pair of zeros means that no process is recorded. The format must take exactly two long
    // values, the process and its parent.
    if (always || p.pid != 0 || p.ppid != 0)
        r.Out(format, static_cast<long>(p.pid), static_cast<long>(p.ppid));
}

void SectionD(Report &r) {
    const rscpCCC_t &a = Area();
    r.Out("%s", kDashes);
    // The raw number, where section A shows the same field as a word.
    r.Out("| layout version   %9ld", static_cast<long>(a.version));
    r.Out("| creation date    %-*.*s", RSCP_STAMP, RSCP_STAMP, a.createdate);
    r.Out("| last reorg date  %-*.*s", RSCP_STAMP, RSCP_STAMP, a.lastreorgdate);
    r.Out("| reorg_version     %9ld", static_cast<long>(a.reorg_version));
    r.Out("| noof_reorgs       %9ld", static_cast<long>(a.noof_reorgs));
    r.Out("| reorg_done        %9s", Truth(a.reorg_done));
    r.Out("| reorg_reason      %-*.*s", RSCP_REASON, RSCP_REASON, a.reorg_reason);
    // Only the creator is shown unconditionally; the other two lines appear once a process has
    // been recorded for them.
    ProcessLine(r, "| created by        %9ld (parent PId %ld)", a.created_by, true);
    ProcessLine(r, "| invalidated by    %9ld (parent PId %ld)", a.invalidated_by, false);
    ProcessLine(r, "| reorganized by    %9ld (parent PId %ld)", a.reorganized_by, false);
    r.Out("| dd_reorg_version  %9ld", static_cast<long>(a.dd_reorg_version));
    r.Out("| noof_dd_reorgs    %9ld", static_cast<long>(a.noof_dd_reorgs));
    r.Out("| dd_reorg_done     %9s", Truth(a.dd_reorg_done));
    r.Out("| overflow          %9ld", static_cast<long>(a.overflow));
    r.Out("| attaches          %9ld", static_cast<long>(a.attaches));
}

void SectionE(Report &r) {
    const rscpCCC_t &a = Area();
    const rscpPendingStats_t &p = h_rscp_thr_data_ptr->pending;
    // The number behind the plus sign is this thread's share that is still waiting, so the current
    // total is the sum of both.
    r.Out("| lookups           %9ld +%20ld", static_cast<long>(a.lookups), static_cast<long>(p.lookups));
    r.Out("| create object     %9ld +%20ld", static_cast<long>(a.create_object), static_cast<long>(p.createObject));
    // The counter of ZEX is the header's last, shown fourth.
    static const struct {
        // Position of the counter in both clone arrays, the one of the area and the one of the
        // thread. The rows are printed in table order, whatever this number is.
        int index;
        const char *name;
    } kClones[RSCP_CLONE_COUNTERS] = {
        {0, "clone CActivate"},  {1, "clone toLegacy"},   {2, "clone legacyTo"},   {17, "clone for ZEX"},
        {3, "clone UTF-8 to"},   {4, "clone UTF-8 to"},   {5, "clone UTF-8 to"},   {6, "clone UTF-8 to"},
        {7, "clone UTF-8 to"},   {8, "clone to UTF-8"},   {9, "clone to UTF-8"},   {10, "clone to UTF-8"},
        {11, "clone to UTF-8"},  {12, "clone to UTF-8"},  {13, "clone UTF-16 to"}, {14, "clone UTF-16 to"},
        {15, "clone to UTF-16"}, {16, "clone to UTF-16"},
    };
    // Several rows carry the same name, so they can be told apart only by their order.
    for (const auto &c : kClones)
        r.Out("|   %-16.16s%9ld +%20ld", c.name, static_cast<long>(a.clone[c.index]),
              static_cast<long>(p.clone[c.index]));
}

const char *Utf8Gui(uint32_t value) {
    static const char *const kNames[] = {"yes", "user_choice", "never", "enforce", "automatic"};
    // The value is unsigned, so one comparison covers everything outside the table; 0 is "yes" and
    // 4 "automatic".
    return value < std::size(kNames) ? kNames[value] : " ? ?";
}
const char *Switch(uint32_t value) { return value == 0 ? "disable" : value == 1 ? "enable" : " ? ?"; }

// Chooses between two formats because a zero may mean either that nothing was counted or that the
// counter is not in use. Both have to take one long value.
void Count(Report &r, const char *format, const char *unused, uint32_t value) {
    r.Out(value != 0 ? format : unused, static_cast<long>(value));
}

// A language list: short ones in one line, long ones in pieces.
struct ListForms {
    // The quoted and piece members are used as formats and must take two lengths and a text; the
    // other four are printed as plain text. The lists in section F fill the members by position,
    // so their order matters.
    const char *notPossible, *empty, *quoted, *longHead, *piece, *notInitialized;
};

void LanguageList(Report &r, const rscpLangList_t &list, const ListForms &f) {
    constexpr uint32_t kShort = 23;
    constexpr uint32_t kPiece = 32;
    // State 1 means that the list cannot exist and state 2 that it has been filled in. Any other
    // value counts as not initialized, and position and length are not looked at.
    if (list.state == 1) {
        r.Out("%s", f.notPossible);
        return;
    }
    if (list.state != 2) {
        r.Out("%s", f.notInitialized);
        return;
    }
    const char *text = AreaText(list.position, list.length);
    // A list that does not lie inside the area is reported as empty, just like one of length 0.
    if (list.position == 0 || list.length == 0 || text == nullptr) {
        r.Out("%s", f.empty);
        return;
    }
    // The text in the area is not taken to be terminated; the length is passed as width and
    // precision to delimit it.
    if (list.length <= kShort) {
        r.Out(f.quoted, static_cast<int>(list.length), static_cast<int>(list.length), text);
        return;
    }
    r.Out("%s", f.longHead);
    // Longer lists are cut into pieces of 32: a list of 70 bytes gives lines of 32, 32 and 6.
    for (uint32_t at = 0; at < list.length; at += kPiece) {
        const int n = static_cast<int>(list.length - at < kPiece ? list.length - at : kPiece);
        r.Out(f.piece, n, n, text + at);
    }
}

void SectionF(Report &r) {
    const rscpCCC_t &a = Area();
    const rscpPendingStats_t &p = h_rscp_thr_data_ptr->pending;
    // A 64-bit number has at most 20 digits, so 24 bytes hold it with its terminator.
    char header[24], waiting[24];
    sprintf_sRFB(header, sizeof header, "%lu", static_cast<unsigned long>(a.conv_bytes_in));
    sprintf_sRFB(waiting, sizeof waiting, "%lu", static_cast<unsigned long>(p.convBytesIn));
    r.Out("| conv.bytes (in) %20s +%20s", header, waiting);
    sprintf_sRFB(header, sizeof header, "%lu", static_cast<unsigned long>(a.conv_bytes_out));
    sprintf_sRFB(waiting, sizeof waiting, "%lu", static_cast<unsigned long>(p.convBytesOut));
    r.Out("| conv.bytes(out) %20s +%20s", header, waiting);
    Count(r, "| fill.space(out)   %9ld", "| fill.space(out)   %9ld   or unused", a.fill_space_out);
    Count(r, "| fill.bytes(out)   %9ld", "| fill.bytes(out)   %9ld   or unused", a.fill_bytes_out);
    Count(r, "| trunc.bytes(in)   %9ld", "| trunc.bytes(in)   %9ld   or unused", a.trunc_bytes_in);
    r.Out("---");
    r.Out("| mbc_in_sbcs       %9s", Truth(a.mbc_in_sbcs));
    r.Out("| mbc_copy          %9d", static_cast<int>(a.mbc_copy));
    r.Out("| utf8gui           %9s", Utf8Gui(a.utf8gui));
    r.Out("| rtlinltr          %9s", Switch(a.rtlinltr));
    r.Out("| bidi_ctrl_filter  %9s", Switch(a.bidi_ctrl_filter));
    r.Out("| print_indic_digits%9s", Switch(a.print_indic_digits));
    r.Out("| normalize_input   %9s", Switch(a.normalize_input));
    r.Out("| cfont_cache_version %7d", static_cast<int>(a.cfont_cache_version));
    r.Out("| ICUObjID          %9lu", static_cast<unsigned long>(a.ICUObjID));
    r.Out("| Legacy code page       %-*.*s", 4, 4, a.legacy_code_page);
    r.Out("---");
    r.Out("| def_country           \"%-*.*s\"", 3, 3, a.def_country);
    r.Out("---");
    // A single character without a terminator; its address can be printed as a string only because
    // the precision stops after one.
    r.Out("| def_language            \"%-*.*s\"", 1, 1, &a.def_language);
    r.Out("---");
    r.Out("| processed_languages");
    LanguageList(r, a.system_langs,
                 {"|    system            <not possible>", "|    system            <empty>",
                  "|    system            \"%-*.*s\"", "|    system  ", "|       \"%-*.*s\"",
                  "|    system            <not initialized>"});
    LanguageList(r, a.instance_langs,
                 {"|    instance          <not possible>", "|    instance          <empty>",
                  "|    instance          \"%-*.*s\"", "|    instance", "|       \"%-*.*s\"",
                  "|    instance          <not initialized>"});
    LanguageList(r, a.logon_langs,
                 {"| logon_languages      <not possible>", "| logon_languages      <empty>",
                  "| logon_languages      \"%-*.*s\"", "| logon_languages  ", "| \"%-*.*s\"",
                  "| logon_languages      <not initialized>"});
    r.Out("%s", kDashes);
}

// --- G: language mappings ----------------------------------------------------------------

void LanguageMap(Report &r) {
    const rscpCCC_t &a = Area();
    r.Out("| language to MB code page mapping");
    // Uses the same state values as the language lists: 1 not possible, 2 filled in, anything else
    // not initialized.
    if (a.lang_map_state == 1) {
        r.Out("|    lang -> MB c.p.   <not possible>");
        return;
    }
    if (a.lang_map_state != 2) {
        r.Out("|    lang -> MB c.p.   <not initialized>");
        return;
    }
    // The slot number is the language key less 32, so slot 37 belongs to the key E (69).
    for (int i = 0; i < RSCP_LANG_KEYS; ++i) {
        const rscpLangMapEntry_t &e = a.lang_map[i];
        // The index counts from 1, and 0 marks a key without a mapping. An index of 3 therefore
        // names mb_cp[2].
        if (e.index == 0)
            continue;
        const char key = static_cast<char>(32 + i);
        const char *locale = AreaName(e.localePosition);
        if (locale == nullptr)
            locale = "<no_locale>";
        // The index has to lie within the pages in use and within the array itself. Otherwise the
        // line shows both forms of the number instead of a name.
        if (e.index - 1 < a.mb_cp_count && e.index - 1 < RSCP_MB_CODE_PAGES) {
            const char *state = e.state == 1 ? "known" : e.state == 2 ? "working" : "unknown";
            r.Out("|    %c      ->       %-*.*s %-8.8s   %s", key, 4, 4, a.mb_cp[e.index - 1], state, locale);
        } else {
            r.Out("|    %c ->%2d ->%2d ->  <out_of_bounds>  %s", key, e.index, e.index - 1, locale);
        }
    }
}

void DbmcplCache(Report &r, const rscpDbmcpl_t &c, char which) {
    r.Out("| DBMCPL_%c_cached %9s", which, Truth(c.cached));
    // Without a cached answer the remaining fields are not shown.
    if (!c.cached)
        return;
    r.Out("|   %c_defCP       %-*.*s", which, 4, 4, c.defCP);
    r.Out("|   %c_no_of_pages %d", which, static_cast<int>(c.noOfPages));
    r.Out("|   %c_cps_offset  %12ld", which, static_cast<long>(c.cpsOffset));
    r.Out("|   %c_no_of_langs %d", which, static_cast<int>(c.noOfLangs));
    r.Out("|   %c_LangCPMap_o %12ld", which, static_cast<long>(c.langCPMapOffset));
    r.Out("|   Code pages:");
    // The names are packed in fours without terminators. The range of the whole table is checked
    // once, with a 64-bit product that cannot wrap, so the loops below need only the index. If the
    // table does not fit into the area, no names are printed.
    const char *pages = AreaText(c.cpsOffset, uint64_t{c.noOfPages} * 4);
    for (uint32_t i = 0; pages != nullptr && i < c.noOfPages; ++i)
        r.Out("|   %2d : %-*.*s", static_cast<int>(i), 4, 4, pages + 4 * i);
    r.Out("|   Language mappings:");
    const char *map = AreaText(c.langCPMapOffset, uint64_t{c.noOfLangs} * sizeof(rscpLangCPMapEntry_t));
    for (uint32_t i = 0; map != nullptr && i < c.noOfLangs; ++i) {
        // Copied out because the offset need not suit the alignment of the structure.
        rscpLangCPMapEntry_t e;
        std::memcpy(&e, map + i * sizeof e, sizeof e);
        char bits[32];
        langSrcBits(bits, e.sourceBits);
        const int n = static_cast<int>(i);
        // A name is printed only if the page table is usable and the number lies within it. Of the
        // other values, -1 means not set and -2 ambiguous; the rest are called strange, including
        // a valid number when the table is missing.
        if (pages != nullptr && e.page >= 0 && static_cast<uint32_t>(e.page) < c.noOfPages)
            r.Out("|   %2d : %c -> %3d  (\"%-*.*s\")    %s", n, e.key, static_cast<int>(e.page), 4, 4,
                  pages + 4 * e.page, bits);
        else if (e.page == -1)
            r.Out("|   %2d : %c -> %3d  (not set)   %s", n, e.key, static_cast<int>(e.page), bits);
        else if (e.page == -2)
            r.Out("|   %2d : %c -> %3d  (ambiguous) %s", n, e.key, static_cast<int>(e.page), bits);
        else
            r.Out("|   %2d : %c -> %3d  (strange)   %s", n, e.key, static_cast<int>(e.page), bits);
    }
}

void SectionG(Report &r) {
    LanguageMap(r);
    r.Out("%s", kDashes);
    DbmcplCache(r, Area().dbmcpl_n, 'n');
    DbmcplCache(r, Area().dbmcpl_m, 'm');
    r.Out("%s", kDashes);
}

// --- H: ZEX lists and trace switches -----------------------------------------------------

void HexDump(Report &r, const unsigned char *bytes, uint32_t length) {
    constexpr uint32_t kPerLine = 16;
    r.Out("|    %-*s |%-*s|", 2 * kPerLine, "dump:", kPerLine, "");
    for (uint32_t at = 0; at < length; at += kPerLine) {
        // Fresh, zeroed buffers for each line keep a short last line terminated, and the widths
        // pad it. Of 20 bytes the second line shows four, as 8 digits padded to 32 columns.
        char hex[2 * kPerLine + 1] = {};
        char text[kPerLine + 1] = {};
        for (uint32_t i = 0; i < kPerLine && at + i < length; ++i) {
            // Each pair of digits overwrites the terminator of the pair before it; the size passed
            // shrinks by the same amount.
            sprintf_sRFB(hex + 2 * i, sizeof hex - 2 * i, "%02X", bytes[at + i]);
            text[i] = Printable(bytes[at + i]);
        }
        r.Out("|    %-*s |%-*s|", 2 * kPerLine, hex, kPerLine, text);
    }
}

void SectionH(Report &r) {
    const rscpCCC_t &a = Area();
    r.Out("| ZEX condensed list [CodePage-Languages]");
    // The state of the instance languages decides about the condensed list as well.
    if (a.instance_langs.state == 1) {
        r.Out("|    <not possible>");
    } else if (a.instance_langs.state == 2) {
        // A list outside the area is reported in the same way as an empty one.
        const char *list = AreaText(a.condensed_langs.position, a.condensed_langs.length);
        if (list != nullptr && a.condensed_langs.length != 0) {
            r.Out("|    length [Byte]     %d", a.condensed_langs.length);
            HexDump(r, reinterpret_cast<const unsigned char *>(list), a.condensed_langs.length);
        } else {
            r.Out("|    <not available> length=%d", 0);
        }
    } else {
        r.Out("|    <not initialized>");
    }
    r.Out("---");
    r.Out("| ZEX legacy caller Language-Code Page list");
    r.Out("|    not used in non-Unicode system.");
    r.Out("---");
    r.Out("| ZEX Trace Switches: MDMP CodePages=%d. Conversions=%d.", static_cast<int>(a.mdmp_cp_trace),
          static_cast<int>(a.conversion_trace));
    r.Out("%s", kDashes);
}

// --- I: registries --------------------------------------------------------------------------

void Sequence(Report &r, const char *head, int length, const unsigned char *bytes) {
    // The head is a format and must contain exactly one %d, for the length.
    Line line = r.Start().Add(head, length);
    // The head shows the length as stored, while the bytes stop at the size of the array.
    for (int i = 0; i < length && i < RSCP_ISO2022_SEQ; ++i)
        line.Add(" %02x", bytes[i]);
    line.Write();
}

void Rule(Report &r, int index, const rscpRuleInfo_t &rule) {
    // Limits the length to the four positions a rule has, so a damaged record cannot lead the
    // loops beyond them. The stored value is printed unchanged further down.
    const int positions = rule.seqLg < 0 ? 0 : rule.seqLg > 4 ? 4 : static_cast<int>(rule.seqLg);
    // The attribute lengths are cut to their arrays for the same reason.
    const int length1 = rule.attr1Length < sizeof rule.attr1 ? rule.attr1Length : sizeof rule.attr1;
    const int length2 = rule.attr2Length < sizeof rule.attr2 ? rule.attr2Length : sizeof rule.attr2;
    r.Out("|    %3d: rule     %*.*s(%*.*s,%*.*s)", index, 2, 2, rule.id, length1, length1, rule.attr1, length2, length2,
          rule.attr2);
    r.Out("|       : Unicode  %06lX..%06lX", static_cast<unsigned long>(rule.lowest),
          static_cast<unsigned long>(rule.highest));
    r.Out("|       : seqLg    %ld", static_cast<long>(rule.seqLg));
    // Shown as a 32-bit pattern and as a signed number, because the first value may be negative:
    // -1 appears as FFFFFFFF (-1). The inner cast keeps a wider long from adding more digits.
    r.Out("|       : uidFirst %06lX (%ld)", static_cast<unsigned long>(static_cast<uint32_t>(rule.uidFirst)),
          static_cast<long>(rule.uidFirst));
    // Prints one byte-sized field of every position in a row. The field is picked by a small
    // function, so the same loop serves three rows; the one for the 32-bit fields below works
    // alike.
    const auto bytes = [&](const char *head, uint8_t (*field)(const rscpRuleInfo_t &, int)) {
        Line line = r.Start().Add("%s", head);
        for (int i = 0; i < positions; ++i)
            line.Add(" %02X", field(rule, i));
        line.Write();
    };
    bytes("|       : byteOf1  ", [](const rscpRuleInfo_t &x, int i) { return x.pos[i].byteOf1; });
    bytes("|       : minV     ", [](const rscpRuleInfo_t &x, int i) { return x.pos[i].minV; });
    bytes("|       : maxV     ", [](const rscpRuleInfo_t &x, int i) { return x.pos[i].maxV; });
    const auto numbers = [&](const char *head, int32_t (*field)(const rscpRuleInfo_t &, int)) {
        Line line = r.Start().Add("%s", head);
        for (int i = 0; i < positions; ++i)
            line.Add(" %7d", static_cast<int>(field(rule, i)));
        line.Write();
    };
    numbers("|       : byteWidth", [](const rscpRuleInfo_t &x, int i) { return x.pos[i].byteWidth; });
    numbers("|       : weight   ", [](const rscpRuleInfo_t &x, int i) { return x.pos[i].weight; });
}

void SectionI(Report &r) {
    const rscpCCC_t &a = Area();
    r.Out("| TCPDB_count     %9ld", static_cast<long>(a.TCPDB_count));
    r.Out("| db_cp_count     %9ld", static_cast<long>(a.db_cp_count));
    // The stored count and the size of the array both end the loop; the other registries here are
    // listed in the same way.
    for (int i = 0; i < a.db_cp_count && i < RSCP_DB_CODE_PAGES; ++i)
        r.Out("|    %3d:          %-*.*s", i, 4, 4, a.db_cp[i]);
    r.Out("| noof_iso2022_p. %d", a.noof_iso2022_p);
    for (int i = 0; i < a.noof_iso2022_p && i < RSCP_ISO2022_PAIRS; ++i) {
        char head[32];
        // Formatted in two steps: this one fills in the number and turns the doubled percent sign
        // into a single one, leaving a %d for Sequence to fill with the length.
        sprintf_sRFB(head, sizeof head, "|    %3d: STRT     (%%d)", i);
        Sequence(r, head, a.iso2022[i].strtLength, a.iso2022[i].strt);
        Sequence(r, "|       : BACK     (%d)", a.iso2022[i].backLength, a.iso2022[i].back);
    }
    r.Out("---");
    r.Out("| loaded_f1_count %d", static_cast<int>(a.loaded_f1_count));
    for (uint32_t i = 0; i < a.loaded_f1_count && i < RSCP_F1_TABLES; ++i) {
        const rscpF1Registered_t &f = a.f1[i];
        char decimal[24];
        sprintf_sRFB(decimal, sizeof decimal, "%llu", static_cast<unsigned long long>(f.hash));
        // The hexadecimal form is put together from two halves of 32 bits, so it comes out right
        // where long has only 32.
        r.Out("|    %3d: hash      %s (0x%08lx%08lx)", static_cast<int>(i), decimal,
              static_cast<unsigned long>(f.hash >> 32), static_cast<unsigned long>(f.hash & 0xFFFFFFFFu));
        r.Out("|         offset    %lu (0x%08lx)", static_cast<unsigned long>(f.position),
              static_cast<unsigned long>(f.position));
    }
    r.Out("---");
    r.Out("| ruleInfo_count  %d", static_cast<int>(a.ruleInfo_count));
    for (uint32_t i = 0; i < a.ruleInfo_count && i < RSCP_RULE_RECORDS; ++i)
        Rule(r, static_cast<int>(i), a.rules[i]);
    r.Out("%s", kDashes);
}

// --- J: segment sources ---------------------------------------------------------------------

const char *Source(char c) {
    // The codes are characters, not numbers. Section J prints just the first six letters of each
    // text, so a new text has to differ from the others within those.
    switch (c) {
    case '0':
        return "old db tables TCP02/03/07";
    case '2':
        return "F5-memory";
    case '3':
        return "both tables in db";
    case '4':
        return "TCPSEG db table";
    default:
        return "  elsewhere";
    }
}

void Segments(Report &r, const rscpCPInfo &c) {
    char sets[11];
    // Bit k stands for designation k and shows as its digit, a missing one as a dot: the bits 0
    // and 2 give "0.2.......".
    for (int k = 0; k < 10; ++k)
        sets[k] = (c.designations >> k & 1) != 0 ? static_cast<char>('0' + k) : '.';
    sets[10] = '\0';
    char longest[48];
    // The lengths come from the input side if any variant has one there, otherwise from the output
    // side. The two sides are not mixed within a row.
    const bool input = c.in[0].longest || c.in[1].longest || c.in[2].longest || c.in[3].longest;
    const bool output = c.out[0].longest || c.out[1].longest || c.out[2].longest || c.out[3].longest;
    if (input || output) {
        const auto at = [&](int v) { return static_cast<int>(input ? c.in[v].longest : c.out[v].longest); };
        // The labels name the variants: C for control codes, S for QOR's characters, and an
        // underscore for whichever is absent.
        sprintf_sRFB(longest, sizeof longest, "__=%.3d, C_=%.3d, _S=%.3d, CS=%.3d", at(0), at(1), at(2), at(3));
    } else {
        sprintf_sRFB(longest, sizeof longest, "no information");
    }
    r.Out("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|%s|%s|%c%c%c", kName, kName, c.codePage, Source(static_cast<char>(c.origin)),
          Source(c.source), 5, 5, c.segment, sets, longest, (c.designations >> 10 & 1) ? 'S' : ' ',
          (c.designations >> 11 & 1) ? 'I' : ' ', (c.designations >> 12 & 1) ? '7' : ' ');
}

void SectionJ(Report &r) {
    r.Out("%s", kDashes);
    r.Out("| Char code cache");
    r.Out("| %-*.*s | %*.*s|   system c.p.", kName, kName, " ", 18, 18, "about segments");
    r.Out("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|      ----.", kName, kName, " ", "source_of_TCP00", "source_of_code_page", 5,
          5, " ");
    // The headings are cut to the same six columns as the values, so "code_page" appears as
    // "code_p".
    r.Out("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|ISO-2022  |max char length", kName, kName, "name", "TCP00", "code_page", 5, 5,
          "segid");
    ForEachRecord(r, [&](const rscpCPInfo &c) { Segments(r, c); });
    r.Out("%s", kDashes);
}

void NotAllocated(Report &r) {
    // The name is a constant here because there is no area to take an eyecatcher from.
    r.Out("-----------------%-8s---", "RSCPCCCC");
    r.Out("| Char code cache");
    r.Out("| ");
    r.Out("| <not allocated>");
    r.Out("%s", kDashes);
}

} // namespace

// Writes the chosen sections in their fixed order, whatever the order of their bits, and returns 0
// in every case. All output goes through writer, which is called at least once when the cache is
// missing.
int rscpcs_cache_status(uint32_t sections, rscpTraceFunction_t *writer, void * /*unused*/) {
    const uint32_t s = (sections & kMore) != 0 ? sections | kReorg | kLanguages | kZex | kCounters : sections;
    Report r(writer, s);
    // Must come before any section, since all of them go through Area() and that follows rscpmp.
    if (rscpmp == nullptr) {
        NotAllocated(r);
        return 0;
    }
    const bool ready = h_ccc_state == RSCP_STATE_INITIALIZED;
    const auto separator = [&](bool when) {
        if (when)
            r.Out(":");
    };
    // Apart from the summary, a section runs only when it is selected and the cache is
    // initialized; in other states its tables are not read.
    const auto section = [&](uint32_t bit, void (*write)(Report &)) {
        if ((s & bit) != 0 && ready)
            write(r);
    };
    if ((s & kSummary) != 0)
        SectionA(r);
    separator((s & kSummary) != 0 && (s & kRecords) != 0);
    section(kRecords, SectionB);
    // A line with a colon separates a section from an earlier one. The mask holds the bit of this
    // section and those of the sections before it, so the value exceeds 4 only if the reads are
    // selected together with one of them: 5 gives a separator, 4 and 3 do not.
    separator((s & 7) > 4);
    section(kReads, SectionC);
    separator((s & 71) > 64);
    section(kReorg, SectionD);
    // The counters have a bit of their own but belong between two parts of the reorganisation
    // report, whose bit is therefore tested at several places.
    section(kCounters, SectionE);
    section(kReorg, SectionF);
    separator((s & 199) > 128);
    section(kLanguages, SectionG);
    separator((s & 455) > 256);
    section(kZex, SectionH);
    separator((s & 455) != 64);
    section(kReorg, SectionI);
    separator((s & 991) > 16);
    section(kSegments, SectionJ);
    return 0;
}

// A writer without visible output: each line is copied over the one before. This lets the whole
// report run and touch its data without printing anything.
void rscpdcsl_dump_cache_status_lup(const QOR_UC *text, int length) {
    static char scratch[kLine];
    // A negative length copies nothing and a long one is cut to the buffer. No terminator is
    // added.
    const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length) < sizeof scratch ? length : sizeof scratch;
    std::memcpy(scratch, text, n);
}

void rscpdcs_dump_cache_status() { rscpcs_cache_status(RSCP_STATUS_ALL, rscpdcsl_dump_cache_status_lup, nullptr); }

// Draws the stretch from..to of total as a line of RSCP_BAR characters, so the buffer needs one
// more for the terminator. X marks a covered place, a slash or backslash a half covered one at the
// start or end, and an underscore the rest.
void percentage_bar(char *buffer, long from, long to, long total) {
    char *out = buffer;
    const auto put = [&](long count, char c) {
        for (long i = 0; i < count; ++i)
            *out++ = c;
    };
    // Also keeps a total of 0 away from the divisions below. The question marks fill the full
    // width, so the layout of the report stays intact.
    if (total <= 0 || from < 0 || from > to || to > total) {
        put(RSCP_BAR, '?');
        *out = '\0';
        return;
    }
    // Both ends are counted in 50 half marks, rounded down. For 260 to 700 of 1000 they are 13 and
    // 35, which gives 6 underscores, a slash, 10 X, a backslash and, with 25 marks, 7 underscores.
    const long a = static_cast<long>(static_cast<double>(from) * 50.0 / static_cast<double>(total));
    const long b = static_cast<long>(static_cast<double>(to) * 50.0 / static_cast<double>(total));
    long lead = a / 2;
    long halfStart = a % 2;
    long mid = b / 2 - (a + 1) / 2;
    long halfEnd = b % 2;
    // The five counts add up to RSCP_BAR by construction, and the corrections below keep that sum
    // by taking from one what they give to another.
    long tail = RSCP_BAR - (b + 1) / 2;
    // A stretch too short for a whole mark still shows a half one.
    if (halfStart + mid + halfEnd == 0) {
        // The half mark takes the place of an underscore behind the stretch, or of one before it
        // when the stretch lies at the very end and nothing follows.
        if (tail >= 1) {
            tail = RSCP_BAR - 1 - (b + 1) / 2;
            ++halfEnd;
        } else {
            --lead;
            ++halfStart;
        }
    }
    // Both ends fall on the same odd half: 13 and 13 give a middle of -1 and a half on either
    // side. Since put ignores a negative count, the bar would come out one character too long
    // unless both were cleared.
    if (halfEnd > 0 && mid < 0)
        halfEnd = mid = 0;
    put(lead, '_');
    put(halfStart, '/');
    put(mid, 'X');
    put(halfEnd, '\\');
    put(tail, '_');
    *out = '\0';
}

// Shows the bits 0 to 5 as words of four letters in fixed columns, with blanks for a bit that is
// not set: 5 shows LOGI and ALOW with a gap between them. Six words and five spaces make 29
// characters, so the buffer must hold at least 30.
void langSrcBits(char *buffer, uint32_t bits) {
    static const char *const kWords[] = {"LOGI", "LOAD", "ALOW", "POSS", "ULCP", "UNOP"};
    const auto word = [&](int i) { return (bits >> i & 1) != 0 ? kWords[i] : "    "; };
    sprintf_sRFB(buffer, 30, "%s %s %s %s %s %s", word(0), word(1), word(2), word(3), word(4), word(5));
}
