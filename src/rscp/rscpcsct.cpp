// rscpcsct.cpp - shortcut tables built from the cache's T1, T2 and T3
// tables of an activated converter object.
#include "rscp/rscpcsct.h"

#include <cstdarg>
#include <cstring>

#include "rscp/rscpccc.h"
#include "rscp/rscpceu.h"
#include "rscp/rscpcnam.h"
#include "rscp/rscpcone.h"
#include "rscp/rscpcp.h"
#include "rscp/rscpcrul.h"
#include "rscp/rscperr.h"
#include "rscp/rscpml.h"
#include "text/rfbfmt.h"

namespace {

// Builds flat conversion tables, so that a caller can turn single- and double-byte text into
// UTF-16 and back by plain indexing. The public functions first pass the converter through Start
// and test its method, and only then read T1, T2 and T3. Towards UTF-16, two-byte characters go
// from T1 through FillRow and RowValue; from UTF-16, FromUtf16 hands the results of OutputCode to
// a store callback. No state is kept between calls. Results go straight into the caller's arrays,
// which may be half filled when a refusal is returned and count only after a return of 0.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpcsct.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr uint32_t kMethodTab = 4;
constexpr uint32_t kMethodNu16be = 33;
constexpr uint32_t kMethodNu16le = 35;
constexpr uint32_t kMethodA7ToU6 = 48;
constexpr uint32_t kMethodA7ToU6sw = 49;
constexpr uint32_t kT1KindShift = 29;
constexpr uint16_t kT2KindShift = 13;
constexpr uint16_t kT3Block = 0x7FFF;
constexpr uint32_t kRuleU22h = 13;
constexpr uint32_t kRuleU22l = 16;
constexpr uint32_t kRuleDrop = 72;
constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr int kKindLittle = 6;

// A flat table holds one fixed answer per character, so just one setting of these three options is
// accepted. The two A7 methods in rscpCGetSingleByte2UnicodeTab are served before this test and do
// not depend on it.
bool ShortcutOptions(const rscpCObj_t &o) { return o.ctrlcodes == 1 && o.ownCh == 0 && o.on_drop == 1; }

rscpReturnCode_t Start(rscpCObj_t *object) {
    if (object == nullptr)
        return rscpIReport(kIdent, RSCPEINVAL, kAllMask, 0, __LINE__, "missing converter object address", "F38", "0");
    // The cache must be usable before rscpICObjCurrent is asked about the object. The public
    // functions hand a result other than 0 straight back, before they read a table.
    if (!rscpICccUsable())
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "CCC not initialized", "F34");
    return rscpICObjCurrent(object, false, kAllMask);
}

// The converter's options do not fit the table; singleByte: the layout of
// the single-byte-to-UTF-16 report.
rscpReturnCode_t RefuseOptions(const rscpCObj_t &o, bool singleByte) {
    char p3[RSCP_ERR_PARAM + 1];
    sprintf_sRFB(p3, sizeof p3,
                 singleByte ? "(%.*s->%.*s): ctrl:%s, own:%s, meth:%s, drop:%s"
                            : "(%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s",
                 4, o.incode, 4, o.outcode, rscpncc__name_CtrlCodeCv(o.ctrlcodes), rscpnoc__name_QOROwnChCv(o.ownCh),
                 rscpnm__name_method(o.method), rscpnd__name_drop(o.on_drop));
    return rscpIReport(kIdent, RSCPEINVAL, kAllMask, 0, __LINE__, "no shortcut conversion table", "CP9", p3);
}

// The tables hold what the shortcut table cannot express: the bytes
// concerned and the cause ("(in->out): " and the formatted rest).
rscpReturnCode_t RefuseContent(const rscpCObj_t &o, const unsigned char *bytes, int length, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
rscpReturnCode_t RefuseContent(const rscpCObj_t &o, const unsigned char *bytes, int length, const char *format, ...) {
    char p3[RSCP_SHOW_BYTES];
    show_bytes(p3, bytes, length);
    char cause[RSCP_ERR_PARAM + 1];
    // n is the length of the prefix, so the caller's text starts on the prefix's NUL and has
    // sizeof cause - n bytes left.
    const int n = sprintf_sRFB(cause, sizeof cause, "(%.*s->%.*s): ", 4, o.incode, 4, o.outcode);
    va_list args;
    va_start(args, format);
    vsprintf_sRFB(cause + n, sizeof cause - static_cast<std::size_t>(n), format, args);
    va_end(args);
    return rscpIReport(kIdent, RSCPENOCONV, kAllMask, 0, __LINE__, "no shortcut conversion table", "CP9", p3, cause);
}

// A 16-bit value as two bytes, the high one first.
void PutHighFirst(unsigned char *at, uint32_t value) {
    // Shifts instead of a 16-bit store give the same layout on any host and allow an odd address:
    // 0x20AC becomes 20 AC.
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

// A UTF-16 unit as the output writes it, its first byte high.
uint32_t AsOutput(uint32_t unit, bool little) { return little ? (unit & 0xFF) << 8 | unit >> 8 : unit; }

// The substitute of the output, as 16-bit value of its bytes; 0 when it
// does not have 1..maxBytes bytes.
int SubstituteCode(rscpCObj_t *object, int maxBytes, uint32_t *code) {
    unsigned char bytes[8];
    int length = sizeof bytes;
    // length goes in as the room in bytes and comes back as the substitute's length. One that is
    // too long is returned as it is, so the caller can both see the failure and name the length in
    // its report. The bytes 81 40 give the code 0x8140.
    rscpec_encode_char(bytes, &length, object->subst_code, object);
    if (length < 1 || length > maxBytes)
        return length;
    *code = length == 1 ? bytes[0] : static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
    return 0;
}

// --- input tables to UTF-16 ---------------------------------------------------

// The value of a T1 character entry for a row: a two-bytes-out entry's
// bytes, or a character above U+FFFF as the surrogate pair its output
// block's rule writes.  False (reported in *rc) for anything else.
bool RowValue(const rscpCObj_t &o, uint32_t entry, const unsigned char *bytes, int length, uint32_t *value,
              rscpReturnCode_t *rc) {
    const uint32_t kind = entry & RSCP_T1_KIND;
    // The low 16 bits already hold the two output bytes in their order, so unlike the surrogates
    // below they are not passed through AsOutput.
    if (kind == RSCP_T1_TWO_OUT) {
        *value = entry & 0xFFFF;
        return true;
    }
    if (kind != RSCP_T1_CHAR) {
        *rc = RefuseContent(o, bytes, length, "kind of T1 entry %u", entry >> kT1KindShift);
        return false;
    }
    const uint32_t c = entry & RSCP_T1_VALUE;
    // T2 has one entry per 128 characters, hence c >> 7. The limit is tested before the index is
    // used; a character beyond it gets 0, which the kind test below refuses.
    const uint16_t t2 = c > rscpmp->max_intern_uchar ? 0 : rscpT2(o.out_no)[c >> 7];
    // The top three bits of a T2 entry must be 2, which here means that one rule serves the whole
    // block. Characters below U+10000 have no surrogate pair, and the subtraction further down
    // would wrap for them.
    if (c < kFirstSupplementary || (t2 >> kT2KindShift) != 2) {
        *rc = RefuseContent(o, bytes, length, "kind of T2 entry %u", static_cast<unsigned>(t2 >> kT2KindShift));
        return false;
    }
    const uint32_t rule = t2 & 0x7Fu;
    if (rule != kRuleU22h && rule != kRuleU22l) {
        *rc = RefuseContent(o, bytes, length, "inv. rule: %s", rscpnor__name_outrule(rule));
        return false;
    }
    // U+1F600 has the offset 0xF600: its upper part 0x3D gives D83D, its low ten bits 0x200 give
    // DE00. The value is 0xD83DDE00, or 0x3DD800DE when the output is little-endian, as each unit
    // is swapped by itself and the high surrogate stays in front.
    const uint32_t offset = c - kFirstSupplementary;
    const bool little = rule == kRuleU22l;
    *value = AsOutput(0xD800 + (offset >> 10), little) << 16 | AsOutput(0xDC00 + (offset & 0x3FF), little);
    return true;
}

// One row of a lead byte from its linked T1 table.
rscpReturnCode_t FillRow(const rscpCObj_t &o, unsigned char lead, uint32_t t1, uint32_t *row,
                         unsigned char singles[2 * RSCP_SC_BYTES]) {
    const uint32_t *table = rscpT1(t1);
    for (int trail = 0; trail < RSCP_SC_BYTES; ++trail) {
        const uint32_t entry = table[trail];
        const unsigned char bytes[2] = {lead, static_cast<unsigned char>(trail)};
        // Empty entries must be caught here, since RowValue would refuse the whole table if entry
        // 0 is not one of its two kinds.
        if (entry == 0) {
            row[trail] = 0; // no character
            continue;
        }
        uint32_t value;
        rscpReturnCode_t rc = 0;
        if (!RowValue(o, entry, bytes, 2, &value, &rc))
            return rc;
        // The length field gives the input bytes the character takes. With 1 the trail byte
        // belongs to the next character, so the row gets a marker and the real value goes to the
        // lead byte's place in singles.
        const bool leadAlone = ((entry >> RSCP_T1_LENGTH_SHIFT) & RSCP_T1_LENGTH_MASK) == 1;
        if (leadAlone) {
            // singles has two bytes per lead byte, which a surrogate pair would overrun. Only the
            // lead byte is reported, as the trail byte has no part in the character.
            if (value > 0xFFFF)
                return RefuseContent(o, bytes, 1, "char output length %d", 4);
            PutHighFirst(singles + 2 * lead, value);
            value = RSCP_SC_LEAD_ALONE;
        }
        row[trail] = value;
    }
    return 0;
}

// --- output tables from UTF-16 -----------------------------------------------

enum class Found {
    Code,       // the output bytes
    Substitute, // no code: the substitute
    Refused     // reported
};

// The output code of character c in at most maxBytes bytes.
Found OutputCode(const rscpCObj_t &o, uint32_t c, int maxBytes, uint32_t *code, rscpReturnCode_t *rc) {
    // This guards the T2 index below. Such characters cannot have a code, so they take the
    // substitute and do not spoil the table.
    if (c > rscpmp->max_intern_uchar)
        return Found::Substitute;
    const uint16_t t2 = rscpT2(o.out_no)[c >> 7];
    // These bytes serve the reports only: U+20AC is shown as 20 AC, U+1F600 as 01 F6 00.
    const unsigned char unit[4] = {static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
                                   static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
    const unsigned char *bytes = c > 0xFFFF ? unit + 1 : unit + 2;
    const int length = c > 0xFFFF ? 3 : 2;
    if (t2 == 0)
        return Found::Substitute;
    // Without the T3 bit the entry is a rule for the block or some other kind, which gives no
    // fixed code per character to copy.
    if ((t2 & RSCP_T2_T3) == 0) {
        *rc = RefuseContent(o, bytes, length, "kind of T2 entry %u", static_cast<unsigned>(t2 >> kT2KindShift));
        return Found::Refused;
    }
    // The low 15 bits name the T3 block, and the character's low seven bits pick one of its 128
    // entries. For U+20AC that is T2 entry 0x41 and T3 place 0x2C.
    const uint32_t entry = rscpT3(t2 & kT3Block)[c & 127];
    if ((entry & RSCP_T3_RULE) != 0) {
        const uint32_t rule = entry & 0x7Fu;
        // The drop rule does not refuse the table: its characters are treated like those without a
        // code. Other rules would need code at conversion time and are refused.
        if (rule == kRuleDrop)
            return Found::Substitute;
        *rc = RefuseContent(o, bytes, length, "inv. rule: %s", rscpnor__name_outrule(rule));
        return Found::Refused;
    }
    // The top byte is the length and the code follows from bit 23 down. 0x02814000 gives 0x8140
    // with length 2, 0x01410000 gives 0x41 with length 1. *code is written only when Found::Code
    // is returned.
    const int codeLength = static_cast<int>(entry >> 24);
    if (codeLength == 0)
        return Found::Substitute;
    if (codeLength > maxBytes) {
        *rc = RefuseContent(o, bytes, length, "char output length %d", codeLength);
        return Found::Refused;
    }
    *code = codeLength == 1 ? (entry >> 16 & 0xFF) : (entry >> 8 & 0xFFFF);
    return Found::Code;
}

rscpReturnCode_t RefuseSubstitute(const rscpCObj_t &o, int length) {
    // No input character is at fault here, so zero bytes are shown; the variable merely provides
    // an address.
    const unsigned char none = 0;
    return RefuseContent(o, &none, 0, "char output length %d", length);
}

// The row of one high surrogate's 1,024 characters; true when any of them
// has a code.
bool FillGroup(const rscpCObj_t &o, uint32_t first, uint32_t substitute, uint16_t *row, rscpReturnCode_t *rc) {
    bool any = false;
    for (uint32_t i = 0; i < RSCP_SC_GROUP; ++i) {
        uint32_t code = substitute;
        const Found found = OutputCode(o, first + i, 2, &code, rc);
        // False also means that the group has no codes, so the caller must look at *rc to tell a
        // refusal from an empty group.
        if (found == Found::Refused)
            return false;
        any = any || found == Found::Code;
        row[i] = static_cast<uint16_t>(found == Found::Code ? code : substitute);
    }
    return any;
}

// The start of the tables from UTF-16: the converter checked, the
// substitute's code, and each BMP unit's code (or the substitute) handed to
// store (unit, code, whether the unit has a code of its own).
template <typename Store>
rscpReturnCode_t FromUtf16(rscpCObj_t *object, int maxBytes, uint32_t *substitute, Store store) {
    if (const rscpReturnCode_t rc = Start(object))
        return rc;
    const rscpCObj_t &o = *object;
    if ((o.method != kMethodNu16be && o.method != kMethodNu16le) || !ShortcutOptions(o))
        return RefuseOptions(o, false);
    if (const int length = SubstituteCode(object, maxBytes, substitute))
        return RefuseSubstitute(o, length);
    // Units come in rising order, which rscpCGetUnicode2SingleByteTab needs for *end. The
    // surrogate units are looked up like the others, so a rule in their blocks can refuse the
    // table as well.
    for (uint32_t unit = 0; unit < RSCP_SC_UNITS; ++unit) {
        uint32_t code = 0;
        rscpReturnCode_t rc = 0;
        const Found found = OutputCode(o, unit, maxBytes, &code, &rc);
        if (found == Found::Refused)
            return rc;
        store(unit, found == Found::Code ? code : *substitute, found == Found::Code);
    }
    return 0;
}

} // namespace

rscpReturnCode_t rscpCGetSingleByte2UnicodeTab(rscpCObj_t *object, unsigned char table[2 * RSCP_SC_BYTES]) {
    if (const rscpReturnCode_t rc = Start(object))
        return rc;
    const rscpCObj_t &o = *object;
    const bool little = rscpKindiOfCP(o.outcode) == kKindLittle;
    if (o.method == kMethodA7ToU6 || o.method == kMethodA7ToU6sw) {
        // The upper 128 bytes all get the substitute, and a table place has room for one UTF-16
        // unit only.
        if (o.subst_code_U4 > 0xFFFF)
            return RefuseSubstitute(o, 4);
        for (int b = 0; b < RSCP_SC_BYTES; ++b)
            PutHighFirst(table + 2 * b, AsOutput(b < 128 ? b : o.subst_code_U4, little));
        return 0;
    }
    if (o.method != kMethodTab || !ShortcutOptions(o))
        return RefuseOptions(o, true);
    // Empty T1 entries are filled with the substitute for code page 1101 alone. For other input
    // code pages an empty entry refuses the whole table.
    const bool substitutesEmpty = std::memcmp(o.incode, "1101", 4) == 0;
    const uint32_t *t1 = rscpT1(o.in_no);
    for (int b = 0; b < RSCP_SC_BYTES; ++b) {
        const uint32_t entry = t1[b];
        const unsigned char byte = static_cast<unsigned char>(b);
        // The entry's bytes are in output order already; only the substitute, which is a character
        // number, needs AsOutput.
        if ((entry & RSCP_T1_KIND) == RSCP_T1_TWO_OUT)
            PutHighFirst(table + 2 * b, entry & 0xFFFF);
        else if (entry == 0 && substitutesEmpty && o.subst_code_U4 <= 0xFFFF)
            PutHighFirst(table + 2 * b, AsOutput(o.subst_code_U4, little));
        else
            return RefuseContent(o, &byte, 1, "kind of T1 entry %u", entry >> kT1KindShift);
    }
    return 0;
}

rscpReturnCode_t rscpCGetDoubleByte2UnicodeTab(rscpCObj_t *object, unsigned char leadKinds[RSCP_SC_BYTES],
                                               unsigned char rowStarts[2 * RSCP_SC_BYTES],
                                               uint32_t rows[RSCP_SC_ROWS * RSCP_SC_BYTES], int32_t *rowCount,
                                               unsigned char singles[2 * RSCP_SC_BYTES]) {
    if (const rscpReturnCode_t rc = Start(object))
        return rc;
    const rscpCObj_t &o = *object;
    if (o.method != kMethodTab || !ShortcutOptions(o))
        return RefuseOptions(o, false);
    // The loop skips bytes that start no character and relies on these defaults for them. It also
    // leaves singles alone unless a lead byte can stand by itself.
    std::memset(leadKinds, RSCP_SC_NO_CHAR, RSCP_SC_BYTES);
    std::memset(rowStarts, 0, 2 * RSCP_SC_BYTES);
    std::memset(singles, 0, 2 * RSCP_SC_BYTES);
    *rowCount = 0;
    const uint32_t *t1 = rscpT1(o.in_no);
    for (int b = 0; b < RSCP_SC_BYTES; ++b) {
        const uint32_t entry = t1[b];
        const unsigned char byte = static_cast<unsigned char>(b);
        const uint32_t kind = entry & RSCP_T1_KIND;
        if (entry == 0)
            continue; // no character starts with this byte
        if (kind == RSCP_T1_TWO_OUT) {
            leadKinds[b] = RSCP_SC_SINGLE;
            PutHighFirst(rowStarts + 2 * b, entry & 0xFFFF);
        } else if (kind == RSCP_T1_LINK) {
            // A lead byte takes the next free row, so at most 256 rows are used, as many as
            // RSCP_SC_ROWS allows. The count is raised before the row is filled and includes an
            // unfinished row after a refusal.
            const int32_t row = (*rowCount)++;
            leadKinds[b] = RSCP_SC_LEAD;
            // Row 2 starts at entry 512 and is stored as 02 00. The largest start, 255 x 256 =
            // 0xFF00, still fits the two bytes.
            PutHighFirst(rowStarts + 2 * b, static_cast<uint32_t>(row) * RSCP_SC_BYTES);
            if (const rscpReturnCode_t rc = FillRow(o, byte, entry & RSCP_T1_VALUE,
                                                    rows + static_cast<std::size_t>(row) * RSCP_SC_BYTES, singles))
                return rc;
        } else {
            return RefuseContent(o, &byte, 1, "kind of T1 entry %u", entry >> kT1KindShift);
        }
    }
    return 0;
}

rscpReturnCode_t rscpCGetUnicode2SingleByteTab(rscpCObj_t *object, unsigned char table[RSCP_SC_UNITS], uint32_t *end) {
    *end = 0;
    uint32_t substitute = 0;
    return FromUtf16(object, 1, &substitute, [&](uint32_t unit, uint32_t code, bool found) {
        table[unit] = static_cast<unsigned char>(code);
        // Units arrive in rising order, so the last write wins: if U+20AC is the highest unit with
        // a code, *end is 0x20AD. Places from there on hold the substitute.
        if (found)
            *end = unit + 1;
    });
}

rscpReturnCode_t rscpCGetUnicode2DoubleByteTab(rscpCObj_t *object, uint16_t table[RSCP_SC_UNITS],
                                               uint16_t second[RSCP_SC_GROUPS * RSCP_SC_GROUP], int32_t *count) {
    *count = 0;
    uint32_t substitute = 0;
    // This pass also fills the places of the high surrogates. The loop below must come after it,
    // because it replaces them with row numbers.
    if (const rscpReturnCode_t rc = FromUtf16(object, 2, &substitute, [&](uint32_t unit, uint32_t code, bool) {
            table[unit] = static_cast<uint16_t>(code);
        }))
        return rc;
    const rscpCObj_t &o = *object;
    int32_t rows = 0;
    int32_t substituteRow = -1;
    for (uint32_t group = 0; group < RSCP_SC_GROUPS; ++group) {
        // The group is written to the next free row before it is known whether the row will be
        // kept. If not, rows stays as it is and the next group overwrites it. rows cannot exceed
        // group, so the place lies within second.
        uint16_t *row = second + static_cast<std::size_t>(rows) * RSCP_SC_GROUP;
        rscpReturnCode_t rc = 0;
        const bool any = FillGroup(o, kFirstSupplementary + group * RSCP_SC_GROUP, substitute, row, &rc);
        if (rc != 0)
            return rc;
        // A row is kept for a group with codes and for the first group without any. If groups 0
        // and 1 are empty and group 2 has codes, their rows are 0, 0 and 1, and *count is 2.
        if (any || substituteRow < 0) {
            if (!any)
                substituteRow = rows;
            table[0xD800 + group] = static_cast<uint16_t>(rows++);
            // A substitute row that follows the last row with codes is not counted, although high
            // surrogates may point to it. Without any codes *count stays 0 and all high surrogates
            // point to row 0.
            if (any)
                *count = rows;
        } else {
            table[0xD800 + group] = static_cast<uint16_t>(substituteRow);
        }
    }
    return 0;
}
