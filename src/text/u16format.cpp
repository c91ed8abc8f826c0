// The formatted-output engine of the 16-bit printf family.
#include "text/u16format.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/u16str.h"
#include "text/u16trace.h"

namespace {

// Walks a 16-bit printf format, copies its plain runs to an OutputStream and turns each %
// directive into text. FormattedOutput_parse makes a fresh OutputConversion for every directive
// and takes it through parse, toString, output and destructor in that order. Parsing fills flags,
// width, precision, length and symbol; toString fetches the argument and leaves digits or text in
// the spec; output puts sign, prefix and padding around it. The steps draw on one argument list,
// so their order must match that of the caller's arguments. A negative result ends the walk, yet
// the stream is still terminated.
constexpr int kNone = -1;
constexpr int kHH = 2, kH = 4, kL = 8, kLL = 16, kJ = 32, kZ = 64, kT = 128, kBigL = 256;
constexpr int kMaxFlags = 5;
constexpr std::size_t kFloatRoom = 336;
constexpr int kDefaultFloatPrecision = 6;

const QOR_UTF16 kAccepted[] = u"%AEFGXacdefgiopsux";
// The symbols that may get a sign or a base prefix; c, s, p and % stay outside.
const QOR_UTF16 kNumeric[] = u"AEFGXadefgioux";

// A unit of 0 is refused before the search, where it could match the terminator of set.
bool Among(QOR_UTF16 unit, const QOR_UTF16 *set) { return unit != 0 && strchrU16(set, unit) != nullptr; }

inline bool IsDigit(QOR_UTF16 u) { return u >= '0' && u <= '9'; }

// Digits at p into *value (capped at INT_MAX); returns the units read.
int ParseNumber(const QOR_UTF16 *p, int *value) {
    int n = 0;
    long long v = 0;
    // Once capped, v stays capped, yet the digits are still counted: 2147483648 reads as
    // 2147483647 with 10 units used. The long long keeps the product from overflowing.
    for (; IsDigit(p[n]); ++n)
        v = v * 10 + (p[n] - '0') > INT_MAX ? INT_MAX : v * 10 + (p[n] - '0');
    *value = static_cast<int>(v);
    return n;
}

// Room for n units of converted text: the inner buffer, or storage of its
// own; null (reported) when that cannot be had.
QOR_UTF16 *Reserve(OutputConversionSpec *s, std::size_t n) {
    // A conversion may reserve only once: a second call would lose the pointer to storage obtained
    // by the first.
    QOR_UTF16 *room = s->inner;
    if (n > kConvertedInner) {
        room = static_cast<QOR_UTF16 *>(std::malloc((n + 1) * sizeof(QOR_UTF16)));
        // converted stays null and convertedSize 0, which OutputConversion_output treats as no
        // text.
        if (room == nullptr) {
            u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
            return nullptr;
        }
    }
    s->converted = room;
    s->convertedSize = n;
    room[n] = 0;
    return room;
}

void SetText(OutputConversionSpec *s, const QOR_UTF16 *units, std::size_t n) {
    if (QOR_UTF16 *room = Reserve(s, n))
        std::memcpy(room, units, n * sizeof(QOR_UTF16));
}

void SetAscii(OutputConversionSpec *s, const char *text, std::size_t n) {
    if (QOR_UTF16 *room = Reserve(s, n))
        for (std::size_t i = 0; i < n; ++i)
            room[i] = static_cast<unsigned char>(text[i]);
}

bool IsZeroText(const OutputConversionSpec *s) {
    // The size is tested first, so a null converted is not read.
    return s->convertedSize == 0 || (s->convertedSize == 1 && s->converted[0] == '0');
}

// Bytes of 8-bit room for a floating conversion of value.
std::size_t FloatRoom(QOR_UTF16 symbol, int precision, long double value) {
    // These forms write every digit before the point, so the room depends on the value too. Below
    // 1e40, 40 digits, the point, 291 decimals and the terminator take 333 of the 336 bytes. The
    // limits are positive, so value must come without its sign.
    if (symbol == 'f' || symbol == 'F') {
        if (precision > 291 || (precision > 40 && value >= 1e40L) || (precision > 16 && value >= 1e280L) ||
            value > 1e305L)
            return static_cast<std::size_t>(precision) + 640;
        return kFloatRoom;
    }
    // Here the precision alone decides: 16 bytes cover leading digit, point, exponent and
    // terminator, and 320 + 16 is exactly kFloatRoom.
    return precision > 320 ? static_cast<std::size_t>(precision) + 16 : kFloatRoom;
}

} // namespace

// ---- The format ------------------------------------------------------------------

void FormattedOutputCtor(FormattedOutput *fo, std::FILE *stream, QOR_UTF16 *buffer, std::size_t size,
                         const QOR_UTF16 *format, int strict, va_list args) {
    OutputStreamCtor(&fo->stream, stream, buffer, size);
    fo->format = format;
    // Parsing consumes this copy and not the caller's list; FormattedOutputXtor ends it, so each
    // construction needs its destructor.
    va_copy(fo->args, args);
    fo->strict = strict;
}

void FormattedOutputXtor(FormattedOutput *fo) {
    va_end(fo->args);
    OutputStreamXtor(&fo->stream);
}

long FormattedOutput_parse(FormattedOutput *fo) {
    OutputStream *os = &fo->stream;
    // Only a buffer with a real limit can fill up; files and buffers of SIZE_MAX skip the exits
    // for a full destination.
    const bool bounded = !OutputStream_isFileOutputStream(os) && os->size != SIZE_MAX;
    const QOR_UTF16 *p = fo->format;
    const QOR_UTF16 *const end = p + strlenU16(p);
    long result = 0;
    while (p < end) {
        const QOR_UTF16 *percent = p;
        while (percent < end && *percent != '%')
            ++percent;
        const auto plain = static_cast<std::size_t>(percent - p);
        if (plain > 0) {
            const long r = OutputStream_writeString(os, p, plain, fo->strict);
            if (r < 0) {
                result = r;
                break;
            }
            // Fewer units than asked means a full buffer. That is no error, so result stays 0 and
            // the count written is returned.
            if (bounded && static_cast<std::size_t>(r) < plain)
                break;
        }
        if (percent == end)
            break;
        OutputConversion oc;
        OutputConversionCtor(&oc);
        // used counts from the unit after the %: for %5d it is 2, and p then moves on by 1 + 2.
        const long used = OutputConversion_parse(&oc, percent + 1, &fo->args);
        // Stays -1 when the directive does not parse, so an unknown symbol or a % at the end of
        // the format fails the whole call.
        long r = -1;
        if (used >= 0) {
            OutputConversion_toString(&oc, &fo->args);
            r = OutputConversion_output(&oc, os, fo->strict);
        }
        // Runs before the checks, so that allocated text is freed on the failing path too.
        OutputConversionXtor(&oc);
        if (r < 0) {
            result = r;
            break;
        }
        // Stops before the next directive is parsed, so its arguments are not fetched.
        if (bounded && os->written >= os->size)
            break;
        p = percent + 1 + used;
    }
    OutputStream_writeNullTermination(os, fo->strict);
    return result < 0 ? result : static_cast<long>(os->written);
}

// ---- One conversion --------------------------------------------------------------

void OutputConversionCtor(OutputConversion *oc) {
    oc->flags = {0, 0, 0, 0, 0};
    // kNone keeps "not given" apart from 0. For the precision this matters with the value 0: %d
    // prints 0, %.0d prints nothing.
    oc->width.value = kNone;
    oc->precision.value = kNone;
    oc->length.code = 0;
    oc->spec.symbol = 0;
    oc->spec.converted = nullptr;
    oc->spec.inner[0] = 0;
    oc->spec.convertedSize = 0;
    oc->spec.negative = 0;
    oc->signPrefix = 0;
    oc->signPrefixLength = 0;
    oc->padding = 0;
}

void OutputConversionXtor(OutputConversion *oc) {
    // converted may point into the object itself, so only storage from malloc is freed. The null
    // set afterwards makes a second call do nothing.
    if (oc->spec.converted != nullptr && oc->spec.converted != oc->spec.inner)
        std::free(oc->spec.converted);
    oc->spec.converted = nullptr;
}

long OutputConversion_parse(OutputConversion *oc, const QOR_UTF16 *at, va_list *args) {
    const QOR_UTF16 *p = at;
    // Each parser returns the units it took, 0 when its part is absent, so p passes the parts in
    // their fixed order. A * takes its int from args here: width before precision, and both ahead
    // of the value itself.
    p += OutputFlags_parse(&oc->flags, p);
    p += FieldWidth_parse(&oc->width, p, args);
    p += OutputPrecision_parse(&oc->precision, p, args);
    p += LengthModifier_parse(&oc->length, p);
    if (*p == 0)
        return -1;
    if (!OutputConversionSpec_setSymbol(&oc->spec, *p)) {
        // at - 1 is the %, so the reported text begins with the directive.
        u16_unknownFormatStr(at - 1, *p & 0xFF, __FILE__, __LINE__);
        return -1;
    }
    return p + 1 - at;
}

void OutputConversion_toString(OutputConversion *oc, va_list *args) {
    OutputConversionSpec *s = &oc->spec;
    OutputConversionSpec_toString(s, &oc->flags, &oc->precision, &oc->length, args);
    const QOR_UTF16 symbol = s->symbol;
    if (OutputConversionSpec_isNumber(s) && symbol != 'u' && symbol != 'x' && symbol != 'X') {
        // A minus wins over +, and + over the blank. Integer text is a bare magnitude, so its
        // minus comes from here.
        oc->signPrefix = s->negative ? '-' : oc->flags.signConversion ? '+' : oc->flags.space ? ' ' : 0;
        oc->signPrefixLength = oc->signPrefix != 0 ? 1 : 0;
    }
    if (!FieldWidth_isDefined(&oc->width))
        return;
    // What the width leaves after text and sign: %+6d of 42 gives 6 - 2 - 1 = 3. Text longer than
    // the width makes it negative.
    oc->padding = static_cast<long>(oc->width.value) - static_cast<long>(s->convertedSize) - oc->signPrefixLength;
    // The base prefix is written separately but fills the field too: %#8x of 255 leaves 8 - 2 - 2
    // = 4 blanks before 0xff.
    if (oc->flags.alternativeForm && !IsZeroText(s))
        oc->padding -= symbol == 'x' || symbol == 'X' ? 2 : symbol == 'o' ? 1 : 0;
}

long OutputConversion_output(OutputConversion *oc, OutputStream *os, int strict) {
    const OutputConversionSpec *s = &oc->spec;
    const OutputFlags &f = oc->flags;
    // Decides where the padding goes. Exactly one of the three padding writes below runs: blanks
    // in front, zeros behind the prefix, or blanks at the end.
    const bool zeroPadding =
        f.zero && !f.leftJustified && !(oc->precision.value >= 0 && oc->precision.value < oc->width.value);
    const int pad = oc->padding > INT_MAX ? INT_MAX : static_cast<int>(oc->padding);
    long total = 0;
    // Keeps the first negative result. Later writes still run, because each call is evaluated
    // before add looks at total.
    auto add = [&total](long r) {
        if (total >= 0)
            total = r < 0 ? r : total + r;
    };
    if (!f.leftJustified && !zeroPadding)
        add(OutputStream_writeMultipleChar(os, ' ', pad, strict));
    if (oc->signPrefixLength != 0)
        add(OutputStream_writeString(os, &oc->signPrefix, 1, strict));
    // Must agree with the prefix lengths subtracted in OutputConversion_toString, or the field
    // misses its width.
    if (OutputConversionSpec_isNumber(s) && f.alternativeForm && !IsZeroText(s)) {
        if (s->symbol == 'x')
            add(OutputStream_writeString(os, u"0x", 2, strict));
        else if (s->symbol == 'X')
            add(OutputStream_writeString(os, u"0X", 2, strict));
        else if (s->symbol == 'o')
            add(OutputStream_writeString(os, u"0", 1, strict));
    }
    // The zeros belong between sign or prefix and digits: %06d of -42 writes the minus, 000 and
    // 42.
    if (zeroPadding)
        add(OutputStream_writeMultipleChar(os, '0', pad, strict));
    // After a failed allocation there is no text, but sign and padding are still written.
    if (s->converted != nullptr)
        add(OutputStream_writeString(os, s->converted, s->symbol == 'c' ? 1 : s->convertedSize, strict));
    if (f.leftJustified)
        add(OutputStream_writeMultipleChar(os, ' ', pad, strict));
    return total;
}

// ---- Pieces of a conversion -----------------------------------------------------------

int OutputFlags_parse(OutputFlags *f, const QOR_UTF16 *at) {
    int n = 0;
    // At most five units are read as flags, repeated minus signs included.
    for (; n < kMaxFlags; ++n) {
        char *flag = nullptr;
        switch (at[n]) {
        case '-':
            // A minus may repeat, unlike the other flags; continue passes over the repeat test,
            // for which flag is still null.
            OutputFlags_switchOnLeftJustifiedFlag(f);
            continue;
        case '+':
            flag = &f->signConversion;
            break;
        case ' ':
            flag = &f->space;
            break;
        case '#':
            flag = &f->alternativeForm;
            break;
        case '0':
            flag = &f->zero;
            break;
        default:
            return n;
        }
        // In %++d the second + is left over as the symbol, which OutputConversionSpec_setSymbol
        // refuses, so the directive fails.
        if (*flag)
            return n; // a repeated flag ends the flags
        *flag = 1;
    }
    return n;
}

int FieldWidth_parse(FieldWidth *w, const QOR_UTF16 *at, va_list *args) {
    if (*at == '*') {
        w->value = va_arg(*args, int);
        return 1;
    }
    // A 0 cannot start a width: in %05d the flags take the 0 and the width is 5.
    if (*at < '1' || *at > '9')
        return 0;
    return ParseNumber(at, &w->value);
}

int OutputPrecision_parse(OutputPrecision *p, const QOR_UTF16 *at, va_list *args) {
    if (*at != '.')
        return 0;
    if (at[1] == '*') {
        const int v = va_arg(*args, int);
        p->value = v < 0 ? kNone : v; // a negative precision is none, as in C
        return 2;
    }
    // A point without digits means precision 0, since ParseNumber then stores 0 and returns 0. For
    // .5 the value is 5 and the result 2.
    return 1 + ParseNumber(at + 1, &p->value);
}

int LengthModifier_parse(LengthModifier *m, const QOR_UTF16 *at) {
    // Reading at[1] in a case below is in bounds, because at[0] is then not the terminator.
    switch (at[0]) {
    case 'h':
        m->code = at[1] == 'h' ? kHH : kH;
        return at[1] == 'h' ? 2 : 1;
    case 'l':
        m->code = at[1] == 'l' ? kLL : kL;
        return at[1] == 'l' ? 2 : 1;
    case 'j':
        m->code = kJ;
        return 1;
    case 'z':
        m->code = kZ;
        return 1;
    case 't':
        m->code = kT;
        return 1;
    case 'L':
        m->code = kBigL;
        return 1;
    default:
        m->code = 0;
        return 0;
    }
}

void OutputFlags_switchOnLeftJustifiedFlag(OutputFlags *f) { f->leftJustified = 1; }
void OutputFlags_switchOnSignConversionFlag(OutputFlags *f) { f->signConversion = 1; }
void OutputFlags_switchOnSpaceFlag(OutputFlags *f) { f->space = 1; }
void OutputFlags_switchOnAlternativeFormFlag(OutputFlags *f) { f->alternativeForm = 1; }
void OutputFlags_switchOnZeroFlag(OutputFlags *f) { f->zero = 1; }
int OutputFlags_isLeftJustifiedFlag(const OutputFlags *f) { return f->leftJustified; }
int OutputFlags_isSignConversionFlag(const OutputFlags *f) { return f->signConversion; }
int OutputFlags_isSpaceFlag(const OutputFlags *f) { return f->space; }
int OutputFlags_isAlternativeFormFlag(const OutputFlags *f) { return f->alternativeForm; }
int OutputFlags_isZeroFlag(const OutputFlags *f) { return f->zero; }
// A width of 0, which * can supply, counts as given.
int FieldWidth_isDefined(const FieldWidth *w) { return w->value != kNone; }
int FieldWidth_getValue(const FieldWidth *w) { return w->value; }
int OutputPrecision_getValue(const OutputPrecision *p) { return p->value; }
int LengthModifier_isLongValue(const LengthModifier *m) { return m->code == kL; }
int LengthModifier_isLongLong(const LengthModifier *m) { return m->code == kLL; }
int LengthModifier_isLongDoubleValue(const LengthModifier *m) { return m->code == kBigL; }

// ---- The converted text ---------------------------------------------------------------

int OutputConversionSpec_setSymbol(OutputConversionSpec *s, QOR_UTF16 symbol) {
    if (!Among(symbol, kAccepted))
        return 0;
    s->symbol = symbol;
    return 1;
}

QOR_UTF16 OutputConversionSpec_getSymbol(const OutputConversionSpec *s) { return s->symbol; }
int OutputConversionSpec_isNegative(const OutputConversionSpec *s) { return s->negative; }
const QOR_UTF16 *OutputConversionSpec_getConvertedValue(const OutputConversionSpec *s) { return s->converted; }
std::size_t OutputConversionSpec_getConvertedValueSize(const OutputConversionSpec *s) { return s->convertedSize; }
int OutputConversionSpec_isNumber(const OutputConversionSpec *s) { return Among(s->symbol, kNumeric); }

void OutputConversionSpec_toString(OutputConversionSpec *s, const OutputFlags *flags, const OutputPrecision *precision,
                                   const LengthModifier *length, va_list *args) {
    // l and ll both fetch a long long, so l relies on long being passed the same way.
    const bool wide = length->code == kL || length->code == kLL;
    const int prec = precision->value;
    switch (s->symbol) {
    case '%':
        SetText(s, u"%", 1);
        return;
    case 'c': {
        // A variable argument narrower than int arrives as int, so it is read as one and cut to a
        // unit.
        const auto unit = static_cast<QOR_UTF16>(va_arg(*args, int));
        SetText(s, &unit, 1);
        return;
    }
    case 'd':
    case 'i': {
        const long long v = wide ? va_arg(*args, long long) : va_arg(*args, int);
        s->negative = v < 0;
        // Negating in unsigned arithmetic also holds for the lowest value, whose magnitude
        // 9223372036854775808 does not fit a long long.
        const unsigned long long magnitude =
            v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        OutputConversionSpec_itoa__(s, magnitude, 10, 0, prec, flags->alternativeForm);
        return;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        const unsigned long long v = wide ? va_arg(*args, unsigned long long) : va_arg(*args, unsigned);
        const int base = s->symbol == 'u' ? 10 : s->symbol == 'o' ? 8 : 16;
        OutputConversionSpec_itoa__(s, v, base, s->symbol == 'X', prec, flags->alternativeForm);
        return;
    }
    case 'p': {
        const void *ptr = va_arg(*args, void *);
        // Other pointers become bare lower-case hexadecimal digits; p is not in kNumeric, so no
        // sign or 0x is added.
        if (ptr == nullptr)
            SetAscii(s, "(nil)", 5);
        else
            OutputConversionSpec_itoa__(s, reinterpret_cast<uintptr_t>(ptr), 16, 0, kNone, 0);
        return;
    }
    case 's': {
        const auto *text = va_arg(*args, const QOR_UTF16 *);
        // A precision limits the units copied from text, but (null) is written whole whatever the
        // precision.
        if (text == nullptr)
            SetAscii(s, "(null)", 6);
        else
            SetText(s, text, prec >= 0 ? strnlenU16(text, static_cast<std::size_t>(prec)) : strlenU16(text));
        return;
    }
    default: { // the floating symbols
        const bool isLong = length->code == kBigL;
        long double v = isLong ? va_arg(*args, long double) : va_arg(*args, double);
        // The sign is taken off so that output can put zeros between it and the digits, and so
        // that FloatRoom sees a positive value.
        if (v < 0) {
            s->negative = 1;
            v = -v;
        }
        OutputConversionSpec_dtoa__(s, v, isLong, prec, flags->alternativeForm);
        return;
    }
    }
}

void OutputConversionSpec_itoa__(OutputConversionSpec *s, unsigned long long value, int base, int upper, int precision,
                                 int alternativeForm) {
    const char *digitSet = upper ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
    // 64 digits hold a 64-bit value in any base from 2 up.
    char digits[64];
    int n = 0;
    // Zero with precision 0 becomes empty text, except in the octal alternative form, which must
    // still show one 0.
    if (value == 0) {
        if (precision != 0 || (s->symbol == 'o' && alternativeForm))
            digits[n++] = '0';
    }
    // The digits come out lowest first, 42 as 2 and 4; the last loop of the method reverses them.
    for (; value != 0; value /= static_cast<unsigned>(base))
        digits[n++] = digitSet[value % static_cast<unsigned>(base)];
    std::size_t zeros = 0;
    // %#.5o of 8 has the two digits 10, gets 5 - 2 - 1 = 2 zeros, and becomes 00010 with the
    // prefix.
    if (s->symbol == 'o') {
        // The prefix "0" of the alternative form supplies the last one.
        if (alternativeForm && precision >= n + 2)
            zeros = static_cast<std::size_t>(precision - n - 1);
    } else if (precision > n) {
        // %.5d of 42 gets 5 - 2 = 3 zeros and becomes 00042.
        zeros = static_cast<std::size_t>(precision - n);
    }
    QOR_UTF16 *room = Reserve(s, zeros + static_cast<std::size_t>(n));
    if (room == nullptr)
        return;
    memsetU16(room, '0', zeros);
    for (int i = 0; i < n; ++i)
        room[zeros + static_cast<std::size_t>(i)] = static_cast<QOR_UTF16>(digits[n - 1 - i]);
}

void OutputConversionSpec_dtoa__(OutputConversionSpec *s, long double value, int isLongDouble, int precision,
                                 int alternativeForm) {
    if (precision < 0)
        precision = kDefaultFloatPrecision;
    // snprintf does the conversion, so a format is built for it: at most %#.*Lf, six characters
    // and the terminator. Width and the other flags are left out, because OutputConversion_output
    // applies them.
    char format[8];
    std::size_t f = 0;
    format[f++] = '%';
    if (alternativeForm)
        format[f++] = '#';
    format[f++] = '.';
    format[f++] = '*';
    if (isLongDouble)
        format[f++] = 'L';
    format[f++] = static_cast<char>(s->symbol);
    format[f] = '\0';

    const std::size_t room = FloatRoom(s->symbol, precision, value);
    char local[kFloatRoom];
    char *text = room <= sizeof local ? local : static_cast<char *>(std::malloc(room));
    if (text == nullptr) {
        u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
        return;
    }
    const int len = isLongDouble ? std::snprintf(text, room, format, precision, value)
                                 : std::snprintf(text, room, format, precision, static_cast<double>(value));
    // snprintf returns the length it wanted, so a value of room or more means cut text: 1e4000L
    // with %Lf wants 4001 digits before the point but has 6 + 640 = 646 bytes. What fitted is
    // kept; a negative result gives empty text.
    std::size_t kept = len < 0 ? 0 : static_cast<std::size_t>(len);
    if (kept >= room) {
        kept = room - 1;
        if (u16_trace_level != kU16TraceNone)
            u16_traceMsg("Buffer overflow (floating point output)", __FILE__, __LINE__, true);
    }
    // The text is copied into the spec, so the 8-bit buffer can be released straight after.
    SetAscii(s, text, kept);
    if (text != local)
        std::free(text);
}
