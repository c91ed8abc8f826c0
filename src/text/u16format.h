// The formatted-output engine of the 16-bit printf family.
//
// It reads a 16-bit format, converts each conversion directive with its
// arguments into 16-bit text, pads it and writes it to an OutputStream (a C
// stream as UTF-8, or a buffer of units).  Each piece of a directive is
// a small record with a constructor (Ctor), a destructor (Xtor) and methods
// that take the record first; the records live on the caller's stack.
//
// Accepted symbols: % A E F G X a c d e f g i o p s u x; flags ' ' # + - 0;
// width and precision as digits or '*'; length modifiers hh h l ll j z t L.
// Differences from C that callers rely on: 'h', "hh", 'j', 'z' and 't'
// read an int and do not narrow it; a negative width from '*' gives neither
// padding nor left justification; "%.No" adds leading zeros only with '#';
// 'p' prints hexadecimal digits without "0x", and "(nil)" for null.
#ifndef TEXT_U16FORMAT_H
#define TEXT_U16FORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "text/qortypes.h"
#include "text/u16ostream.h"

constexpr std::size_t kConvertedInner = 1024;

struct OutputFlags {
    char leftJustified;
    char signConversion;
    char space;
    char alternativeForm;
    char zero;
};

struct FieldWidth {
    int value; // -1 when none is given
};

struct OutputPrecision {
    int value; // -1 when none is given
};

// 0 none, 2 "hh", 4 "h", 8 "l", 16 "ll", 32 "j", 64 "z", 128 "t", 256 "L".
struct LengthModifier {
    int code;
};

struct OutputConversionSpec {
    QOR_UTF16 symbol;
    QOR_UTF16 *converted; // the text; inner or its own storage
    QOR_UTF16 inner[kConvertedInner + 1];
    std::size_t convertedSize;
    int negative;
};

struct OutputConversion {
    OutputFlags flags;
    FieldWidth width;
    OutputPrecision precision;
    LengthModifier length;
    OutputConversionSpec spec;
    QOR_UTF16 signPrefix;
    int signPrefixLength;
    long padding;
};

struct FormattedOutput {
    OutputStream stream;
    const QOR_UTF16 *format;
    va_list args;
    int strict;
};

// The engine over a C stream or a buffer (size in units, SIZE_MAX
// unbounded); the argument list is copied.
void FormattedOutputCtor(FormattedOutput *fo, std::FILE *stream, QOR_UTF16 *buffer, std::size_t size,
                         const QOR_UTF16 *format, int strict, va_list args);
void FormattedOutputXtor(FormattedOutput *fo);
// The units written, or -1 for a format error, or a stream's negative
// result.  A buffer is terminated in every case; a full bounded buffer is
// no error.
long FormattedOutput_parse(FormattedOutput *fo);

void OutputConversionCtor(OutputConversion *oc);
void OutputConversionXtor(OutputConversion *oc);
// At the unit behind '%': the units of the directive, or -1.
long OutputConversion_parse(OutputConversion *oc, const QOR_UTF16 *at, va_list *args);
void OutputConversion_toString(OutputConversion *oc, va_list *args);
long OutputConversion_output(OutputConversion *oc, OutputStream *os, int strict);

int OutputFlags_parse(OutputFlags *f, const QOR_UTF16 *at);
int FieldWidth_parse(FieldWidth *w, const QOR_UTF16 *at, va_list *args);
int OutputPrecision_parse(OutputPrecision *p, const QOR_UTF16 *at, va_list *args);
int LengthModifier_parse(LengthModifier *m, const QOR_UTF16 *at);

void OutputFlags_switchOnLeftJustifiedFlag(OutputFlags *f);
void OutputFlags_switchOnSignConversionFlag(OutputFlags *f);
void OutputFlags_switchOnSpaceFlag(OutputFlags *f);
void OutputFlags_switchOnAlternativeFormFlag(OutputFlags *f);
void OutputFlags_switchOnZeroFlag(OutputFlags *f);
int OutputFlags_isLeftJustifiedFlag(const OutputFlags *f);
int OutputFlags_isSignConversionFlag(const OutputFlags *f);
int OutputFlags_isSpaceFlag(const OutputFlags *f);
int OutputFlags_isAlternativeFormFlag(const OutputFlags *f);
int OutputFlags_isZeroFlag(const OutputFlags *f);
int FieldWidth_isDefined(const FieldWidth *w);
int FieldWidth_getValue(const FieldWidth *w);
int OutputPrecision_getValue(const OutputPrecision *p);
int LengthModifier_isLongValue(const LengthModifier *m);
int LengthModifier_isLongLong(const LengthModifier *m);
int LengthModifier_isLongDoubleValue(const LengthModifier *m);

// Stores only an accepted symbol; returns whether it did.
int OutputConversionSpec_setSymbol(OutputConversionSpec *s, QOR_UTF16 symbol);
QOR_UTF16 OutputConversionSpec_getSymbol(const OutputConversionSpec *s);
int OutputConversionSpec_isNegative(const OutputConversionSpec *s);
const QOR_UTF16 *OutputConversionSpec_getConvertedValue(const OutputConversionSpec *s);
std::size_t OutputConversionSpec_getConvertedValueSize(const OutputConversionSpec *s);
int OutputConversionSpec_isNumber(const OutputConversionSpec *s);
void OutputConversionSpec_toString(OutputConversionSpec *s, const OutputFlags *flags, const OutputPrecision *precision,
                                   const LengthModifier *length, va_list *args);
void OutputConversionSpec_itoa__(OutputConversionSpec *s, unsigned long long value, int base, int upper, int precision,
                                 int alternativeForm);
void OutputConversionSpec_dtoa__(OutputConversionSpec *s, long double value, int isLongDouble, int precision,
                                 int alternativeForm);

#endif
