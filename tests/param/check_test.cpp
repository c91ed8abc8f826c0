// Value checks, special checks, metadata, verified getters, redefinitions,
// obsolete names and origins.
#include <cstring>

#include "param/qorparam_check.h"
#include "param_fixture.h"

namespace {
using namespace paramtest;

// Checks parameter values against their metadata, first through hand-made rows and then through a
// started store. The plain tests build a restriction or table row on the stack, pass it to one
// check and compare validity, error number and message. The ParamMeta tests write profiles, call
// Start and ask the store for metadata, verified values, repeated definitions and origins. Error
// numbers come from the checks, while the verified getters answer with negative codes of their
// own.
struct Verdict {
    int valid;
    long number;
    std::string message;
};

// Runs one check and gathers its three results. The message is copied into the verdict before it
// is freed, and a missing message becomes an empty text so that valid cases compare easily.
Verdict CheckValue(PARAMETER_TYPE type, const char *restriction, const char *value, const char *sub = nullptr) {
    PARAMETER_RESTRICTION r{type, restriction};
    char *message = nullptr;
    // The preset of -1 is no expected number, so a check that fails to write its result is
    // noticed.
    long number = -1;
    int valid = qorgcheckvalue(&r, value, &message, &number, sub);
    Verdict v{valid, number, message ? message : ""};
    std::free(message);
    return v;
}

TEST(ParamChecks, ValuesByType) {
    // Numbers 9, 11 and 14 blame the metadata, the others blame the value. A regular expression
    // has to match the whole value, so "10G" fails although "10" would match, and an enumeration
    // compares whole words with case, so "DISK CD" and "cd" both fail. Integers may have blanks
    // around them, and one too big for the type counts as invalid instead of being cut.
    struct Case {
        PARAMETER_TYPE type;
        const char *restriction;
        const char *value;
        long number; // 0: valid
        const char *message;
    } cases[] = {
        {203, "0 98", "42", 0, ""},
        {203, "0 98", "99", 10, "Parameter value out of range (0 98)"},
        {203, "0 98", "4x", 7, "Invalid integer value"},
        {203, "0", "5", 9, "Internal error, invalid parameter range defined in parameter meta data"},
        {205, "DISK CD", "CD", 0, ""},
        {205, "DISK CD", "cd", 12, "Invalid enumeration value (valid values: DISK CD)"},
        {205, "DISK CD", "DISK CD", 12, "Invalid enumeration value (valid values: DISK CD)"},
        {205, nullptr, "CD", 11, "Internal error, invalid value enumeration defined in parameter meta data"},
        {200, "[0-9]+[KMkm]?", "10K", 0, ""},
        {200, "[0-9]+[KMkm]?", "10G", 6, "Parameter value not matching with regular expression '[0-9]+[KMkm]?'"},
        {200, "[0-9]+", "x10", 6, "Parameter value not matching with regular expression '[0-9]+'"},
        {200, nullptr, "anything", 0, ""},
        {200, "", "anything", 0, ""},
        {201, nullptr, " -5 ", 0, ""},
        {201, nullptr, "5.0", 7, "Invalid integer value"},
        {201, nullptr, "99999999999999999999", 7, "Invalid integer value"},
        {202, nullptr, "1.5", 0, ""},
        {202, nullptr, "x", 8, "Invalid floating point value"},
        {204, "1 2.5", "2.5", 0, ""},
        {204, "1 2.5", "3", 10, "Parameter value out of range (1 2.5)"},
        {206, nullptr, "TRUE", 0, ""},
        {206, nullptr, "Yes", 0, ""},
        {206, nullptr, "y", 13, "Invalid boolean value"},
        {299, nullptr, "1", 14, "Internal error, invalid parameter type defined in parameter meta data"},
    };
    for (const Case &c : cases) {
        Verdict v = CheckValue(c.type, c.restriction, c.value);
        EXPECT_EQ(v.valid, c.number == 0 ? 1 : 0) << c.type << " " << c.value;
        EXPECT_EQ(v.number, c.number) << c.type << " " << c.value;
        EXPECT_EQ(v.message, c.message);
    }
    // Naming a sub parameter puts its name in front of the message; the check itself is the same.
    EXPECT_EQ(CheckValue(203, "0 98", "99", "PORT").message,
              "Sub parameter \"PORT\": Parameter value out of range (0 98)");
}

TEST(ParamChecks, SubParameterLists) {
    // FILE and SIZE carry a 1 in the fourth field and are mandatory, MODE carries 0 and may be
    // left out. The row with a null name ends the list.
    static const QOR_SUB_PARAMETER subs[] = {
        {"FILE", "", 100, 1, {200, nullptr}, 0},
        {"MODE", "", 100, 0, {205, "R W"}, 0},
        {"SIZE", "", 100, 1, {201, nullptr}, 0},
        {nullptr, nullptr, 0, 0, {0, nullptr}, 0},
    };
    QOR_PROFILE_PARAMETER_TAG row{"x/files", "", {200, nullptr}, 100, "", "", "", 0, 0, 0, nullptr, subs, nullptr, 0};
    // The message lists every offending name, but the separate name result holds just the first,
    // as in "FILE,SIZE" against "FILE". An unknown name is reported ahead of a missing one:
    // "FILE=a, X=1" gives 3 although SIZE is absent too. A bad value inside a pair passes on the
    // number of the value check, 12 for MODE=x.
    struct Case {
        const char *value;
        long number;
        const char *message;
        const char *name;
    } cases[] = {
        {"FILE = a , MODE = W,SIZE=1", 0, "", ""},
        {"FILE=a, FILE=b, SIZE=1", 5, "Multiple usage of same sub parameter name(s): FILE", "FILE"},
        {"FILE=a, FILE=b, SIZE=1, SIZE=2", 5, "Multiple usage of same sub parameter name(s): FILE,SIZE", "FILE"},
        {"MODE=R", 4, "Missing mandatory sub parameter name(s): FILE,SIZE", "FILE"},
        {"FILE=a, X=1", 3, "Unknown sub parameter name: X", "X"},
        {"FILE a", 2, "Invalid sub parameter syntax", ""},
        {"FILE=a, MODE=x, SIZE=1", 12, "Sub parameter \"MODE\": Invalid enumeration value (valid values: R W)", "MODE"},
    };
    for (const Case &c : cases) {
        char *message = nullptr, *name = nullptr;
        long number = -1;
        EXPECT_EQ(qorgcheckparam(&row, c.value, &message, &number, &name), c.number == 0 ? 1 : 0) << c.value;
        EXPECT_EQ(number, c.number) << c.value;
        EXPECT_EQ(std::string(message ? message : ""), c.message);
        EXPECT_EQ(std::string(name ? name : ""), c.name);
        // Message and name are separate allocations that belong to the caller, and either may be
        // null.
        std::free(message);
        std::free(name);
    }
}

TEST(ParamChecks, TimesAndSizes) {
    // Folds the two results into one: 0 for a valid value, else the error number. A refusal that
    // left the number unset would show as -1.
    auto time = [](const char *value, const char *range) {
        QOR_PROFILE_PARAMETER_TAG row{"t", "", {200, range}, 106, "", "", "", 0, 0, 0, nullptr, nullptr, nullptr, 0};
        long number = -1;
        char *message = nullptr;
        int valid = qorgcheckparam_DpTimeValue(&row, value, &message, &number);
        std::free(message);
        return valid ? 0 : number;
    };
    // Times are turned into seconds before the range is applied. "5m" becomes 300, and a range of
    // 300 to 300 accepts exactly that, which also shows that both bounds are included.
    EXPECT_EQ(time("5m", "300 300"), 0);
    EXPECT_EQ(time("5w", nullptr), 16);
    EXPECT_EQ(time("x", nullptr), 15);
    // An empty value is valid even where a range is given.
    EXPECT_EQ(time("", "1 2"), 0);
    // Two hours are 7200 seconds, above 3600. The blank before the unit is allowed, and the next
    // case shows that the unit's case does not matter.
    EXPECT_EQ(time("2 h", "0 3600"), 10);
    EXPECT_EQ(time("1D", "86400 86400"), 0);
    EXPECT_EQ(time("90 s", "bad"), 9);
    // The product with 86400 is about 8.6e21, beyond 64 bits. It must come out as out of range and
    // not wrap round into 0 to 10.
    EXPECT_EQ(time("99999999999999999 d", "0 10"), 10);

    auto size = [](const char *name, const char *value) {
        // The row carries a regular expression, but the size check answers with its own numbers:
        // 18 for "3G" and 17 for "x", where the plain value check would give 6.
        QOR_PROFILE_PARAMETER_TAG row{name,    "", {200, "[0-9]+[KMkm]?"}, 101, "", "", "", 0, 0, 0, nullptr, nullptr,
                                      nullptr, 0};
        long number = -1;
        char *message = nullptr;
        int valid = qorgcheckparam_rsauSizeValue(&row, value, &message, &number);
        std::free(message);
        return valid ? 0 : number;
    };
    EXPECT_EQ(size("rsau/max_diskspace/per_file", "10K"), 0);
    EXPECT_EQ(size("rsau/max_diskspace/per_file", "3G"), 18);
    EXPECT_EQ(size("rsau/max_diskspace/per_file", "x"), 17);
    // The row's name decides the upper limit. The same 3000m is too much per file and still
    // allowed per day.
    EXPECT_EQ(size("rsau/max_diskspace/per_file", "3000m"), 10);
    EXPECT_EQ(size("rsau/max_diskspace/per_day", "3000m"), 0);
    EXPECT_EQ(size("rsau/max_diskspace/per_day", "-1"), 10);

    const std::pair<UNIT_TYPE, const char *> units[] = {{100, ""}, {101, "Byte"}, {104, "GB"}, {110, "%"}, {111, ""}};
    // Units 100 and 111 give an empty text, not null, so the result can be printed as it is.
    for (auto [unit, text] : units)
        EXPECT_STREQ(qorgunitstr(unit), text);
}

TEST(ParamChecks, ObsoleteAndAutomaticNames) {
    const char *component = "x";
    // A numbered entry is found through its base name. The suffix has to be one or more digits and
    // nothing else, so "_3" matches while "_x", "_" and "_3a" do not.
    EXPECT_EQ(qorgcheckobsolete("vqn/plugin_3", &component), 1);
    EXPECT_NE(component, nullptr);
    for (const char *name : {"vqn/plugin_x", "vqn/plugin_", "vqn/plugins_3", "vqn/plugin_3a", "EXETYPE"}) {
        EXPECT_EQ(qorgcheckobsolete(name, &component), 0) << name;
        // A name that is not obsolete clears the component, so the value of an earlier call does
        // not linger.
        EXPECT_EQ(component, nullptr);
    }
    EXPECT_EQ(qorgcheckobsolete("DIR_ROLL", nullptr), 1);
    EXPECT_EQ(qorgcheckobsolete("dir/account", nullptr), 1);
    EXPECT_EQ(qorgcheckobsolete(nullptr, &component), 0);
    for (const char *name : {"__QORPROFILE_CALLS", "QORSYSTEMNAME", "CPU_CORES", "QORFQDN"})
        EXPECT_EQ(is_qorparam_auto_parameter(name), 1) << name;
    // These are near misses of automatic names, a shortened and a lengthened one among them. The
    // cast on null is needed so that the list has a single element type.
    for (const char *name : {"QORSYSTEM", "_X", "QORLOCALHOSTX", static_cast<const char *>(nullptr)})
        EXPECT_EQ(is_qorparam_auto_parameter(name), 0);
}

class ParamMeta : public ParamStore {};

TEST_F(ParamMeta, MetadataAndVerifiedGetters) {
    Write(dir_ + "/P", "QORSYSTEMNAME = S\nssl/client_cache_size = 6000\nssl/client_cache_lifetime = 100\n"
                       "qor/server_port_1 = PROT=FTP,PORT=1\nem/initial_size_MB = 3\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        // The table is searchable once the first build sorted it.
        EXPECT_EQ(qorgmetadata("EXETYPE", 7), nullptr);
        qorgparam("EXETYPE");
        // The length argument is what counts: the first 21 characters are "ssl/client_cache_size",
        // and the trailing "XX" is not looked at.
        const QOR_PROFILE_PARAMETER_TAG *row = qorgmetadata("ssl/client_cache_sizeXX", 21);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, "ssl/client_cache_size");
        // A numeric suffix leads back to the vector's base row. Two digits are accepted, while the
        // four digits in the next check are not.
        EXPECT_STREQ(qorgmetadata("qor/server_port_12", 18)->name, "qor/server_port");
        EXPECT_EQ(qorgmetadata("qor/server_port_1234", 20), nullptr);
        EXPECT_EQ(qorgvectormetadata("EXETYPE_1", 9), nullptr);

        int i = 0;
        // The stored 6000 lies outside 0 to 5000. With a last argument of 3 that is reported as
        // -3, with 2 the default 500 is returned in its place and the call succeeds.
        EXPECT_EQ(qorgparam_verify("ssl/client_cache_size", &i, -1, nullptr, 3), -3);
        EXPECT_EQ(qorgparam_verify("ssl/client_cache_size", &i, -1, nullptr, 2), 0);
        EXPECT_EQ(i, 500);
        EXPECT_EQ(qorgparam_verify("ssl/client_cache_lifetime", &i, -1, nullptr, 3), 0);
        EXPECT_EQ(i, 100);
        unsigned char b = 0;
        EXPECT_EQ(qorgparam_verify("ssl/client_sni_enabled", &b, -1, nullptr, 3), 0);
        EXPECT_EQ(b, 1);
        double d = 0;
        // The answer -4 marks a call that does not fit the parameter: here a double for an
        // integer, then an index on a plain parameter, then an unsupported last argument of 4.
        EXPECT_EQ(qorgparam_verify("ssl/client_cache_lifetime", &d, -1, nullptr, 3), -4);
        EXPECT_EQ(qorgparam_verify("ssl/client_cache_lifetime", &i, 0, nullptr, 3), -4);
        EXPECT_EQ(qorgparam_verify("ssl/client_cache_lifetime", &i, -1, nullptr, 4), -4);
        EXPECT_EQ(qorgparam_verify("no/such", &i, -1, nullptr, 3), -1);
        EXPECT_EQ(qorgparam_verify("em/initial_size_MB", &i, -1, nullptr, 3), -3);
        char *text = nullptr;
        // Entry 0 is not in the profile, so the default row answers with port "0". The same sub
        // parameter can be read as text or as an integer.
        EXPECT_EQ(qorgparam_verify("qor/server_port", &text, 0, "PORT", 3), 0);
        EXPECT_STREQ(text, "0");
        std::free(text);
        EXPECT_EQ(qorgparam_verify("qor/server_port", &i, 0, "PORT", 3), 0);
        // At this point text still holds the freed pointer. The null seen after the next failing
        // calls shows that a failure clears the output, so nothing is freed twice.
        EXPECT_EQ(qorgparam_verify("qor/server_port", &text, 0, "NOPE", 3), -2);
        EXPECT_EQ(qorgparam_verify("qor/server_port", &text, -1, nullptr, 3), -4);
        // Entry 1 comes from the profile, whose PROT=FTP is not among the allowed protocols. Entry
        // 2 does not exist and gives -1 instead.
        EXPECT_EQ(qorgparam_verify("qor/server_port", &text, 1, nullptr, 3), -3);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(qorgparam_verify("qor/server_port", &text, 2, nullptr, 3), -1);
        EXPECT_EQ(qorgparam_verify("EXETYPE", &text, -1, "X", 3), -4);

        std::vector<std::string> reported;
        // The callback is passed as a lambda without captures, so it reaches the local vector
        // through a static pointer.
        static std::vector<std::string> *sink;
        sink = &reported;
        int n = qorparam_check_metadata([](const char *name, const char *, const char *message) {
            sink->push_back(std::string(name) + ": " + message);
        });
        EXPECT_EQ(n, static_cast<int>(reported.size()));
        // Reports arrive in name order, one per bad parameter, and their number is the return
        // value. em/max_size_MB is reported although the profile does not set it, so defaults are
        // checked as well.
        EXPECT_EQ(reported, (std::vector<std::string>{
                                "em/initial_size_MB: Invalid size value", "em/max_size_MB: Invalid size value",
                                "qor/server_port_1: Sub parameter \"PROT\": Invalid enumeration value "
                                "(valid values: HTTP HTTPS SMTP)",
                                "ssl/client_cache_size: Parameter value out of range (0 5000)"}));
    });
}

TEST_F(ParamMeta, RedefinitionsAndOrigins) {
    Write(dir_ + "/DEFAULT.PFL", "X = 1\nX = 2\nQORSYSTEMNAME = S\nrdisp/TRACE = 2\n");
    Write(dir_ + "/P", "Y = 1\nY = 2\nY = 3\nEXETYPE = dbg\n");
    InChild(err_, [&] {
        Start({"pf=" + dir_ + "/P"});
        static std::vector<std::string> reports;
        int sum = qorparam_check_redefintion([](const char *name, int n, const char *path, name_value_tupel *) {
            reports.push_back(std::string(name) + " " + std::to_string(n) + " " + path);
        });
        // The sum counts the surplus definitions: X has 2 and Y has 3, which makes 1 + 2. The
        // callback is given the full number for its name and the file concerned.
        EXPECT_EQ(sum, 3);
        EXPECT_EQ(reports, (std::vector<std::string>{"X 2 " + dir_ + "/DEFAULT.PFL", "Y 3 " + dir_ + "/P"}));
        // Origins run from 0 for a built-in default over 1 for DEFAULT.PFL to 2 for the named
        // profile; -1 means the name is unknown.
        EXPECT_EQ(qorparam_get_parameter_origin("DIR_SEP"), 0);
        EXPECT_EQ(qorparam_get_parameter_origin("rdisp/TRACE"), 1);
        EXPECT_EQ(qorparam_get_parameter_origin("EXETYPE"), 2);
        EXPECT_EQ(qorparam_get_parameter_origin("no/such"), -1);
        static char other[] = "other";
        // Pointing the value at a text from none of the recorded sources makes the origin 3. The
        // buffer is static so that the store never holds a pointer to a dead local.
        qorfparam("EXETYPE")->value = other;
        EXPECT_EQ(qorparam_get_parameter_origin("EXETYPE"), 3);
    });
}

} // namespace
