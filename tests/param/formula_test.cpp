// Formula evaluator: grammar, lexer, errors and the store's rounding, with
// python3 as an independent evaluator of random expressions.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "param/fparser.h"
#include "support/scratch.h"

namespace {

// Evaluates formula texts with fparser and compares return code and value with fixed or
// independently computed results. Code 0 means a value was delivered, -1 that the arithmetic
// failed, as in a division by zero, and -2 that the text could not be parsed. Later tests add a
// caller's symbol table, limits on nesting and number length, and a locale with a decimal comma.
// The last one writes random expressions to a scratch directory, lets python3 evaluate them and
// compares line by line.
TEST(Fparser, ValuesAndErrors) {
    // Powers group from the right, so 2^3^2 is 2^9 = 512, and bind tighter than a leading minus,
    // so -2^2 is -4. Subtraction groups from the left. "1e-3" is one number, but "1e+5" is read as
    // 1 plus 5 and gives 6. Leading empty lines are skipped and parsing stops at the next line
    // end, so "junk" does no harm.
    struct Case {
        const char *text;
        int rc;
        double value;
    } cases[] = {
        {"(1+2)*3", 0, 9},
        {"(7/2)", 0, 3.5},
        {"(-7/2)", 0, -3.5},
        {"(2^3^2)", 0, 512},
        {"(-2^2)", 0, -4},
        {"2-3-4", 0, -5},
        {"2^-3", 0, 0.125},
        {"-2*3", 0, -6},
        {"(min(3, 4) + max(1,2))", 0, 5},
        {"(abs(-2))", 0, 2},
        {"(log2(8))", 0, 3},
        {"(1e-3 * 1000)", 0, 1},
        {"(1e+5)", 0, 6},
        {"\n\n 4 \n junk", 0, 4},
        {".5*4", 0, 2},
        {"(1/0)", -1, 0},
        {"sqrt(-1)", -1, 0},
        {"(1 2)", -2, 0},
        {"(foo(1))", -2, 0},
        {"(1", -2, 0},
        {"(1+", -2, 0},
        {"", -2, 0},
        {"  \t", -2, 0},
        {"\n\n", -2, 0},
        {"$x", -2, 0},
        {"$(x", -2, 0},
        {"1 # 2", -2, 0},
        {"min(1)", -2, 0},
        {"sin(1, 2)", -2, 0},
        {"+1", -2, 0},
        {"sin 1", -2, 0},
        {"()", -2, 0},
    };
    for (const Case &c : cases) {
        double v = -999;
        EXPECT_EQ(fparser(c.text, &v, nullptr), c.rc) << c.text;
        // The value is compared on success alone; what a failed call leaves in v is not tested.
        if (c.rc == 0) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

double twice(double x) { return 2 * x; }

TEST(Fparser, CallerSymbolsAndDeepNesting) {
    // The caller's entries come before the built-in ones, so "sin" is twice here and the sum is 70
    // + 3 + 2 = 75. The name "$(MEM)" includes its sign and brackets, and a null name ends the
    // table.
    const fparser_symbol mine[] = {{FPARSER_VAR, "$(MEM)", nullptr, nullptr, 100},
                                   {FPARSER_VAR, "k", nullptr, nullptr, 3},
                                   {FPARSER_FNCT, "sin", twice, nullptr, 0},
                                   {0, nullptr, nullptr, nullptr, 0}};
    double v = 0;
    EXPECT_EQ(fparser("($(MEM) * 0.7) + k + sin(1)", &v, mine), 0);
    EXPECT_DOUBLE_EQ(v, 75);
    // A name missing from the caller's table is looked up among the built-in symbols, and the
    // result points into that table.
    EXPECT_EQ(fparser_getsym("cos", mine), &fparser_buildin_symbols[1]);
    EXPECT_EQ(fparser_getsym("nope", mine), nullptr);
    // Nesting this deep must end in an ordinary error and not exhaust the stack, while 1000 levels
    // still have to work.
    std::string deep = std::string(20000, '(') + "1" + std::string(20000, ')');
    EXPECT_EQ(fparser(deep.c_str(), &v, nullptr), -2);
    std::string fine = std::string(1000, '(') + "1" + std::string(1000, ')');
    EXPECT_EQ(fparser(fine.c_str(), &v, nullptr), 0);
    // A number of 300 ones would fit a double, so it is refused for its length and not for its
    // size.
    std::string longnum(300, '1');
    EXPECT_EQ(fparser(longnum.c_str(), &v, nullptr), -2);
    const char *text = "1+1\n2";
    const char *p = text;
    EXPECT_EQ(fparserparse(&p, nullptr, &v), 0);
    // The pointer ends behind the line end, three characters plus one, so a next call could go on
    // with "2".
    EXPECT_EQ(p, text + 4);
}

TEST(Fparser, CommaLocale) {
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 not available";
    double v = 0;
    // A conversion that followed the locale would stop at the point and read 0.
    EXPECT_EQ(fparser("(0.5*4)", &v, nullptr), 0);
    EXPECT_DOUBLE_EQ(v, 2);
    std::setlocale(LC_NUMERIC, "C");
}

// Random expressions within the grammar, compared with python3's value.
std::string RandomExpr(std::mt19937 &rng, int depth) {
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    // The depth bounds the recursion, and a one in four chance of a plain number keeps many
    // expressions shorter.
    if (depth <= 0 || pick(4) == 0) {
        std::string n = std::to_string(pick(20));
        if (pick(3) == 0)
            n += "." + std::to_string(pick(100));
        return n;
    }
    static const char *ops[] = {"+", "-", "*", "/", "^"};
    static const char *fn1[] = {"abs", "sqrt", "floor", "ceil"};
    switch (pick(6)) {
    case 0:
        return "(" + RandomExpr(rng, depth - 1) + ")";
    case 1:
        return "-" + RandomExpr(rng, depth - 1);
    case 2:
        return std::string(fn1[pick(4)]) + "(" + RandomExpr(rng, depth - 1) + ")";
    case 3:
        return std::string(pick(2) ? "min" : "max") + "(" + RandomExpr(rng, depth - 1) + ", " +
               RandomExpr(rng, depth - 1) + ")";
    default:
        // The order in which the operands of + draw from the generator is left to the compiler, so
        // one seed may give other texts elsewhere. Both evaluators read the same texts, so the
        // comparison holds.
        return RandomExpr(rng, depth - 1) + " " + ops[pick(5)] + " " + RandomExpr(rng, depth - 1);
    }
}

TEST(Fparser, AgreesWithPython) {
    testsupport::ScratchDir dir;
    std::mt19937 rng(20261212);
    std::vector<std::string> exprs;
    for (int i = 0; i < 400; ++i)
        exprs.push_back(RandomExpr(rng, 4));
    // The stream is a temporary and closes at the end of the statement, so python3 later finds the
    // file complete.
    std::ofstream(dir / "exprs") << [&] {
        std::string all;
        for (auto &e : exprs)
            all += e + "\n";
        return all;
    }();
    // Numbers become floats so that powers overflow instead of growing
    // integers without bound.
    std::ofstream(dir / "eval.py") << R"(import math, re, sys
env = {'abs': abs, 'sqrt': math.sqrt, 'floor': math.floor, 'ceil': math.ceil, 'min': min, 'max': max}
for line in open(sys.argv[1]):
    line = re.sub(r'\d+(\.\d+)?', lambda m: m.group(0) if '.' in m.group(0) else m.group(0) + '.0', line)
    try:
        v = eval(line.replace('^', '**'), {'__builtins__': {}}, env)
        print(repr(float(v)) if isinstance(v, (int, float)) and math.isfinite(v) else 'skip')
    except Exception:
        print('skip')
)";
    std::string cmd = "python3 " + (dir / "eval.py") + " " + (dir / "exprs") + " > " + (dir / "out");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir / "out");
    int compared = 0;
    for (const std::string &e : exprs) {
        std::string want;
        // The script prints one line per expression, "skip" included, which keeps the results in
        // step with the list.
        ASSERT_TRUE(std::getline(out, want));
        if (want == "skip")
            continue;
        double v = 0;
        ASSERT_EQ(fparser(e.c_str(), &v, nullptr), 0) << e;
        double w = std::stod(want);
        EXPECT_NEAR(v, w, 1e-9 * std::max(1.0, std::fabs(w))) << e;
        double rv = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
        double rw = w >= 0 ? std::floor(w + 0.5) : std::ceil(w - 0.5);
        // Close to a half, a tiny difference in the last digits could round the two values apart,
        // so those cases are left out.
        if (std::fabs(std::fabs(w - std::trunc(w)) - 0.5) > 1e-6) {
            EXPECT_EQ(rv, rw) << e;
        }
        ++compared;
    }
    // Guards against a run in which nearly everything was skipped and nothing was really compared.
    EXPECT_GT(compared, 200);
}

} // namespace
