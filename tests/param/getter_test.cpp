// Typed getters, walks, vectors, reserved slots and hooks.
#include <clocale>
#include <cstring>

#include "param/qorparam_get.h"
#include "param_fixture.h"

namespace {
using namespace paramtest;

// Text getter over a given value: lines, sub-names and allowed texts.
TEST(ParamGetters, TextOfGivenValue) {
    // A list of allowed texts ends with null. An empty list permits nothing, so "b" fails against
    // it with -3, whereas a null list means no check at all.
    static const char *const allowed[] = {"b", "8080", nullptr};
    static const char *const none[] = {nullptr};
    // Index -1 takes the whole value, others count the lines from 0. The codes tell what was
    // missing: -1 the line, -2 the sub-name, -3 a match in the allowed list. That list is applied
    // to the extracted part, so PORT passes with "8080" and PROT fails with "ABC". Blanks and tabs
    // are trimmed at the ends, but kept inside as in "8 0".
    struct Case {
        const char *value;
        int index;
        const char *sub;
        const char *const *allowed;
        int rc;
        const char *out;
    } cases[] = {
        {"a\nb\nc", 1, nullptr, nullptr, 0, "b"},
        {"a\nb\nc", 3, nullptr, nullptr, -1, nullptr},
        {"\n\na\n\nb", 1, nullptr, nullptr, 0, "b"}, // empty lines do not count
        {"PROT=ABC, PORT = 8080", -1, "PORT", nullptr, 0, "8080"},
        {"PROT=ABC, PORT = 8080", -1, "POR", nullptr, 0, "8080"}, // only the key's start is compared
        {"PROT=ABC, PORT = 8080", -1, "HOST", nullptr, -2, nullptr},
        {"PROT=ABC,\tPORT\t=\t8 0 \t", -1, "PORT", nullptr, 0, "8 0"},
        {"PORT 8080", -1, "PORT", nullptr, -2, nullptr}, // no "="
        {"", -1, "PORT", nullptr, -2, nullptr},
        {"PROT=ABC, PORT = 8080", -1, "PORT", allowed, 0, "8080"},
        {"PROT=ABC, PORT = 8080", -1, "PROT", allowed, -3, nullptr},
        {"b", -1, nullptr, none, -3, nullptr},
    };
    for (const Case &c : cases) {
        // The null preset together with the check below shows that a failed call hands out no
        // text; on success the caller frees it.
        char *out = nullptr;
        EXPECT_EQ(qorgvalparam(c.value, &out, c.allowed, c.index, c.sub), c.rc) << c.value << " " << c.index;
        if (c.out)
            EXPECT_STREQ(out, c.out);
        else
            EXPECT_EQ(out, nullptr);
        std::free(out);
    }
    char *out = nullptr;
    // A missing value or a missing place for the result is a wrong call, -4, not a value error.
    EXPECT_EQ(qorgvalparam(nullptr, &out, nullptr, -1, nullptr), -4);
    EXPECT_EQ(qorgvalparam("x", static_cast<char **>(nullptr), nullptr, -1, nullptr), -4);
}

TEST(ParamGetters, NumbersAndNames) {
    struct IntCase {
        const char *value;
        int max;
        const int *allowed;
        int count;
        int rc;
        int out;
    };
    // The count limits how much of the list is used: "42" fails with a count of 1, since just the
    // 7 is looked at, and "7" fails with a count of 0. A null list switches the check off.
    static const int allowed[] = {7, 42};
    const IntCase ints[] = {
        {" 42 ", 100, nullptr, 0, 0, 42}, {"4x2", 100, nullptr, 0, -3, 0},
        {"99", 50, nullptr, 0, -3, 0},    {"-5", 100, nullptr, 0, 0, -5},
        {"+7", 100, allowed, 2, 0, 7},    {"42", 100, allowed, 1, -3, 0},
        {"7", 100, allowed, 0, -3, 0},    {"99999999999", INT32_MAX, nullptr, 0, -3, 0}, // beyond an int
        {"", 100, nullptr, 0, -3, 0},
    };
    for (const IntCase &c : ints) {
        // On failure the result must keep this preset. Cut to 32 bits, 99999999999 would become
        // 1215752191, which lies inside the range, so the overflow has to be caught before the
        // value is narrowed.
        int out = -1;
        EXPECT_EQ(qorgvalparam(c.value, &out, -10, c.max, c.count, c.allowed, -1, nullptr), c.rc) << c.value;
        EXPECT_EQ(out, c.rc == 0 ? c.out : -1) << c.value;
    }
    long l = 0;
    EXPECT_EQ(qorgvalparam("99999999999", &l, 0L, 100000000000L, 0, static_cast<const long *>(nullptr), -1, nullptr),
              0);
    EXPECT_EQ(l, 99999999999L);
    // This text exceeds even a 64-bit long and must be refused, not clamped to the largest value
    // and accepted.
    EXPECT_EQ(qorgvalparam("999999999999999999999", &l, 0L, 100L, 0, static_cast<const long *>(nullptr), -1, nullptr),
              -3);

    double d = 0;
    EXPECT_EQ(qorgvalparam("1.5", &d, 0.0, 2.0, -1, nullptr), 0);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(qorgvalparam("2.5", &d, 0.0, 2.0, -1, nullptr), -3);
    EXPECT_EQ(qorgvalparam("abc", &d, 0.0, 2.0, -1, nullptr), -3);

    // 9 is neither boolean result, so the 1 below proves that the call wrote it.
    unsigned char b = 9;
    EXPECT_EQ(qorgvalparam("True", &b, -1, nullptr), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(qorgvalparam("mode=OFF", &b, -1, "mode"), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(qorgvalparam("maybe", &b, -1, nullptr), -3);

    static const QORPARAM_VAL_MAP colours[] = {{"red", 1}, {"green", 2}, {nullptr, 0}};
    static const QORPARAM_VAL_MAP empty[] = {{nullptr, 0}};
    int v = 0;
    // The last argument 1 ignores case, so "Green" finds "green" and gives 2. With 0 the same text
    // is refused.
    EXPECT_EQ(qorgvalparam("Green", &v, colours, -1, nullptr, 1), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(qorgvalparam("Green", &v, colours, -1, nullptr, 0), -3);
    EXPECT_EQ(qorgvalparam("red", &v, empty, -1, nullptr, 0), -3);
}

TEST(ParamGetters, DoubleUnderDecimalComma) {
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    bool set = false;
    // The first locale that can be set is kept and the remaining names are not tried. A failed
    // attempt leaves the current locale unchanged.
    for (const char *n : names)
        if (!set && std::setlocale(LC_NUMERIC, n))
            set = true;
    if (!set)
        GTEST_SKIP() << "no locale with a decimal comma";
    double d = 0;
    // In such a locale strtod would stop at the point and read 1, so success with 1.5 shows a
    // conversion that does not depend on it.
    EXPECT_EQ(qorgvalparam("1.5", &d, 0.0, 2.0, -1, nullptr), 0);
    // The locale belongs to the whole process, so it is set back before other tests run.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(d, 1.5);
}

TEST(ParamGetters, BooleanAndMemoryTexts) {
    // The result 2 stands for "neither": an unknown, empty or null text. Case is ignored but
    // blanks are not trimmed, so " yes" gives 2 as well.
    struct Bool {
        const char *text;
        int out;
    } bools[] = {{"True", 1}, {"on", 1},   {"1", 1}, {"nO", 0}, {"FALSE", 0},
                 {"0", 0},    {" yes", 2}, {"", 2},  {"2", 2},  {nullptr, 2}};
    for (const Bool &c : bools)
        EXPECT_EQ(QorparamParseBoolParam(c.text), c.out) << (c.text ? c.text : "NULL");
    // Units count in powers of 1024, so "10 MB" is 10 * 1048576. A unit that is not recognised is
    // ignored and the bare number stays: "10Mb" and "10 MB " both give 10. A product beyond 64
    // bits stops at INT64_MAX.
    struct Mem {
        const char *text;
        std::int64_t out;
    } mems[] = {
        {"10 MB", 10485760}, {"10Mb", 10},   {"2k", 2048}, {"3G", 3221225472}, {"4 gb", 4294967296},       {"7", 7},
        {"5 ", 5},           {"10 MB ", 10}, {"x", 0},     {"-2K", -2048},     {"99999999999G", INT64_MAX}};
    for (const Mem &c : mems) {
        std::int64_t out = -1;
        // The call reports success even for "x", so a caller cannot tell an unreadable text from a
        // 0 by the return code.
        EXPECT_EQ(QorparamParseMemValue(c.text, &out), 0);
        EXPECT_EQ(out, c.out) << c.text;
    }
}

class ParamWalk : public ParamStore {};

TEST_F(ParamWalk, StoreGettersAndDefaultFallback) {
    Write(dir_ + "/DEFAULT.PFL", "rdisp/TRACE = x\n");
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nmem = 2 GB\nflag = yes\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        char *text = nullptr;
        // Entry 1 is not in the profile; its default supplies port "0". Entry 2 has no default and
        // gives -1.
        ASSERT_EQ(qorgparam("qor/server_port", &text, nullptr, 1, "PORT"), 0);
        EXPECT_STREQ(text, "0");
        std::free(text);
        EXPECT_EQ(qorgparam("qor/server_port", &text, nullptr, 2, nullptr), -1);
        EXPECT_EQ(qorgparam("no/such", &text, nullptr, -1, nullptr), -1);
        int trace = -1;
        EXPECT_EQ(qorgparam("rdisp/TRACE", &trace, 0, 9, 0, nullptr, -1, nullptr), -3);
        // DEFAULT.PFL's 'x' is no number: the early default '1' answers.
        EXPECT_EQ(qorgdefparam("rdisp/TRACE", &trace, 0, 9, 0, nullptr, -1, nullptr), 0);
        EXPECT_EQ(trace, 1);
        std::int64_t mem = 0;
        EXPECT_EQ(QorparamReadMemValue("mem", &mem), 0);
        EXPECT_EQ(mem, 2147483648);
        EXPECT_EQ(QorparamReadMemValue("no/such", &mem), -1);
        EXPECT_EQ(QorparamGetBoolParam("flag"), 1);
        // A missing parameter gives the same 2 as a text that is no boolean.
        EXPECT_EQ(QorparamGetBoolParam("no/such"), 2);
    });
}

TEST_F(ParamWalk, PrefixWalkClassifies) {
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nssl/client_cache_size = 7\nssl/zz_extra = z\nsslx = no\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        // Hiding is done after Start, when the entry exists, and before the walk. The name must
        // then be absent from the list below.
        qorparam_set_valid(qorfparam("ssl/ssl_lib"), 0);
        struct Seen {
            std::string name;
            int kind;
            std::string value, def;
        };
        std::vector<Seen> seen;
        char *name, *value, *def;
        // Sets the prefix for the walk, and each following call delivers the next match until 0.
        // The slash is part of the prefix, so "sslx" is not visited.
        qorgsparam("ssl/");
        for (int kind; (kind = qorgnparam(&name, &value, &def)) != 0;)
            seen.push_back({name, kind, value ? value : "NULL", def ? def : "NULL"});
        EXPECT_EQ(name, nullptr);
        std::vector<std::string> names;
        for (auto &s : seen)
            names.push_back(s.name);
        // Names come in byte order, which puts the upper case "GOST" before the lower case names.
        const std::vector<std::string> expect = {
            "ssl/GOST_plugin_filename", "ssl/ciphersuites",          "ssl/client_cache_lifetime",
            "ssl/client_cache_size",    "ssl/client_ciphersuites",   "ssl/client_sni_blacklist",
            "ssl/client_sni_enabled",   "ssl/server_cache_lifetime", "ssl/zz_extra"};
        EXPECT_EQ(names, expect);
        ASSERT_EQ(seen.size(), expect.size());
        // The kind tells where the entry is known: 1 has just a value, 2 just a default, 3 both.
        // The value is null for kind 2 and the default is null for kind 1.
        EXPECT_EQ(seen[1].kind, 2);
        EXPECT_EQ(seen[1].value, "NULL");
        EXPECT_EQ(seen[3].kind, 3);
        EXPECT_EQ(seen[3].value, "7");
        EXPECT_EQ(seen[3].def, "500");
        EXPECT_EQ(seen[8].kind, 1);
        EXPECT_EQ(seen[8].def, "NULL");
        // The prefix may end in the middle of a name; the first match in order is the blacklist
        // entry.
        qorgsparam("ssl/client_sni");
        qorgnparam_usub(&name, &value, &def);
        EXPECT_STREQ(name, "ssl/client_sni_blacklist");
        // The whole walk sees every visible tuple once.
        int count = 0;
        for (qorgaparam(); qorgnparam(&name, nullptr, nullptr);)
            ++count;
        // The one missing tuple is ssl/ssl_lib, hidden above but still part of the count.
        EXPECT_EQ(count, qorparam_get_count() - 1);
        EXPECT_EQ(qorgnparam(nullptr, &value, &def), 0);
    });
}

TEST_F(ParamWalk, VectorsAndReservedSlots) {
    // The entries are out of order on purpose, and "V_01", "V_x" and "V_" are no valid indices.
    // The result is sorted by number, so 10 comes after 2 although it sorts before it as text.
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nV_10 = k\nV_0 = a\nV_2 = c\nV_01 = no\nV_x = no\nV_ = no\n"
                       "qor/server_port_3 = PROT=X\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        char **values = qorgvalues("V");
        ASSERT_NE(values, nullptr);
        std::vector<std::string> got;
        for (char **v = values; *v; ++v)
            got.push_back(*v);
        // One free releases the result of qorgvalues; the texts in it are not freed one by one.
        std::free(values);
        EXPECT_EQ(got, (std::vector<std::string>{"a", "c", "k"}));
        qorparam_vector *records = nullptr;
        ASSERT_EQ(qorgvalues("V", &records), 0);
        // Gaps are closed, so the third record is V_10, and its index field keeps the real number.
        // The end is marked by a null value and index -1.
        EXPECT_EQ(records[2].index, 10);
        EXPECT_EQ(records[3].value, nullptr);
        EXPECT_EQ(records[3].index, -1);
        std::free(records);
        values = qorgvalues("nothing");
        // A name without entries gives an empty list that still has to be freed, not null.
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values[0], nullptr);
        std::free(values);
        EXPECT_EQ(qorgvalues(nullptr, &records), -4);

        // Present 0, 1 and 3: slots up to 6 are reserved, hidden.
        int before = qorparam_get_count();
        EXPECT_EQ(qorparam_reserve_vector_space(0, 10), 0);
        EXPECT_EQ(qorparam_get_count(), before + 4);
        // Repeating the call adds nothing. The hidden slots do not count as present entries, or
        // the highest index would now be 6 and the range would grow again.
        EXPECT_EQ(qorparam_reserve_vector_space(0, 10), 0);
        EXPECT_EQ(qorparam_get_count(), before + 4);
        std::vector<std::string> hidden;
        for (int i = 0; i < qorparam_get_count(); ++i) {
            name_value_tupel *t = qorparam_get_param(i);
            if (t->valid == 0)
                hidden.push_back(t->name);
        }
        EXPECT_EQ(hidden, (std::vector<std::string>{"qor/server_port_2", "qor/server_port_4", "qor/server_port_5",
                                                    "qor/server_port_6"}));
        // The lookup by name does not see a reserved slot, while the access by position above
        // does.
        EXPECT_EQ(qorgparam("qor/server_port_2"), nullptr);
        // Positions run from 0 to the count minus one; both sides beyond that give null.
        EXPECT_EQ(qorparam_get_param(qorparam_get_count()), nullptr);
        EXPECT_EQ(qorparam_get_param(-1), nullptr);
        EXPECT_EQ(qorparam_reserve_vector_space(-1, 10), -4);
        // A lower bound above the upper one is refused like a negative bound.
        EXPECT_EQ(qorparam_reserve_vector_space(5, 4), -4);
    });
}

// Every extensible vector row gets its placeholders, not only the first:
// a row made extensible here stands before the table's own one, and its
// many placeholders must not hide the second row's entries from the search.
TEST_F(ParamWalk, ReservedSlotsForEveryExtensibleRow) {
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nGetDsCtrl_0 = a\nGetDsCtrl_300 = c\n");
    InChild(err_, [&] {
        // The table is changed before Start, because the store is built from it. It is searched
        // from the front up to the row with the null name.
        QOR_PROFILE_PARAMETER_TAG *row = default_defaults;
        while (row->name && std::strcmp(row->name, "GetDsCtrl") != 0)
            ++row;
        ASSERT_NE(row->name, nullptr);
        row->extensible = 1;
        row->vector = 1;
        Start({"pf=" + dir_ + "/P"});
        EXPECT_EQ(qorparam_reserve_vector_space(0, 1000), 0);
        std::vector<std::string> hiddenPorts;
        int hiddenControls = 0;
        for (int i = 0; i < qorparam_get_count(); ++i) {
            name_value_tupel *t = qorparam_get_param(i);
            if (t->valid != 0)
                continue;
            if (std::strncmp(t->name, "GetDsCtrl_", 10) == 0)
                ++hiddenControls;
            else
                hiddenPorts.push_back(t->name);
        }
        EXPECT_EQ(hiddenControls, 599); // 1 .. 600 but 300
        // For this vector the highest present index is 1, so the reserved range ends at 2 and
        // holds a single slot.
        EXPECT_EQ(hiddenPorts, (std::vector<std::string>{"qor/server_port_2"}));
    });
}

// These tuples live at namespace level because the hooks are plain functions and cannot capture
// locals.
name_value_tupel shared[2];
name_value_tupel *fixed_search(const char **key, name_value_tupel *) {
    return std::strcmp(*key, "hooked") == 0 ? &shared[0] : nullptr;
}
int two() { return 2; }
name_value_tupel *shared_at(int i) { return i >= 0 && i < 2 ? &shared[i] : nullptr; }

TEST_F(ParamWalk, Hooks) {
    InChild(err_, [&] {
        Start({});
        char a[] = "a", b[] = "b", va[] = "1", vb[] = "2";
        for (auto [t, n, v] : {std::tuple{&shared[0], a, va}, std::tuple{&shared[1], b, vb}}) {
            *t = *qorfparam("EXETYPE");
            t->name = n;
            t->value = t->cmdline_value = v;
        }
        qorparam_set_bsearch(fixed_search);
        EXPECT_STREQ(qorgparam("hooked"), "1");
        // The hook replaces the normal search completely, so even a name known to the store is no
        // longer found.
        EXPECT_EQ(qorgparam("EXETYPE"), nullptr);
        qorparam_set_bsearch(nullptr);
        // Count and access by position are replaced together, and they must agree: the walk below
        // visits positions 0 and 1 of the shared array and then ends.
        qorparam_get_cnt(two);
        qorparam_get_tupel(shared_at);
        qorparam_set_shared_defaults(shared);
        EXPECT_EQ(qorparam_get_count(), 2);
        EXPECT_EQ(qorparam_get_param(1), &shared[1]);
        char *name, *value, *def;
        qorgaparam();
        // Kind 3 means that the shared tuples have a default next to their value.
        EXPECT_EQ(qorgnparam(&name, &value, &def), 3);
        EXPECT_STREQ(name, "a");
        EXPECT_EQ(qorgnparam(&name, &value, &def), 3);
        EXPECT_STREQ(value, "2");
        EXPECT_EQ(qorgnparam(&name, &value, &def), 0);
    });
}

} // namespace
