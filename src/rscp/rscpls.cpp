// rscpls.cpp - the table inspector.
#include "rscp/rscpls.h"

#include <cstdarg>
#include <cstring>

#include "rscp/rscpccc.h"
#include "rscp/rscpcnam.h"
#include "rscp/rscpcoc.h"
#include "rscp/rscperr.h"
#include "rscp/rscpml.h"
#include "text/rfbfmt.h"

namespace {

// Prints parts of the conversion cache at rscpmp as text lines for a developer.
// rscpls__look_single runs Look, which checks the mode, then that the area exists, then decodes
// the big-endian parameter bytes and tests them against the area's region bounds. After that a
// Show function reads the entry and sends its lines through a Lines object to the caller's
// function. The Show functions do not test table numbers themselves, so a new mode has to validate
// in Look before it calls one.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpls.cpp#1 $";

// One T2 entry covers 128 characters and a T3 block has one entry for each of them: character 300
// is entry 2 of its T2 table and x+44 of the T3 block.
constexpr int kBlock = 128;
constexpr uint32_t kT1Entries = RSCP_T1_WORDS;
constexpr uint32_t kValueMask = RSCP_T1_VALUE;
// A T1 rule entry keeps its rule number in the low 13 bits; the six bits above are the attribute
// that ShowT1 prints.
constexpr uint32_t kRuleMask = 0x1FFF;
constexpr int kDumpWidth = 16;
// Two dump lines. Zero bytes are left out of the dump while at least this many follow from the
// start of a line.
constexpr int kZeroRun = 32;

// Formats into a buffer on the stack and passes text and length on at once. The text is gone when
// Out returns, so a line function must copy what it wants to keep.
class Lines {
  public:
    explicit Lines(rscpTraceFunction_t *line) : line_(line) {}
    void Out(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char text[200];
        va_list args;
        va_start(args, format);
        const int n = vsprintf_sRFB(text, sizeof text, format, args);
        va_end(args);
        // A negative result of the formatter is passed on as an empty line, not as a negative
        // length.
        line_(text, n > 0 ? n : 0);
    }

  private:
    rscpTraceFunction_t *line_;
};

// The first byte is the most significant: 01 02 gives 258. With a count above 4 the leading bytes
// would be shifted out.
uint32_t BigEndian(const unsigned char *bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Positions stored in the header count bytes from the start of the area, hence the byte view.
const unsigned char *Area() { return reinterpret_cast<const unsigned char *>(rscpmp); }

// Whether [position, position + length) lies inside [first, end).
bool Inside(uint64_t position, uint64_t length, uint32_t first, uint32_t end) {
    // The sum is formed in 64 bits, so a large number times a table size cannot wrap round into
    // the valid range.
    return position >= first && position + length <= end;
}
// T1 tables are numbered in units of their own size from the start of the area, so number times
// size is the byte position. The whole table must fit in the region; 0 is refused, as it would
// name the header.
bool T1Valid(uint32_t number) {
    return number != 0 &&
           Inside(static_cast<uint64_t>(number) * RSCP_T1_SIZE, RSCP_T1_SIZE, rscpmp->first_t1, rscpmp->end_t1);
}
// T3 blocks lie in the same region as the T1 tables but are numbered in units of the T3 size. The
// test covers bounds, not whether the bytes really hold a T3 block.
bool T3Valid(uint32_t number) {
    return number != 0 &&
           Inside(static_cast<uint64_t>(number) * RSCP_T3_SIZE, RSCP_T3_SIZE, rscpmp->first_t1, rscpmp->end_t1);
}
// T2 tables are addressed by byte position, not by number. Their entries are 16 bits wide, so an
// odd position is refused.
bool T2Valid(uint32_t position) {
    return position % 2 == 0 && Inside(position, rscpT2Size(), rscpmp->first_t2, rscpmp->end_t2);
}
// The last block is included, so loops run up to and with it; a highest character of 0xFFFF gives
// 511.
uint32_t LastBlock() { return rscpmp->max_intern_uchar / kBlock; }

// --- T1 ------------------------------------------------------------------------

void ShowT1(Lines &out, uint32_t table, uint32_t index) {
    // The kind is the top three bits, so these eight names cover each possible value and the index
    // cannot leave the array.
    static const char *const kKinds[] = {"ERROR", "code", "next tab", "rule", "1 byte", "2 bytes", "ERROR", "ERROR"};
    const uint32_t entry = rscpT1(table)[index];
    const uint32_t kind = entry >> 29;
    const bool rule = kind == 3;
    char at[16], hex[16] = "", length[16] = "", attribute[16] = "";
    // Index 65 is printed as [41], 256 as [tr] and 257 as [0x101].
    if (index < 256)
        sprintf_sRFB(at, sizeof at, "[%02x]", index);
    else if (index == 256)
        sprintf_sRFB(at, sizeof at, "[tr]");
    else
        sprintf_sRFB(at, sizeof at, "[0x%x]", index);
    if (!rule)
        sprintf_sRFB(hex, sizeof hex, "=%8x", entry & kValueMask);
    const uint32_t lengthField = (entry >> RSCP_T1_LENGTH_SHIFT) & RSCP_T1_LENGTH_MASK;
    if (lengthField != 0)
        sprintf_sRFB(length, sizeof length, "len=%ld", static_cast<long>(lengthField));
    // Entry 0x60002005 has kind 3, attribute 1 and rule 5. Other kinds use those bits as part of
    // their value, so the column stays empty for them.
    if (rule)
        sprintf_sRFB(attribute, sizeof attribute, "attr=%2d", static_cast<int>(entry >> 13 & 63));
    out.Out("T1[%d]%s= %-8.8s %7d %-9.9s  %-8.8s %-12.12s", static_cast<int>(table), at, kKinds[kind],
            static_cast<int>(rule ? entry & kRuleMask : entry & kValueMask), hex, length, attribute);
}

// --- T2 ------------------------------------------------------------------------

void Range(char text[24], uint32_t block) {
    // Block 2 gives [000100..00017f], the first and last character it covers.
    sprintf_sRFB(text, 24, "[%06lx..%06lx]", static_cast<unsigned long>(block * kBlock),
                 static_cast<unsigned long>(block * kBlock + kBlock - 1));
}

// A rule or T3 entry in the block's line form; false for any other entry.
bool ShowFilledT2(Lines &out, uint32_t position, uint32_t block, const char *blockText) {
    const uint16_t entry = rscpT2(position)[block];
    char range[24];
    Range(range, block);
    // The T3 flag is tested before the top three bits, because with it set the remaining 15 bits
    // are the T3 number.
    if ((entry & RSCP_T2_T3) != 0) {
        out.Out("T2[%lu][%s]   /* %s */ = T3 index 0x%04x", static_cast<unsigned long>(position), blockText, range,
                static_cast<unsigned>(entry & 0x7FFF));
        return true;
    }
    // The low seven bits are the rule and the next six its parameter: 0x4085 is rule 5 with
    // parameter 1.
    if ((entry >> 13) == 2) {
        const int rule = entry & 127;
        const int parameter = entry >> 7 & 63;
        if (parameter != 0)
            out.Out("T2[%lu][%s]   /* %s */ = %s   (%3d) a=%3d", static_cast<unsigned long>(position), blockText, range,
                    rscpnor__name_outrule(rule), rule, parameter);
        else
            out.Out("T2[%lu][%s]   /* %s */ = %s   (%3d)", static_cast<unsigned long>(position), blockText, range,
                    rscpnor__name_outrule(rule), rule);
        return true;
    }
    // Nothing has been printed; ShowT2Entry and ShowT2 each write their own form for a block
    // without conversion.
    return false;
}

// The character selects the entry by division, so it must already be known not to exceed
// max_intern_uchar.
void ShowT2Entry(Lines &out, uint32_t position, uint32_t character) {
    const uint32_t block = character / kBlock;
    char blockText[16];
    sprintf_sRFB(blockText, sizeof blockText, "%d", static_cast<int>(block));
    if (ShowFilledT2(out, position, block, blockText))
        return;
    char range[24];
    Range(range, block);
    out.Out("T2[%lu][%s]   /* %s */ = *sorry:          (%04lx)", static_cast<unsigned long>(position), blockText, range,
            static_cast<unsigned long>(rscpT2(position)[block]));
}

void ShowT2(Lines &out, uint32_t position) {
    const unsigned long at = position;
    const uint32_t last = LastBlock();
    uint32_t block = 0;
    while (block <= last) {
        char blockText[16];
        sprintf_sRFB(blockText, sizeof blockText, "%3d*128", static_cast<int>(block));
        if (ShowFilledT2(out, position, block, blockText)) {
            ++block;
            continue;
        }
        // A run of blocks without conversion: its first and last block.
        char range[24];
        Range(range, block);
        out.Out("T2[%lu][%s]   /* %s */ = *sorry:          (0x%04x)", at, blockText, range,
                static_cast<unsigned>(rscpT2(position)[block]));
        uint32_t end = block + 1;
        // This is the test of ShowFilledT2 negated; the two must change together, or filled blocks
        // would vanish inside a run.
        while (end <= last && (rscpT2(position)[end] & RSCP_T2_T3) == 0 && (rscpT2(position)[end] >> 13) != 2)
            ++end;
        // The closing line appears when a filled block follows the run. With blocks 4 to 9 empty
        // and 10 filled, the lines are block 4, the dots and block 9; a run of two has no dots,
        // and one reaching the table's end shows just its first block.
        if (end <= last && end - block > 1) {
            if (end - block > 2)
                out.Out("T2[%lu][ ...                                *sorry|", at);
            Range(range, end - 1);
            sprintf_sRFB(blockText, sizeof blockText, "%3d*128", static_cast<int>(end - 1));
            out.Out("T2[%lu][%s]   /* %s */ = *sorry' ", at, blockText, range);
        }
        block = end;
    }
}

// --- T3 ------------------------------------------------------------------------

void ShowT3(Lines &out, uint32_t number, int character) {
    const uint32_t entry = rscpT3(number)[character];
    const unsigned long table = number;
    if ((entry & RSCP_T3_RULE) != 0) {
        out.Out("T3[%lu][x+%3d]=           Rule %d  (0x%04x)", table, character, static_cast<int>(entry & 127),
                static_cast<unsigned>(entry >> 8 & 0xFFFF));
        return;
    }
    // Without the rule flag the top byte is the length of the code. Up to three bytes sit in the
    // entry itself, left-aligned: 0x02814000 is the two bytes 81 40. Longer codes are stored in
    // the T7 region, and the entry holds their offset.
    const int length = static_cast<int>(entry >> 24);
    const unsigned b1 = entry >> 16 & 0xFF, b2 = entry >> 8 & 0xFF, b3 = entry & 0xFF;
    const uint32_t offset = entry & kValueMask;
    const bool longCodeInside = Inside(offset, static_cast<uint64_t>(length), rscpmp->first_t7, rscpmp->end_t7);
    // An entry whose length is 0, or whose long code would leave the T7 region, is shown raw with
    // a mark instead of being followed.
    if (length == 0 || (length > 3 && !longCodeInside)) {
        out.Out("T3[%lu][x+%3d]=  (!)   %02x/%02x %02x %02x", table, character, static_cast<unsigned>(entry >> 24), b1,
                b2, b3);
        return;
    }
    if (length <= 3) {
        if (length == 1)
            out.Out("T3[%lu][x+%3d]=           %02x", table, character, b1);
        else if (length == 2)
            out.Out("T3[%lu][x+%3d]=           %02x %02x", table, character, b1, b2);
        else
            out.Out("T3[%lu][x+%3d]=           %02x %02x %02x", table, character, b1, b2, b3);
        return;
    }
    // Beyond five bytes the line shows the length and the first five; they can be read because the
    // whole code was found inside the region.
    const unsigned char *code = Area() + offset;
    if (length == 4)
        out.Out("T3[%lu][x+%3d]=           %02x %02x %02x %02x", table, character, code[0], code[1], code[2], code[3]);
    else if (length == 5)
        out.Out("T3[%lu][x+%3d]=           %02x %02x %02x %02x %02x", table, character, code[0], code[1], code[2],
                code[3], code[4]);
    else
        out.Out("T3[%lu][x+%3d]= (len=%3d) %02x %02x %02x %02x %02x...", table, character, length, code[0], code[1],
                code[2], code[3], code[4]);
}

// --- the area ------------------------------------------------------------------

bool Zero(const unsigned char *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

void DumpArea(Lines &out) {
    const unsigned char *area = Area();
    const uint32_t length = rscpmp->length;
    bool skipping = false;
    for (uint32_t at = 0; at < length; at += kDumpWidth) {
        if (length - at >= kZeroRun && Zero(area + at, kZeroRun)) {
            if (!skipping)
                out.Out("...");
            skipping = true;
            continue;
        }
        skipping = false;
        const uint32_t count = length - at < kDumpWidth ? length - at : kDumpWidth;
        char hex[3 * kDumpWidth + 1] = {0};
        char text[kDumpWidth + 1] = {0};
        // A short last line is filled up with 00 and dots to keep the columns aligned.
        for (uint32_t i = 0; i < kDumpWidth; ++i) {
            const unsigned char b = i < count ? area[at + i] : 0;
            sprintf_sRFB(hex + 3 * i, sizeof hex - 3 * i, i + 1 < kDumpWidth ? "%02X " : "%02X", b);
            text[i] = i < count && b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
        }
        out.Out("%6X %s|%s|", at, hex, text);
    }
}

void ListObjectCache(Lines &out, rscpTraceFunction_t *line) {
    if (hLastObjectCnt == 0) {
        out.Out("| rscpCActivate's cache is empty.");
        return;
    }
    out.Out("| rscpCActivate's cache:");
    rscpIObjCacheList(line);
}

rscpReturnCode_t Illegal(uint32_t errorMask) {
    return rscpIReport(kIdent, RSCPEINTERN, errorMask, 0, __LINE__, "illegal parameter", "F44");
}

// The mode is judged before the cache, so an unknown mode gets the same report whether or not an
// area exists.
rscpReturnCode_t Look(int mode, const unsigned char *p, rscpTraceFunction_t *line, uint32_t errorMask) {
    if (mode < 1 || mode > 9)
        return Illegal(errorMask);
    if (rscpmp == nullptr)
        return rscpIReport(kIdent, RSCPEINTERN, errorMask, 0, __LINE__, "CCC not initialized", "F34");
    Lines out(line);
    switch (mode) {
    case 1:
    case 4: {
        // The modes differ in the width of the table number: 00 05 00 41 in mode 1 and 00 00 00 05
        // 00 41 in mode 4 both name entry 65 of table 5.
        const uint32_t table = mode == 1 ? BigEndian(p, 2) : BigEndian(p, 4);
        const uint32_t index = mode == 1 ? BigEndian(p + 2, 2) : BigEndian(p + 4, 2);
        if (!T1Valid(table) || index >= kT1Entries)
            return Illegal(errorMask);
        ShowT1(out, table, index);
        return 0;
    }
    case 2: {
        const uint32_t position = BigEndian(p, 4);
        const uint32_t character = BigEndian(p + 4, 3);
        if (!T2Valid(position) || character > rscpmp->max_intern_uchar)
            return Illegal(errorMask);
        ShowT2Entry(out, position, character);
        return 0;
    }
    case 3:
        out.Out("max.QOR char.no=%ld", static_cast<long>(rscpmp->tcp01_mappings));
        out.Out("max.  U char.no=%ld", static_cast<long>(rscpmp->max_intern_uchar));
        return 0;
    case 5:
    case 7: {
        const uint32_t number = BigEndian(p, 4);
        // Byte 6 is read in mode 5 alone; a caller of mode 7 need not supply more than four bytes.
        if (!T3Valid(number) || (mode == 5 && p[6] >= kBlock))
            return Illegal(errorMask);
        for (int c = mode == 5 ? p[6] : 0; c < (mode == 5 ? p[6] + 1 : kBlock); ++c)
            ShowT3(out, number, c);
        return 0;
    }
    case 6: {
        const uint32_t position = BigEndian(p, 4);
        if (!T2Valid(position))
            return Illegal(errorMask);
        ShowT2(out, position);
        return 0;
    }
    case 8:
        DumpArea(out);
        return 0;
    // Mode 9 alone arrives here, since the range was tested above.
    default:
        ListObjectCache(out, line);
        return 0;
    }
}

} // namespace

rscpReturnCode_t rscpls__look_single(int mode, const unsigned char *parameter, rscpTraceFunction_t *line,
                                     uint32_t errorMask) {
    return rscpICallTraced("rscpls__look_single", [&] { return Look(mode, parameter, line, errorMask); });
}
