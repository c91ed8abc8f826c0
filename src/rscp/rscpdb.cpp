// rscpdb.cpp - the database layer's stubs.
#include "rscp/rscpdb.h"

#include <cstdio>
#include <cstring>

#include "rscp/rscpso.h"

namespace {

// Stands in for the database layer with fixed answers: connection and transaction calls do nothing
// beyond clearing one option on connect, and the data-dictionary calls return constants.
// Diagnostics pass through OptionOn, which treats a failed option lookup as switched off, except
// for the structure query, which prints its message each time.
bool OptionOn(int option) {
    uint32_t value = 0;
    return rscpgo_get_option(option, &value) == 0 && value != 0;
}

} // namespace

int rscpdbconnect() {
    rscpso_set_option(7, 0, ~0u);
    return 1;
}

void rscpdbdisconnect() {}
void rscpdbcommit() {}
void rscpdbrollback() {}

int fprintf_db_name() {
    if (!OptionOn(18))
        return 0;
    const int n = std::fprintf(stderr, "rscpccf: Connected to no Database.\n");
    // A negative result from fprintf is a failed write and counts as no bytes.
    return n > 0 ? n : 0;
}

rscpReturnCode_t rscpgdi__general_db_init(uint32_t /*errorMask*/) {
    if (OptionOn(19))
        std::fputs("rscpgdi__general_db_init ignored \n", stderr);
    return 0;
}

int rscpitdd__info_tabin_DD(const void *, const void *, QOR_UC *buffer, int32_t length) {
    static const char kNoInfo[] = "no info";
    constexpr int32_t kNoInfoLength = sizeof kNoInfo - 1;
    // The text is 7 bytes without its NUL: length 10 gives "no info" and three blanks, length 5
    // gives "nnnnn", and zero or less leaves the buffer untouched.
    if (length >= kNoInfoLength) {
        std::memset(buffer, ' ', static_cast<std::size_t>(length));
        std::memcpy(buffer, kNoInfo, kNoInfoLength);
    } else if (length > 0) {
        std::memset(buffer, 'n', static_cast<std::size_t>(length));
    }
    return 2;
}

rscpReturnCode_t rscpf1t__flush_one_table(const char *table, uint32_t /*errorMask*/) {
    if (OptionOn(18))
        std::fprintf(stderr,
                     "rscpf1t__flush_one_table: I guess db_ntab would have answered \"unbuffered\" for table %s\n",
                     table);
    return 0;
}

int rscpctdd__check_tabin_DD() {
    if (OptionOn(19))
        std::fputs("rscpctdd__check_tabin_DD returned 2 without doing anything \n", stderr);
    return 2;
}

int rscpddio__direct_db_io() { return 0; }
int rscprdio__read_db_io() { return 0; }

rscpReturnCode_t rscpgns_get_ntab_of_structure() {
    std::fputs("rscptua: There is no DB connection.\n", stderr);
    return RSCPENOOBJ;
}
