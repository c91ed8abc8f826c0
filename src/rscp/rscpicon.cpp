// rscpicon.cpp - icons, symbols and the code point range iterators.
#include "rscp/rscpicon.h"

#include <cstdlib>
#include <cstring>

#include "rscp/rscpccc.h"
#include "text/ebcdic.h"
#include "text/hexdigit.h"
#include "text/sbconv.h"

// Maps two-character icon names and one-character symbol keys to code points and byte forms, and
// walks code point ranges for several encodings. Icon names turn into numbers and back through one
// shared numbering, and the icon iterators step through the names with one common routine and
// differ only in the bytes they write. The code point iterators share a cursor over constant range
// tables. Each iterator keeps its position in a state record owned by the caller, so its start
// function must run before the first next call, and a next call returns 0 once nothing is left.
// Two of the icon lookups answer from static buffers that their next call overwrites.
const rscpSymbInfo_t symb_info[] = {
#define RSCP_SYMBOL(key, code)                                                                                         \
    { code, {0xDB, 0xFF, 0xDF, 0x02, 0x00, key, 0, 0}, 6 }
    RSCP_SYMBOL(' ', "10FF03"),
    RSCP_SYMBOL('/', "10FF04"),
    RSCP_SYMBOL('0', "10FF05"),
    RSCP_SYMBOL('1', "10FF06"),
    RSCP_SYMBOL('2', "10FF07"),
    RSCP_SYMBOL('3', "10FF08"),
    RSCP_SYMBOL('4', "10FF09"),
    RSCP_SYMBOL('5', "10FF0A"),
    RSCP_SYMBOL('6', "10FF0B"),
    RSCP_SYMBOL('7', "10FF0C"),
    RSCP_SYMBOL('8', "10FF0D"),
    RSCP_SYMBOL('A', "10FF0E"),
    RSCP_SYMBOL('B', "10FF0F"),
    RSCP_SYMBOL('C', "10FF10"),
    RSCP_SYMBOL('D', "10FF11"),
    RSCP_SYMBOL('F', "10FF12"),
    RSCP_SYMBOL('G', "10FF13"),
    RSCP_SYMBOL('H', "10FF14"),
    RSCP_SYMBOL('I', "10FF15"),
    RSCP_SYMBOL('K', "10FF16"),
    RSCP_SYMBOL('L', "10FF17"),
    RSCP_SYMBOL('O', "10FF18"),
    RSCP_SYMBOL('Q', "10FF19"),
    RSCP_SYMBOL('P', "10FF1A"),
    RSCP_SYMBOL('R', "10FF1B"),
    RSCP_SYMBOL('S', "10FF1C"),
    RSCP_SYMBOL('T', "10FF1D"),
    RSCP_SYMBOL('U', "10FF1E"),
    RSCP_SYMBOL('V', "10FF1F"),
    RSCP_SYMBOL('W', "10FF10"),
#undef RSCP_SYMBOL
    {{0}, {0}, 0},
};

namespace {

constexpr int kNameChars = 62;
// 62 first characters times 36 digits and uppercase letters; the names ending in a lowercase
// letter are numbered from here on.
constexpr int kUpperNames = 2232; // names whose second character is no lowercase letter
// Any flag above 8 ends an icon iteration, see NextName.
constexpr int kExhausted = 9;

// The value 0..61 of a name character, -1 outside the set.
int NameValue(QOR_UC c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 36;
    return -1;
}

// Inverse of NameValue for 0 to 61; the range is not checked, so callers must keep to it.
QOR_UC NameChar(int value) {
    if (value < 10)
        return static_cast<QOR_UC>('0' + value);
    if (value < 36)
        return static_cast<QOR_UC>('A' + value - 10);
    return static_cast<QOR_UC>('a' + value - 36);
}

// The icon number of a name, -1 outside the set.
int IconNumber(QOR_UC c0, QOR_UC c1) {
    const int v0 = NameValue(c0);
    const int v1 = NameValue(c1);
    if (v0 < 0 || v1 < 0)
        return -1;
    // Two blocks: "A1" gives 36 * 10 + 1 = 361, while "Ab" gives 2232 + 26 * 10 + 1 = 2493.
    // rscp__GetIcon_i_bbbbbb undoes this arithmetic, so both must change together.
    return v1 < 36 ? 36 * v0 + v1 : kUpperNames + 26 * v0 + (v1 - 36);
}

// Pairs of hexadecimal digits into bytes; other characters are skipped.
int HexBytes(const char *text, int length, unsigned char *out, int room) {
    int n = 0;
    // The pending first digit of a pair, -1 when none is waiting. A digit left without a partner
    // at the end is dropped. Since only the x of "0x3C" is skipped, that text yields the single
    // byte 03 and loses the C.
    int high = -1;
    for (int i = 0; i < length && text != nullptr; ++i) {
        const int v = QorHexDigitValue(text[i]);
        if (v < 0)
            continue;
        if (high < 0) {
            // Once out is full, the pending digit is never cleared, so further digits are ignored
            // and nothing is written past room.
            high = v;
        } else if (n < room) {
            out[n++] = static_cast<unsigned char>(high * 16 + v);
            high = -1;
        }
    }
    return n;
}

// The icon iterators' shared step: the current name, then one on.
bool NextName(rscpIconIter_t *state, uint32_t *character, QOR_UC name[2]) {
    // Tested before anything is written, so the outputs stay untouched at the end.
    if (state->flag > 8)
        return false;
    name[0] = NameChar(state->c0);
    name[1] = NameChar(state->c1);
    *character = hIconBaseI + static_cast<uint32_t>(IconNumber(name[0], name[1]));
    // The second character runs fastest through all 62 values, so code points do not come in
    // ascending order: "0Z" is number 35, "0a" is 2232 and "10" is 36 again. After "zz" the flag
    // ends the iteration.
    if (++state->c1 == kNameChars) {
        state->c1 = 0;
        if (++state->c0 == kNameChars)
            state->flag = kExhausted;
    }
    return true;
}

// --- code point ranges -------------------------------------------------------

const uint32_t kUcs2[][2] = {{0x20, 0x7E}, {0xA0, 0xFFFD}};
// The gaps leave out the control characters 7F to 9F, the surrogates D800 to DFFF and the
// noncharacters FDD0 to FDEF, FFFE and FFFF.
const uint32_t kUtf16Bmp[][2] = {{0x20, 0x7E}, {0xA0, 0xD7FF}, {0xE000, 0xFDCF}, {0xFDF0, 0xFFFD}};
const uint32_t kSupplementary[][2] = {{0x10000, 0x10FFFF}};
const uint32_t kUtf32[][2] = {{0x20, 0x7E}, {0xA0, 0xD7FF}, {0xE000, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0x10FFFF}};
const uint32_t kUtf8One[][2] = {{0x20, 0x7E}};
// Starts at A0 although two-byte UTF-8 begins at 80, because 80 to 9F are control characters.
const uint32_t kUtf8Two[][2] = {{0xA0, 0x7FF}};
const uint32_t kUtf8Three[][2] = {{0x800, 0xD7FF}, {0xE000, 0xFDCF}, {0xFDF0, 0xFFFD}};

// Keeps a pointer to the table, not a copy, so the table must outlive the state; the ones used
// here are static. Ranges must be ascending and not empty for NextCodePoint and rscp__IterSkipTo
// to work.
template <std::size_t N> void StartRanges(rscpCpIter_t *state, const uint32_t (&ranges)[N][2]) {
    state->ranges = ranges;
    state->count = static_cast<int>(N);
    state->index = 0;
    state->next = ranges[0][0];
}

bool NextCodePoint(rscpCpIter_t *state, uint32_t *character) {
    if (state->index >= state->count)
        return false;
    *character = state->next;
    // Compares the value just delivered with the end of its range, then moves on: after 7E the
    // next value is A0, not 7F. After the last range index equals count, which marks the end.
    if (state->next++ == state->ranges[state->index][1] && ++state->index < state->count)
        state->next = state->ranges[state->index][0];
    return true;
}

// Fills from the last byte backwards, six bits at a time, and puts what remains into the lead
// byte: 20AC with length 3 gives E2 82 AC. The length must fit the code point, which the range
// tables ensure.
void Utf8Bytes(uint32_t c, unsigned char *bytes, int length) {
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int i = length - 1; i > 0; --i, c >>= 6)
        bytes[i] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    bytes[0] = static_cast<unsigned char>(kLead[length] | c);
}

int Utf8Next(rscpCpIter_t *state, uint32_t *character, unsigned char *bytes, int length) {
    if (!NextCodePoint(state, character))
        return 0;
    Utf8Bytes(*character, bytes, length);
    return 1;
}

} // namespace

// --- icons and symbols ---------------------------------------------------------

const char *rscp__GetIconBase() { return "110100"; }
const char *rscp__GetSymbBase() { return "110000"; }
const char *rscp__GetSymbIntro() { return "10FF02"; }
const char *rscp__GetPrtCntrl() { return "00F8FF"; }

void rscp__GetIconIntro() { std::abort(); }

// The result is either a constant, for a name outside the set, or the static buffer, which the
// next successful call overwrites. Callers that keep it must copy it, and concurrent calls would
// share it.
const char *rscp__GetIcon(QOR_UC c0, QOR_UC c1) {
    static char text[7];
    const int number = IconNumber(c0, c1);
    if (number < 0)
        return rscp__GetIconBase();
    static const char kHex[] = "0123456789ABCDEF";
    std::memcpy(text, "110", 3);
    // Highest digit first. Three digits are enough, as the largest number, that of "zz", is 3843
    // or F03.
    for (int i = 0; i < 3; ++i)
        text[3 + i] = kHex[(number >> (4 * (2 - i))) & 0xF];
    text[6] = '\0';
    return text;
}

// Numeric counterpart of rscp__GetIcon, but with 0 as the answer for a name outside the set.
uint32_t rscp__GetIcon_AA_i(QOR_UC c0, QOR_UC c1) {
    const int number = IconNumber(c0, c1);
    return number < 0 ? 0 : hIconBaseI + static_cast<uint32_t>(number);
}

// Returns a static record that every call refills. A character outside the icon range is not
// reported: it gives the name "00", just as icon number 0 does.
const rscpIconBytes_t *rscp__GetIcon_i_bbbbbb(uint32_t character) {
    static rscpIconBytes_t form;
    const uint32_t n = character - hIconBaseI; // below the base: a large number
    QOR_UC c0 = '0';
    QOR_UC c1 = '0';
    if (n < kUpperNames) {
        c0 = NameChar(static_cast<int>(n / 36));
        c1 = NameChar(static_cast<int>(n % 36));
    } else if (n < RSCP_ICONS) {
        // Number 2493 leaves 261 after the first block: 261 / 26 = 10 is 'A', and 36 + 261 % 26 =
        // 37 is 'b'.
        c0 = NameChar(static_cast<int>((n - kUpperNames) / 26));
        c1 = NameChar(static_cast<int>(36 + (n - kUpperNames) % 26));
    }
    // Each name character becomes a 16-bit unit with the high byte first.
    const unsigned char bytes[6] = {
        rscpIcon2IntroB1, rscpIcon2IntroB2, 0, static_cast<unsigned char>(c0), 0, static_cast<unsigned char>(c1)};
    std::memcpy(form.bytes, bytes, sizeof bytes);
    form.length = 6;
    return &form;
}

// Compares key with the last of the six bytes in a row: a big-endian surrogate pair for 10FF02,
// then 00 and the key. The match is case-sensitive, and the closing row with length 0 ends the
// search, so new rows must go before it.
const rscpSymbInfo_t *rscp__GetSymbI(int key) {
    for (const rscpSymbInfo_t *row = symb_info; row->length != 0; ++row)
        if (row->utf16[5] == key)
            return row;
    return nullptr;
}

// Converts the key with UcToA7 first, as the table is searched by the key byte of its UTF-16 form.
const rscpSymbInfo_t *rscp__GetSymb(QOR_UC key) { return rscp__GetSymbI(UcToA7(static_cast<unsigned char>(key))); }

const unsigned char *rscp__GetSymbAsUtf16(QOR_UC key) {
    const rscpSymbInfo_t *row = rscp__GetSymb(key);
    return row != nullptr ? row->utf16 : nullptr;
}

// --- icon iterators ------------------------------------------------------------

void rscp__IterIconStart(rscpIconIter_t *state, int start) {
    *state = rscpIconIter_t{};
    // A start value above 8 makes the iteration empty from the beginning.
    state->flag = start;
}

int rscp__IterIconNext(rscpIconIter_t *state, uint32_t *character, QOR_UC name[2]) {
    return NextName(state, character, name) ? 1 : 0;
}

void rscp__IterIconUtf8Start(rscpIconIter_t *state) { rscp__IterIconStart(state, 0); }

int rscp__IterIconUtf8Next(rscpIconIter_t *state, uint32_t *character, unsigned char bytes[5]) {
    QOR_UC name[2];
    if (!NextName(state, character, name))
        return 0;
    bytes[0] = rscpIcon2IntroU8_1;
    bytes[1] = rscpIcon2IntroU8_2;
    bytes[2] = rscpIcon2IntroU8_3;
    // Name characters are digits and unaccented letters, so each takes one byte in UTF-8.
    bytes[3] = static_cast<unsigned char>(name[0]);
    bytes[4] = static_cast<unsigned char>(name[1]);
    return 1;
}

void rscp__IterIconAttrStart(rscpIconIter_t *state, int rule, const char *prefix, int prefixLength, const char *suffix,
                             int suffixLength) {
    // Must come first, because it resets the whole state, including the rule, prefix and suffix
    // set below.
    rscp__IterIconStart(state, 0);
    state->rule = rule;
    // The stored length counts converted bytes, not characters of the text; what exceeds the array
    // is cut off.
    state->prefixLength = HexBytes(prefix, prefixLength, state->prefix, sizeof state->prefix);
    state->suffixLength = HexBytes(suffix, suffixLength, state->suffix, sizeof state->suffix);
}

int rscp__IterIconAttrNext(rscpIconIter_t *state, uint32_t *character, unsigned char *buffer, int size, int *length) {
    // Rules 42 and 43 write each name character as two bytes, the others as one. With rule 42, a
    // prefix of one byte and a suffix of two, the total is 1 + 4 + 2 = 7.
    const int nameBytes = state->rule == 42 || state->rule == 43 ? 4 : 2;
    const int total = state->prefixLength + nameBytes + state->suffixLength;
    // Set before the checks, so the caller learns the needed size even when the call returns 0.
    if (length != nullptr)
        *length = total;
    QOR_UC name[2];
    // The size test must stay first: a buffer that is too small then consumes no name, and the
    // call can be repeated with a larger one. Both cases return 0, and only comparing size with
    // the reported length tells them apart.
    if (size < total || !NextName(state, character, name))
        return 0;
    const unsigned char c0 = static_cast<unsigned char>(name[0]);
    const unsigned char c1 = static_cast<unsigned char>(name[1]);
    unsigned char form[4] = {c0, c1};
    // Rule 41 converts the name with UcToE8, 42 writes the high byte first and 43 the low byte
    // first; any other rule keeps the two characters as they are.
    if (state->rule == 41) {
        form[0] = static_cast<unsigned char>(UcToE8(c0));
        form[1] = static_cast<unsigned char>(UcToE8(c1));
    } else if (state->rule == 42) {
        const unsigned char wide[4] = {0, c0, 0, c1};
        std::memcpy(form, wide, sizeof wide);
    } else if (state->rule == 43) {
        const unsigned char wide[4] = {c0, 0, c1, 0};
        std::memcpy(form, wide, sizeof wide);
    }
    unsigned char *p = buffer;
    std::memcpy(p, state->prefix, static_cast<std::size_t>(state->prefixLength));
    p += state->prefixLength;
    std::memcpy(p, form, static_cast<std::size_t>(nameBytes));
    p += nameBytes;
    std::memcpy(p, state->suffix, static_cast<std::size_t>(state->suffixLength));
    return 1;
}

// --- code point iterators ------------------------------------------------------

void rscp__IterUCS2Start(rscpCpIter_t *state) { StartRanges(state, kUcs2); }
int rscp__IterUCS2Next(rscpCpIter_t *state, uint32_t *character) { return NextCodePoint(state, character); }
void rscp__IterUTF16_2bStart(rscpCpIter_t *state) { StartRanges(state, kUtf16Bmp); }
int rscp__IterUTF16_2bNext(rscpCpIter_t *state, uint32_t *character) { return NextCodePoint(state, character); }
void rscp__IterUTF16_4bStart(rscpCpIter_t *state) { StartRanges(state, kSupplementary); }

int rscp__IterUTF16_4bNext(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[4]) {
    if (!NextCodePoint(state, character))
        return 0;
    // Surrogate pair, high byte first: for 1F600 the rest is F600, which gives D83D and DE00, so
    // the bytes are D8 3D DE 00.
    const uint32_t v = *character - 0x10000;
    const uint32_t high = 0xD800 | (v >> 10);
    const uint32_t low = 0xDC00 | (v & 0x3FF);
    bytes[0] = static_cast<unsigned char>(high >> 8);
    bytes[1] = static_cast<unsigned char>(high);
    bytes[2] = static_cast<unsigned char>(low >> 8);
    bytes[3] = static_cast<unsigned char>(low);
    return 1;
}

void rscp__IterUTF32bStart(rscpCpIter_t *state) { StartRanges(state, kUtf32); }
int rscp__IterUTF32bNext(rscpCpIter_t *state, uint32_t *character) { return NextCodePoint(state, character); }
void rscp__IterUTF8_1Start(rscpCpIter_t *state) { StartRanges(state, kUtf8One); }
int rscp__IterUTF8_1Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[1]) {
    return Utf8Next(state, character, bytes, 1);
}
void rscp__IterUTF8_2Start(rscpCpIter_t *state) { StartRanges(state, kUtf8Two); }
int rscp__IterUTF8_2Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[2]) {
    return Utf8Next(state, character, bytes, 2);
}
void rscp__IterUTF8_3Start(rscpCpIter_t *state) { StartRanges(state, kUtf8Three); }
int rscp__IterUTF8_3Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[3]) {
    return Utf8Next(state, character, bytes, 3);
}
void rscp__IterUTF8_4Start(rscpCpIter_t *state) { StartRanges(state, kSupplementary); }
int rscp__IterUTF8_4Next(rscpCpIter_t *state, uint32_t *character, unsigned char bytes[4]) {
    return Utf8Next(state, character, bytes, 4);
}

// Makes c the next code point delivered, or the first one after it when c falls in a gap: with the
// three-byte UTF-8 table, D900 leads to E000. A c beyond the last range ends the iteration.
void rscp__IterSkipTo(rscpCpIter_t *state, uint32_t c) {
    while (state->index < state->count && state->ranges[state->index][1] < c)
        ++state->index;
    if (state->index < state->count) {
        const uint32_t low = state->ranges[state->index][0];
        // Moves forward only. The second test catches a position left behind in a range that the
        // loop has just passed.
        if (c > state->next || state->next < low)
            state->next = c > low ? c : low;
    }
}

// Last code point of the current range, inclusive, or 0 when the iteration is over. The run still
// to come goes from the state's next value to this one.
uint32_t rscp__IterRunEnd(const rscpCpIter_t *state) {
    return state->index < state->count ? state->ranges[state->index][1] : 0;
}

// --- range rules -----------------------------------------------------------------

void rscp__IterXMLRangeStart(rscpRangeIter_t *state, uint32_t lowest, uint32_t highest, int length,
                             const unsigned char *firstCode, const unsigned char *minV, const unsigned char *maxV) {
    *state = rscpRangeIter_t{};
    state->next = lowest;
    state->highest = highest;
    // Clamped to 1 to 4, the number of bytes the next call can write; the three arrays passed in
    // must hold at least that many.
    state->length = length < 1 ? 1 : (length > 4 ? 4 : length);
    for (int i = 0; i < state->length; ++i) {
        state->bytes[i] = firstCode[i];
        state->minV[i] = minV[i];
        state->maxV[i] = maxV[i];
    }
    // One before the first code: the first next call counts up to it.
    --state->bytes[state->length - 1];
}

int rscp__IterXMLRangeNext(rscpRangeIter_t *state, uint32_t *character, unsigned char bytes[4]) {
    if (state->next > state->highest)
        return 0;
    // Counts like an odometer, last byte fastest, each position with its own limits: if the last
    // byte runs from 21 to 7E, then 30 7E is followed by 31 21. When the first byte overflows too,
    // all positions are back at their minimum.
    for (int i = state->length - 1; i >= 0; --i) {
        if (++state->bytes[i] <= state->maxV[i])
            break;
        state->bytes[i] = state->minV[i];
    }
    for (int i = 0; i < state->length; ++i)
        bytes[i] = static_cast<unsigned char>(state->bytes[i]);
    *character = state->next++;
    return 1;
}

// Gives the same state as count calls of rscp__IterXMLRangeNext without delivering the codes.
// Skipping past the highest character makes the next call return 0.
void rscp__IterXMLRangeSkip(rscpRangeIter_t *state, uint32_t count) {
    // Adds count to the odometer, whose last digit may stand one below its
    // lowest value before the first call.
    long carry = static_cast<long>(count);
    for (int i = state->length - 1; i >= 0 && carry != 0; --i) {
        const long width = state->maxV[i] - state->minV[i] + 1;
        // With a last byte from 21 to 7E the width is 94. Before the first call the digit is -1,
        // so skipping 95 gives 94: carry 1 and digit 0. The last byte becomes 21, and the next
        // call delivers 22.
        const long digit = state->bytes[i] - state->minV[i] + carry;
        carry = digit / width;
        state->bytes[i] = state->minV[i] + static_cast<int>(digit % width);
    }
    state->next += count;
}
