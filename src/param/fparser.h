// Formula evaluator: arithmetic over numbers, built-in functions and a
// caller's named symbols, evaluated while parsing (no tree).
//
// Grammar: + - (left) below * / (left) below unary minus below ^ (right);
// NUM, VAR, FNCT(exp), FNCT2(exp, exp), (exp).  A text is a run of lines;
// empty lines are skipped and the first expression ends the parse.  Numbers
// always use "." whatever the locale.
#ifndef PARAM_FPARSER_H
#define PARAM_FPARSER_H

constexpr int FPARSER_NUM = 258;
constexpr int FPARSER_VAR = 259;
constexpr int FPARSER_FNCT = 260;
constexpr int FPARSER_FNCT2 = 261;

struct fparser_symbol {
    int type;         // FPARSER_VAR, FPARSER_FNCT or FPARSER_FNCT2
    const char *name; // NULL ends a table
    double (*fn1)(double);
    double (*fn2)(double, double);
    double value;
};

extern const fparser_symbol fparser_buildin_symbols[];

// 0 and *result; -2 syntax error, nesting too deep, or no expression at all;
// -1 when the result is infinite or NaN.
int fparser(const char *text, double *result, const fparser_symbol *symbols);
// Parses from *text (advanced past the tokens read): 0 success, 1 syntax
// error, 2 stack exhausted.
int fparserparse(const char **text, const fparser_symbol *symbols, double *result);
// First row named name in symbols, else in the built-in table, else NULL.
const fparser_symbol *fparser_getsym(const char *name, const fparser_symbol *symbols);

#endif
