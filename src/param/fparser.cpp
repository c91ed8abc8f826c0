// Formula evaluator: a lexer and an operator-precedence parser over explicit
// stacks, so that deep nesting fails cleanly instead of exhausting the
// machine stack.
#include "param/fparser.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr int TOK_EOL = '\n';
// Named kinds start at 256, above every unsigned char value, so lex can use a character's own code
// as its kind without a clash.
constexpr int TOK_ERROR = 256;
constexpr std::size_t NUM_MAX = 255;
constexpr std::size_t NAME_MAX_LEN = 254;
// Shared by both stacks: push_op and push_val refuse once operators plus values reach 10000.
constexpr std::size_t STACK_MAX = 10000;

// Change of base from the natural logarithm: for 8 this is about 2.0794 / 0.6931 = 3.
double log2_fn(double x) { return std::log(x) / 0.6931471805599453; }
double min_fn(double a, double b) { return a < b ? a : b; }
double max_fn(double a, double b) { return a > b ? a : b; }
double sin_fn(double x) { return std::sin(x); }
double cos_fn(double x) { return std::cos(x); }
double tan_fn(double x) { return std::tan(x); }
double ln_fn(double x) { return std::log(x); }
double exp_fn(double x) { return std::exp(x); }
double sqrt_fn(double x) { return std::sqrt(x); }
// Follows the current rounding mode; under the default one, halves go to the even neighbour, so
// 2.5 gives 2 and 3.5 gives 4.
double rint_fn(double x) { return std::rint(x); }
double ceil_fn(double x) { return std::ceil(x); }
double floor_fn(double x) { return std::floor(x); }
double log10_fn(double x) { return std::log10(x); }
double abs_fn(double x) { return std::fabs(x); }
double asin_fn(double x) { return std::asin(x); }
double acos_fn(double x) { return std::acos(x); }
double atan_fn(double x) { return std::atan(x); }
double sinh_fn(double x) { return std::sinh(x); }
double cosh_fn(double x) { return std::cosh(x); }
double tanh_fn(double x) { return std::tanh(x); }

// One lexed item. The parser uses value for numbers and variables; sym is set only for names found
// in a table and leads to the function to call.
struct Token {
    int kind;
    double value;
    const fparser_symbol *sym;
};

// Collects a number with "." replaced by the locale's decimal point, so that
// strtod reads it in any locale.
Token lex_number(const char **text) {
    const char *p = *text;
    std::size_t n = std::strspn(p, "0123456789");
    if (p[n] == '.')
        n += 1 + std::strspn(p + n + 1, "0123456789");
    if (p[n] == 'e' || p[n] == 'E') {
        // A minus sign belongs to the exponent: in "2e-3" n is 1, k becomes 3 and the final length
        // is 4.
        std::size_t k = n + 1 + (p[n + 1] == '-' ? 1 : 0);
        n = k + std::strspn(p + k, "0123456789");
    }
    *text = p + n;
    if (n > NUM_MAX)
        return {TOK_ERROR, 0, nullptr};
    const char *point = std::localeconv()->decimal_point;
    // Leaves eight bytes for each character of the number, since a locale's decimal point may be a
    // multibyte string.
    char buf[NUM_MAX * 8 + 1];
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != '.') {
            buf[out++] = p[i];
            continue;
        }
        for (const char *d = point; *d && out < sizeof buf - 1; ++d)
            buf[out++] = *d;
    }
    buf[out] = 0;
    return {FPARSER_NUM, std::strtod(buf, nullptr), nullptr};
}

Token lex_symbol(const char **text, const fparser_symbol *symbols) {
    const char *p = *text;
    std::size_t n;
    if (*p == '$') {
        // The lookup key is the whole "$(NAME)", dollar and parentheses included, so a symbol
        // table must spell the name that way. Without the parentheses only the dollar is consumed
        // and the token is an error.
        const char *close = p[1] == '(' ? std::strchr(p + 2, ')') : nullptr;
        if (!close) {
            *text = p + 1;
            return {TOK_ERROR, 0, nullptr};
        }
        n = static_cast<std::size_t>(close - p) + 1;
    } else {
        n = 0;
        while (std::isalnum(static_cast<unsigned char>(p[n])))
            ++n;
    }
    *text = p + n;
    if (n > NAME_MAX_LEN)
        return {TOK_ERROR, 0, nullptr};
    char name[NAME_MAX_LEN + 1];
    std::memcpy(name, p, n);
    name[n] = 0;
    // The row's type becomes the token kind, which is how the parser tells a variable from a one-
    // or two-argument function.
    const fparser_symbol *s = fparser_getsym(name, symbols);
    if (!s)
        return {TOK_ERROR, 0, nullptr};
    return {s->type, s->value, s};
}

// The end of the text reads as a line end without moving, as often as asked.
Token lex(const char **text, const fparser_symbol *symbols) {
    while (**text == ' ' || **text == '\t')
        ++*text;
    char c = **text;
    if (c == 0)
        return {TOK_EOL, 0, nullptr};
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
        return lex_number(text);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '$')
        return lex_symbol(text, symbols);
    // Operators, parentheses, commas and newlines stand for themselves; the newline's code is
    // TOK_EOL. A character the grammar does not know is rejected later by the parser.
    ++*text;
    return {static_cast<unsigned char>(c), 0, nullptr};
}

// Operator stack entries: binary operators by their character, unary minus,
// and the three kinds of open parenthesis.
enum Op { NEG = 1, OPEN = 2, CALL1 = 3, CALL2 = 4, CALL2_SECOND = 5 };

// An operator waiting for its right operand, or an open parenthesis. sym is set for the call kinds
// alone and is needed when the closing parenthesis arrives.
struct Entry {
    int op;
    const fparser_symbol *sym;
};

// Higher binds tighter. Zero marks the parentheses, which act as a barrier that neither reduce
// function crosses.
int precedence(int op) {
    switch (op) {
    case '+':
    case '-':
        return 1;
    case '*':
    case '/':
        return 2;
    case NEG:
        return 3;
    case '^':
        return 4;
    default:
        return 0; // parentheses
    }
}

bool is_binary(int kind) { return kind == '+' || kind == '-' || kind == '*' || kind == '/' || kind == '^'; }

// Holds the operators and values not yet combined. The parser must alternate operands and
// operators, because apply takes its operands from the value stack without checking that they are
// there.
class Evaluator {
  public:
    // Applies the top operator to the top values.
    void apply() {
        int op = ops_.back().op;
        ops_.pop_back();
        if (op == NEG) {
            vals_.back() = -vals_.back();
            return;
        }
        // The right operand was pushed last, so it comes off first; the result then overwrites the
        // left one in place.
        double b = vals_.back();
        vals_.pop_back();
        double &a = vals_.back();
        switch (op) {
        case '+':
            a = a + b;
            break;
        case '-':
            a = a - b;
            break;
        case '*':
            a = a * b;
            break;
        case '/':
            a = a / b;
            break;
        default:
            a = std::pow(a, b);
            break;
        }
    }
    // Applies operators down to the nearest open parenthesis (kept).
    void reduce_to_open() {
        while (!ops_.empty() && precedence(ops_.back().op) > 0)
            apply();
    }
    // Applies operators that bind at least as tightly as the incoming one.
    void reduce_for(int op) {
        // For "8-3-2" the second minus finds an equal precedence and applies the first, giving 5
        // and then 3. For "2+3*4" the plus binds more loosely than the incoming star, so it stays
        // and the result is 14.
        int p = precedence(op);
        while (!ops_.empty()) {
            int top = precedence(ops_.back().op);
            // An equal "^" is left waiting, which makes it group to the right: "2^3^2" is 2^9 =
            // 512. In "-2^2" the minus is weaker than "^" and also waits, giving -4.
            if (top == 0 || top < p || (top == p && op == '^'))
                break;
            apply();
        }
    }
    bool push_op(int op, const fparser_symbol *sym = nullptr) {
        if (ops_.size() + vals_.size() >= STACK_MAX)
            return false;
        ops_.push_back({op, sym});
        return true;
    }
    bool push_val(double v) {
        if (ops_.size() + vals_.size() >= STACK_MAX)
            return false;
        vals_.push_back(v);
        return true;
    }
    std::vector<Entry> ops_;
    std::vector<double> vals_;
};

// fparserparse returns these numbers to its callers, so the values are part of its contract.
enum Result { OK = 0, SYNTAX = 1, EXHAUSTED = 2 };

// One expression up to its line end, starting after any empty lines.
Result parse_expression(const char **text, const fparser_symbol *symbols, double *result) {
    Evaluator ev;
    // Decides how a token is read: "-" is a sign while an operand is expected and a subtraction
    // otherwise.
    bool operand = true; // an operand is expected next
    bool started = false;
    for (;;) {
        Token t = lex(text, symbols);
        if (operand) {
            // Empty lines are skipped only before the first token; a line end after "1+" is a
            // syntax error, not a continuation.
            if (t.kind == TOK_EOL && !started) {
                if (**text == 0)
                    return SYNTAX; // no expression at all
                continue;          // empty line
            }
            started = true;
            if (t.kind == FPARSER_NUM || t.kind == FPARSER_VAR) {
                if (!ev.push_val(t.value))
                    return EXHAUSTED;
                operand = false;
            } else if (t.kind == '-') {
                if (!ev.push_op(NEG))
                    return EXHAUSTED;
            } else if (t.kind == '(') {
                if (!ev.push_op(OPEN))
                    return EXHAUSTED;
            } else if (t.kind == FPARSER_FNCT || t.kind == FPARSER_FNCT2) {
                // The function's own parenthesis is consumed here and pushed as a call entry, so a
                // function name without one is an error.
                if (lex(text, symbols).kind != '(')
                    return SYNTAX;
                if (!ev.push_op(t.kind == FPARSER_FNCT ? CALL1 : CALL2, t.sym))
                    return EXHAUSTED;
            } else {
                return SYNTAX;
            }
            continue;
        }
        if (is_binary(t.kind)) {
            // Earlier operators that bind at least as tightly must be applied before this one is
            // pushed, or they would later be applied in the wrong order.
            ev.reduce_for(t.kind);
            if (!ev.push_op(t.kind))
                return EXHAUSTED;
            operand = true;
        } else if (t.kind == ')' || t.kind == ',') {
            ev.reduce_to_open();
            if (ev.ops_.empty())
                return SYNTAX;
            // A copy, because the entry is popped before its function is called.
            Entry open = ev.ops_.back();
            if (t.kind == ',') {
                if (open.op != CALL2)
                    return SYNTAX;
                // Marks the comma as seen. A second comma then no longer finds CALL2 and fails,
                // while ")" fails as long as it still does, so exactly two arguments pass.
                ev.ops_.back().op = CALL2_SECOND;
                operand = true;
                continue;
            }
            if (open.op == CALL2)
                return SYNTAX;
            ev.ops_.pop_back();
            if (open.op == CALL1) {
                ev.vals_.back() = open.sym->fn1(ev.vals_.back());
            } else if (open.op == CALL2_SECOND) {
                // The second argument is on top: for "min(3,5)" b is 5 and fn2 gets (3, 5). The
                // result replaces the first argument and serves as the operand for what follows.
                double b = ev.vals_.back();
                ev.vals_.pop_back();
                ev.vals_.back() = open.sym->fn2(ev.vals_.back(), b);
            }
        } else if (t.kind == TOK_EOL) {
            ev.reduce_to_open();
            // Whatever is left after the reduction is a parenthesis that was never closed.
            if (!ev.ops_.empty())
                return SYNTAX;
            *result = ev.vals_.back();
            return OK;
        } else {
            return SYNTAX;
        }
    }
}
} // namespace

// The function pointer that matches the row's type must be set, since the parser calls it without
// a check. The row with a null name ends the search.
const fparser_symbol fparser_buildin_symbols[] = {
    {FPARSER_FNCT, "sin", sin_fn, nullptr, 0},
    {FPARSER_FNCT, "cos", cos_fn, nullptr, 0},
    {FPARSER_FNCT, "tan", tan_fn, nullptr, 0},
    {FPARSER_FNCT, "ln", ln_fn, nullptr, 0},
    {FPARSER_FNCT, "exp", exp_fn, nullptr, 0},
    {FPARSER_FNCT, "sqrt", sqrt_fn, nullptr, 0},
    {FPARSER_FNCT, "rint", rint_fn, nullptr, 0},
    {FPARSER_FNCT, "ceil", ceil_fn, nullptr, 0},
    {FPARSER_FNCT, "floor", floor_fn, nullptr, 0},
    {FPARSER_FNCT, "log2", log2_fn, nullptr, 0},
    {FPARSER_FNCT, "log10", log10_fn, nullptr, 0},
    {FPARSER_FNCT, "abs", abs_fn, nullptr, 0},
    {FPARSER_FNCT, "asin", asin_fn, nullptr, 0},
    {FPARSER_FNCT, "acos", acos_fn, nullptr, 0},
    {FPARSER_FNCT, "atan", atan_fn, nullptr, 0},
    {FPARSER_FNCT, "sinh", sinh_fn, nullptr, 0},
    {FPARSER_FNCT, "cosh", cosh_fn, nullptr, 0},
    {FPARSER_FNCT, "tanh", tanh_fn, nullptr, 0},
    {FPARSER_FNCT2, "min", nullptr, min_fn, 0},
    {FPARSER_FNCT2, "max", nullptr, max_fn, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Because the caller's table is searched first, its rows can replace built-in names. A null table
// is skipped, and names match case-sensitively.
const fparser_symbol *fparser_getsym(const char *name, const fparser_symbol *symbols) {
    for (const fparser_symbol *table : {symbols, fparser_buildin_symbols})
        for (const fparser_symbol *s = table; s && s->name; ++s)
            if (std::strcmp(s->name, name) == 0)
                return s;
    return nullptr;
}

// *text moves forward on failure too, while *result is written only on success.
int fparserparse(const char **text, const fparser_symbol *symbols, double *result) {
    return parse_expression(text, symbols, result);
}

int fparser(const char *text, double *result, const fparser_symbol *symbols) {
    const char *p = text;
    double v = 0;
    // On -2 *result keeps its old value; on -1 it has already received the infinity or NaN.
    if (!text || !result || fparserparse(&p, symbols, &v) != 0)
        return -2;
    *result = v;
    return std::isfinite(v) ? 0 : -1;
}
