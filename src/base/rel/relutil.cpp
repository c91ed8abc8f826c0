// relutil.cpp - release texts as numbers, release lists, and whether the
// program runs compatibly with the database release.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/rel/rel_internal.h"

namespace {

// Turns three-character release texts into comparable numbers, looks releases up in the supported
// lists and rates the database release against the program's own. RunningCompatibly takes the
// database release from db_describe and hands it to RelIRunningCompatibly, which prefers positions
// in rel_seq and falls back to the numbers of qorrelease2int when the database release is not
// listed. get_qorreleaseno keeps its first answer for the life of the process.
constexpr const char *kSkipCheckVariable = "QOR_SKIP_VERSIONCHECK";
constexpr int kMalformed = -1;
constexpr int kNotInSequence = -1;

// RunningCompatibly results.
constexpr int kCompatible = 0;
constexpr int kDbReleaseOlder = 1;
constexpr int kNoDbRelease = 2;
// The results are single values; no call combines them.
constexpr int kDbBetweenOwn = 4;
constexpr int kOnlyDbInSequence = 8;
constexpr int kDbUnknown = 16;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Number of the third release character for the release lines 4000 to 6999:
// digits count as units, letters as tens with I and J, R and S sharing one.
int MidLetterValue(char upper) {
    if (upper <= 'I')
        return 10 * (upper - 'A' + 1);
    if (upper <= 'R')
        return 10 * (upper - 'A');
    return 10 * (upper - 'B');
}

const char *const *ReleaseList(int listKind) {
    if (listKind == REL_LIST_DB_RELEASES)
        return releases_db_qor;
    if (listKind == REL_LIST_OPSYS)
        return releases_opsys;
    return nullptr;
}

// Rows are in release order, so a smaller row means an older release. Unfilled columns are null
// and must be skipped.
int SequenceRow(const char *release) {
    for (size_t row = 0; row < REL_SEQ_ROWS; ++row)
        for (const char *entry : rel_seq[row])
            if (entry != nullptr && std::strncmp(entry, release, REL_TEXT_LEN) == 0)
                return static_cast<int>(row);
    return kNotInSequence;
}

} // namespace

int qorrelease2int(const char *release) {
    if (release == nullptr)
        return kMalformed;
    // Has to come before the general rule, which rejects a letter in third place from 7000 on.
    if (std::strncmp(release, "72L", REL_TEXT_LEN) == 0)
        return 7250;
    // 310 was shipped under the number of 30E.
    if (std::strncmp(release, "310", REL_TEXT_LEN) == 0)
        release = "30E";
    const char c1 = release[0];
    // Each character is read only once the one before it is known not to be the terminator, so
    // short texts are not overrun.
    const char c2 = c1 == '\0' ? '\0' : release[1];
    if (!IsDigit(c1) || !IsDigit(c2))
        return kMalformed;
    const char c3 = release[2];
    if (!IsAlnum(c3))
        return kMalformed;
    const int v = 1000 * (c1 - '0') + 100 * (c2 - '0');
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c3)));
    // "793" becomes 7900 + 30 = 7930.
    if (v >= 7000)
        return IsDigit(upper) ? v + 10 * (upper - '0') : kMalformed;
    // Here a digit counts as a unit and a letter as tens: "46C" becomes 4600 + 30 = 4630.
    if (v >= 4000)
        return IsDigit(upper) ? v + (upper - '0') : v + MidLetterValue(upper);
    if (IsDigit(upper))
        return kMalformed;
    return upper <= 'I' ? v + 10 * (upper - 'A') : v + 90;
}

int RelCompare(int listKind, const char *release, size_t length) {
    const char *skip = std::getenv(kSkipCheckVariable);
    // Only the exact text YES switches the check off, and it does so before the list and release
    // are looked at.
    if (skip != nullptr && std::strcmp(skip, "YES") == 0)
        return 1;
    const char *const *list = ReleaseList(listKind);
    if (list == nullptr || release == nullptr)
        return 0;
    for (; *list != nullptr; ++list) {
        // Only the shorter length is compared, so "Linux 6" with length 7 matches the entry
        // "Linux".
        size_t n = std::min(std::strlen(*list), length);
        if (std::strncmp(*list, release, n) == 0)
            return 1;
    }
    return 0;
}

int get_qorreleaseno() {
    static int releaseNumber = 0;
    static bool known = false;
    if (!known) {
        // A missing or malformed release is remembered as -1 as well and not asked for again.
        known = true;
        const char *dbRelease = db_describe()->release;
        releaseNumber = dbRelease[0] == '\0' ? kMalformed : qorrelease2int(dbRelease);
    }
    return releaseNumber;
}

int RelIRunningCompatibly(const char *dbRelease, const char *release) {
    if (dbRelease[0] == '\0')
        return kNoDbRelease;
    const int dbRow = SequenceRow(dbRelease);
    const int ownRow = SequenceRow(release != nullptr ? release : rel_release);
    // A database at the same or a later row is compatible: "789 " against "793 " gives 1, the
    // reverse gives 0.
    if (dbRow != kNotInSequence && ownRow != kNotInSequence)
        return dbRow < ownRow ? kDbReleaseOlder : kCompatible;
    if (dbRow != kNotInSequence)
        return kOnlyDbInSequence;
    const int dbNumber = qorrelease2int(dbRelease);
    // An unlisted "780" is 7800, below 7930, and gives 4; "794" is 7940 and gives 16, as does a
    // malformed text with its -1.
    return dbNumber >= 1 && dbNumber <= qorrelease2int(rel_release) - 1 ? kDbBetweenOwn : kDbUnknown;
}

int RunningCompatibly(const char *release) { return RelIRunningCompatibly(db_describe()->release, release); }
