// rscpjstr.cpp - Japanese texts between the byte forms of JIS X 0208.
//
// One driver runs every conversion: a step function looks at the character
// under the read position and says what to write for it, how much room to
// keep behind it and how much input it takes; the driver writes only whole
// steps, so the counts it hands back always meet at a character boundary.
#include "rscp/rscpjstr.h"

#include <cstring>

#include "rscp/rscpjis.h"

namespace {

constexpr int kDone = 0;
constexpr int kOutputFull = 32;
constexpr int kNoPair = 2048;

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kSingleShift2 = 0x8E;
constexpr unsigned char kNoKatakana = '#';

enum Mode { kNone, kSingle, kDouble };

bool IsSjisLead(unsigned char b, bool levelOne) {
    return (b >= 0x81 && b <= 0x9F) || (!levelOne && b >= 0xE0 && b <= 0xEF);
}
bool IsSjisTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool IsHalfWidthKatakana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }
bool IsEucByte(unsigned char b) { return b >= 0xA1 && b <= 0xFE; }

// A lead byte in the last position has no pair: it is a single byte.
bool SjisPairAt(const unsigned char *in, int32_t left, bool levelOne) {
    return left >= 2 && IsSjisLead(in[0], levelOne) && IsSjisTrail(in[1]);
}
bool EucPairAt(const unsigned char *in, int32_t left) {
    return left >= 2 && (in[0] == kSingleShift2 || in[0] >= 0xA1) && IsEucByte(in[1]);
}

struct Step {
    unsigned char bytes[12];
    int n;
    int reserve; // room kept behind the bytes to close a double-byte run
    int consumed;
    Mode mode;
};

void Emit(Step *step, const unsigned char *bytes, int n) {
    std::memcpy(step->bytes + step->n, bytes, static_cast<std::size_t>(n));
    step->n += n;
}
void Emit1(Step *step, unsigned char b) { step->bytes[step->n++] = b; }
void EmitPair(Step *step, void (*convert)(unsigned char *, unsigned char *), unsigned char b1, unsigned char b2) {
    convert(&b1, &b2);
    Emit1(step, b1);
    Emit1(step, b2);
}

// Fills the step for the character at in (left >= 1) read in mode; false
// when the input holds nothing the conversion takes.
using StepFn = bool (*)(const unsigned char *in, int32_t left, Mode mode, Step *step);

// The sequences of a form with shifts: on before double-byte pairs, off
// before single bytes and at the end of a double-byte run.
struct Shift {
    const unsigned char *on;
    int onLength;
    const unsigned char *off;
    int offLength;
    Mode start;
};

int Run(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length, StepFn step,
        const Shift *shift) {
    const int32_t total = *length > 0 ? *length : 0;
    const int32_t room = *capacity > 0 ? *capacity : 0;
    int32_t written = 0, consumed = 0;
    Mode mode = shift ? shift->start : kSingle;
    int result = kDone;
    while (consumed < total) {
        if (written == room) {
            result = kOutputFull;
            break;
        }
        Step s{};
        s.mode = mode;
        if (!step(input + consumed, total - consumed, mode, &s)) {
            result = kNoPair;
            break;
        }
        if (room - written < s.n + s.reserve) {
            result = kOutputFull;
            break;
        }
        std::memcpy(output + written, s.bytes, static_cast<std::size_t>(s.n));
        written += s.n;
        consumed += s.consumed;
        mode = s.mode;
    }
    // The room for this was kept by the step that entered double-byte mode.
    if (shift && mode == kDouble) {
        std::memcpy(output + written, shift->off, static_cast<std::size_t>(shift->offLength));
        written += shift->offLength;
    }
    *capacity = written;
    *length = consumed;
    return result;
}

// --- Shift-JIS and EUC-JP ------------------------------------------------------

bool SjisToEucStep(const unsigned char *in, int32_t left, Mode, Step *step) {
    if (SjisPairAt(in, left, false)) {
        EmitPair(step, nls_sjis_euc, in[0], in[1]);
        step->consumed = 2;
        return true;
    }
    if (IsHalfWidthKatakana(in[0]))
        Emit1(step, kSingleShift2);
    Emit1(step, in[0]);
    step->consumed = 1;
    return true;
}

bool SjisL1PairsToEucStep(const unsigned char *in, int32_t left, Mode, Step *step) {
    if (!SjisPairAt(in, left, true))
        return false;
    EmitPair(step, nls_sjisl1_euc, in[0], in[1]);
    step->consumed = 2;
    return true;
}

template <bool levelOne> bool EucToSjisStep(const unsigned char *in, int32_t left, Mode, Step *step) {
    if (!EucPairAt(in, left)) {
        Emit1(step, in[0]);
        step->consumed = 1;
        return true;
    }
    if (in[0] == kSingleShift2)
        Emit1(step, levelOne ? kNoKatakana : in[1]);
    else
        EmitPair(step, levelOne ? nls_euc_sjisl1 : nls_euc_sjis, in[0], in[1]);
    step->consumed = 2;
    return true;
}

// --- reading JIS ---------------------------------------------------------------

// A shift sequence cut off by the input end is not one: its ESC is a byte.
template <void (*convert)(unsigned char *, unsigned char *), bool eucKatakana>
bool JisReadStep(const unsigned char *in, int32_t left, Mode mode, Step *step) {
    const unsigned char b = in[0];
    if (b == kEsc && left >= 3) {
        if (in[1] == 0x24 && in[2] == 0x42) {
            step->mode = kDouble;
            step->consumed = 3;
            return true;
        }
        if (in[1] == 0x28 && (in[2] == 0x42 || in[2] == 0x4A)) {
            step->mode = kSingle;
            step->consumed = 3;
            return true;
        }
    }
    if (b >= 0x20 && mode == kDouble && left >= 2) {
        EmitPair(step, convert, b, in[1]);
        step->consumed = 2;
        return true;
    }
    if (eucKatakana && mode != kDouble && IsHalfWidthKatakana(b))
        Emit1(step, kSingleShift2);
    Emit1(step, b);
    step->consumed = 1;
    return true;
}

// --- writing forms with shifts -------------------------------------------------

struct Char {
    bool pair; // a JIS pair in b1 b2, else the single byte b1
    unsigned char b1, b2;
    int consumed;
};
using CharFn = Char (*)(const unsigned char *in, int32_t left);

template <bool levelOne> Char SjisChar(const unsigned char *in, int32_t left) {
    if (!SjisPairAt(in, left, levelOne))
        return {false, in[0], 0, 1};
    Char c{true, in[0], in[1], 2};
    (levelOne ? nls_sjisl1_jis : nls_sjis_jis)(&c.b1, &c.b2);
    return c;
}

// EUC-JP half-width katakana stay 8-bit single bytes.
Char EucChar(const unsigned char *in, int32_t left) {
    if (!EucPairAt(in, left))
        return {false, in[0], 0, 1};
    if (in[0] == kSingleShift2)
        return {false, in[1], 0, 2};
    Char c{true, in[0], in[1], 2};
    nls_euc_jis(&c.b1, &c.b2);
    return c;
}

template <CharFn read, const Shift &shift>
bool ShiftWriteStep(const unsigned char *in, int32_t left, Mode mode, Step *step) {
    const Char c = read(in, left);
    if (c.pair) {
        if (mode != kDouble)
            Emit(step, shift.on, shift.onLength);
        Emit1(step, c.b1);
        Emit1(step, c.b2);
        step->reserve = shift.offLength;
        step->mode = kDouble;
    } else {
        if (mode != kSingle)
            Emit(step, shift.off, shift.offLength);
        Emit1(step, c.b1);
        step->mode = kSingle;
    }
    step->consumed = c.consumed;
    return true;
}

constexpr unsigned char kJisDouble[] = {kEsc, 0x24, 0x42};
constexpr unsigned char kJisSingle[] = {kEsc, 0x28, 0x4A};
constexpr unsigned char kEscpKanjiOn[] = {0x1C, 0x26};
constexpr unsigned char kEscpKanjiOff[] = {0x1C, 0x2E};
constexpr unsigned char kMacroKanjiOn[] = {0x1D, '1', ';', '1', 's', 'm', 'M'};
constexpr unsigned char kMacroKanjiOff[] = {0x1D, '0', ';', '1', 's', 'm', 'M'};

// JIS announces single bytes even at the start; the printer forms start in
// single-byte mode.
constexpr Shift kJis{kJisDouble, 3, kJisSingle, 3, kNone};
constexpr Shift kEscp{kEscpKanjiOn, 2, kEscpKanjiOff, 2, kSingle};
constexpr Shift kEscpMacro{kMacroKanjiOn, 7, kMacroKanjiOff, 7, kSingle};

// --- NEC printer form ----------------------------------------------------------

template <bool levelOne> bool NecStep(const unsigned char *in, int32_t left, Mode, Step *step) {
    const unsigned char b = in[0];
    const bool pair = levelOne ? SjisPairAt(in, left, true) : left >= 2 && b >= 0x80 && !IsHalfWidthKatakana(b);
    if (pair) {
        EmitPair(step, levelOne ? nls_sjisl1_jis : nls_sjis_jis, b, in[1]);
        step->consumed = 2;
        return true;
    }
    Emit1(step, 0x00);
    Emit1(step, b);
    step->consumed = 1;
    return true;
}

} // namespace

int nls_str_sjis_euc(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    // Half-width katakana grow to two bytes: an input at the output's own
    // address is read from a copy.
    unsigned char work[NLS_SJIS_EUC_INPLACE_MAX];
    if (output == input && *length > 0) {
        if (*length > NLS_SJIS_EUC_INPLACE_MAX)
            *length = NLS_SJIS_EUC_INPLACE_MAX;
        std::memcpy(work, input, static_cast<std::size_t>(*length));
        input = work;
    }
    return Run(output, capacity, input, length, SjisToEucStep, nullptr);
}

int nls_str_o_sjisl1_euc(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, SjisL1PairsToEucStep, nullptr);
}

int nls_str_euc_sjis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, EucToSjisStep<false>, nullptr);
}

int nls_str_euc_sjisl1(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, EucToSjisStep<true>, nullptr);
}

int nls_str_jis_sjis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, JisReadStep<nls_jis_sjis, false>, nullptr);
}

int nls_str_jis_sjisl1(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, JisReadStep<nls_jis_sjisl1, false>, nullptr);
}

int nls_str_jis_euc(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, JisReadStep<nls_jis_euc, true>, nullptr);
}

int nls_str_euc_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, ShiftWriteStep<EucChar, kJis>, &kJis);
}

int nls_str_sjis_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, ShiftWriteStep<SjisChar<false>, kJis>, &kJis);
}

int nls_str_sjisl1_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, ShiftWriteStep<SjisChar<true>, kJis>, &kJis);
}

int nls_str_sjis_escp(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, ShiftWriteStep<SjisChar<false>, kEscp>, &kEscp);
}

int nls_str_sjisl1_escp(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, ShiftWriteStep<SjisChar<true>, kEscp>, &kEscp);
}

int nls_str_sjis_escp_macro(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, ShiftWriteStep<SjisChar<false>, kEscpMacro>, &kEscpMacro);
}

int nls_str_sjisl1_escp_macro(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, ShiftWriteStep<SjisChar<true>, kEscpMacro>, &kEscpMacro);
}

int nls_str_sjis_NEC(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, NecStep<false>, nullptr);
}

int nls_str_sjisl1_NEC(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length) {
    return Run(output, capacity, input, length, NecStep<true>, nullptr);
}

namespace {

// The bytes of the leading run of lead and trail pairs; a byte left over
// at its end is not counted.
int32_t DoubleByteRun(const unsigned char *input, int32_t length, bool levelOne) {
    int32_t run = 0;
    while (length - run >= 2) {
        const unsigned char lead = input[run], trail = input[run + 1];
        const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (!levelOne && lead >= 0xE0);
        const bool isTrail = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && (!levelOne || trail <= 0xFC));
        if (!isLead || !isTrail)
            break;
        run += 2;
    }
    return run;
}

// The output code page's digits as a number; -1 when one is no digit.
int CodePageNumber(const char codePage[4]) {
    int number = 0;
    for (int i = 0; i < 4; i++) {
        if (codePage[i] < '0' || codePage[i] > '9')
            return -1;
        number = number * 10 + (codePage[i] - '0');
    }
    return number;
}

using StrFn = int (*)(unsigned char *, int32_t *, const unsigned char *, int32_t *);

struct JisForms {
    StrFn jis, escp, escpMacro, nec;
};

int SomeJis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length,
            const char codePage[4], bool levelOne, const JisForms &forms) {
    *length = DoubleByteRun(input, *length, levelOne);
    switch (CodePageNumber(codePage)) {
    case 8200:
        return forms.jis(output, capacity, input, length);
    case 8210:
        return forms.escp(output, capacity, input, length);
    case 8211:
        return forms.escpMacro(output, capacity, input, length);
    default:
        return forms.nec(output, capacity, input, length);
    }
}

} // namespace

int nls_str_sjis_some_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length,
                          const char codePage[4]) {
    static constexpr JisForms kForms{nls_str_sjis_jis, nls_str_sjis_escp, nls_str_sjis_escp_macro, nls_str_sjis_NEC};
    return SomeJis(output, capacity, input, length, codePage, false, kForms);
}

int nls_str_sjisl1_some_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length,
                            const char codePage[4]) {
    static constexpr JisForms kForms{nls_str_sjisl1_jis, nls_str_sjisl1_escp, nls_str_sjisl1_escp_macro,
                                     nls_str_sjisl1_NEC};
    return SomeJis(output, capacity, input, length, codePage, true, kForms);
}
