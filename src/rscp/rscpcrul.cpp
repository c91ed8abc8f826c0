// rscpcrul.cpp - the output of range, ISO-2022 and icon rules.
#include "rscp/rscpcrul.h"

#include <cstring>
#include <initializer_list>

#include "rscp/rscpdbcp.h"
#include "rscp/rscpicon.h"
#include "text/rfbfmt.h"

namespace {

// Encodes characters whose target bytes are computed or wrapped rather than copied from a table
// entry, and turns range codes back into characters. XMLRuleOut and XMLRuleIn are inverses over
// the positions of one rule record. The two designation writers turn their rule number into an
// index and share Designated, which reads the last designation from the conversion object and
// stores the new one there, so successive calls on one object and buffer can join their codes. The
// caller's write position changes only when the output fits.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpcrul.cpp#1 $";

constexpr uint32_t kJisRule = 58;
constexpr uint32_t kSingleRule = 73;
constexpr int kShowMax = 10;

// A code of length bytes inside designation k: joined to the designation
// written just before when that is k, else with its own STRT and BACK.
rscpReturnCode_t Designated(rscpCObj_t *object, unsigned char *start, unsigned char **position,
                            const unsigned char *end, int k, const unsigned char *code, int length) {
    int strtLength = 0;
    int backLength = 0;
    const unsigned char *strt = nullptr;
    const unsigned char *back = nullptr;
    if (!get2022ByIx(k, &strtLength, &strt, &backLength, &back))
        return RSCPEINVAL;
    unsigned char *at = *position;
    // The object keeps the index plus one, which leaves 0 to mean that no designation has been
    // written.
    const int last = static_cast<int>(rscpCOutLast2022(object));
    int lastBack = 0;
    const unsigned char *lastBackBytes = nullptr;
    int ignored = 0;
    const unsigned char *ignoredBytes = nullptr;
    // The last BACK counts only if its bytes still end the output. The distance to start is tested
    // first, so the comparison cannot read before the buffer.
    if (last != 0 && get2022ByIx(last - 1, &ignored, &ignoredBytes, &lastBack, &lastBackBytes) &&
        at - start >= lastBack && std::memcmp(at - lastBack, lastBackBytes, static_cast<std::size_t>(lastBack)) == 0) {
        // BACK is taken off for a different designation too; the new STRT then follows the earlier
        // code directly.
        at -= lastBack;
        if (last - 1 == k)
            strtLength = 0; // the designation in force goes on
    }
    // Tested before the first copy and with *position untouched, so a refused code leaves the
    // earlier BACK in place.
    if (end - at < strtLength + length + backLength)
        return RSCPETOOLONG;
    std::memcpy(at, strt, static_cast<std::size_t>(strtLength));
    at += strtLength;
    std::memcpy(at, code, static_cast<std::size_t>(length));
    at += length;
    std::memcpy(at, back, static_cast<std::size_t>(backLength));
    *position = at + backLength;
    rscpCSet2022(object, true, rscpCOut2022Set(object), static_cast<uint32_t>(k + 1));
    return 0;
}

} // namespace

int XMLRuleOut(const rscpRuleInfo_t *rule, uint32_t character, unsigned char *position, int *count, int free) {
    const int n = rule->seqLg;
    if (n > free)
        return 1;
    // The 64-bit difference goes negative below uidFirst, where an unsigned one would wrap to a
    // large value.
    const int64_t d = static_cast<int64_t>(character) - rule->uidFirst;
    if (d < 0)
        return 2;
    if (character > rule->highest)
        return 3;
    if (n < 1 || n > 4)
        return 4;
    // A weight is the number of codes one step of its byte spans. With hexadecimal minima 81 30 81
    // 30 and weights 12600, 1260, 10, 1, a distance of 1273 gives 81 31 82 33.
    int64_t rest = d;
    for (int i = 0; i < n - 1; ++i) {
        position[i] = static_cast<unsigned char>(rest / rule->pos[i].weight + rule->pos[i].minV);
        rest %= rule->pos[i].weight;
    }
    position[n - 1] = static_cast<unsigned char>(rest + rule->pos[n - 1].minV);
    *count = n;
    return 0;
}

int XMLRuleIn(const rscpRuleInfo_t *rule, uint32_t *character, const unsigned char *bytes) {
    const int n = rule->seqLg;
    if (n > 4)
        return 1;
    if (n < 1)
        return 5;
    // The same weights lead 81 31 82 33 back to uidFirst + 1273. The 64-bit sum is held against
    // both limits before it is narrowed.
    int64_t c = rule->uidFirst;
    for (int i = 0; i < n; ++i) {
        if (bytes[i] < rule->pos[i].minV || bytes[i] > rule->pos[i].maxV)
            return 1;
        c += static_cast<int64_t>(bytes[i] - rule->pos[i].minV) * rule->pos[i].weight;
    }
    if (c < static_cast<int64_t>(rule->lowest))
        return 3;
    if (c > static_cast<int64_t>(rule->highest))
        return 4;
    *character = static_cast<uint32_t>(c);
    return 0;
}

rscpReturnCode_t JIS__to__l_out(rscpCObj_t *object, unsigned char *start, unsigned char **position,
                                const unsigned char *end, uint32_t rule, uint16_t code) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    // Rule 58 is designation 0 and rule 67 designation 9; the high byte goes first, so 0x3021
    // becomes 30 21.
    return Designated(object, start, position, end, static_cast<int>(rule - kJisRule), bytes, 2);
}

rscpReturnCode_t S1B__to__l_out(rscpCObj_t *object, unsigned char *start, unsigned char **position,
                                const unsigned char *end, uint32_t rule, unsigned char code) {
    return Designated(object, start, position, end, static_cast<int>(rule - kSingleRule), &code, 1);
}

void Rulebased__t1e_icon__to__l_out(uint32_t character, uint32_t rule, unsigned char **position,
                                    const unsigned char *end, int *status) {
    const unsigned char *b = rscp__GetIcon_i_bbbbbb(character & 0xFFFFFF)->bytes;
    unsigned char out[12];
    int length = 0;
    const auto put = [&](std::initializer_list<unsigned char> bytes) {
        for (unsigned char x : bytes)
            out[length++] = x;
    };
    switch (rule) {
    case 53:
        put({b[0], b[1], b[2], b[3], b[4], b[5]});
        break;
    case 54:
        put({b[1], b[0], b[3], b[2], b[5], b[4]});
        break;
    case 55:
        put({rscpIcon2IntroU8_1, rscpIcon2IntroU8_2, rscpIcon2IntroU8_3, b[3], b[5]});
        break;
    case 56:
        put({0, 0, b[0], b[1], 0, 0, b[2], b[3], 0, 0, b[4], b[5]});
        break;
    case 57:
        put({b[1], b[0], 0, 0, b[3], b[2], 0, 0, b[5], b[4], 0, 0});
        break;
    // An unknown rule leaves length at 0: nothing is written, yet status becomes 0.
    default:
        break;
    }
    if (end - *position < length) {
        *status = 1;
        return;
    }
    std::memcpy(*position, out, static_cast<std::size_t>(length));
    *position += length;
    *status = 0;
}

void show_bytes(char buffer[RSCP_SHOW_BYTES], const unsigned char *bytes, int length) {
    // The prefix takes at most 21 characters and ten bytes take 20, so 42 with the terminator fit
    // into the 48.
    int n = sprintf_sRFB(buffer, RSCP_SHOW_BYTES, "len=%d,data=", length);
    for (int i = 0; i < length && i < kShowMax && n >= 0 && n < RSCP_SHOW_BYTES; ++i)
        n += sprintf_sRFB(buffer + n, static_cast<std::size_t>(RSCP_SHOW_BYTES - n), "%02x", bytes[i]);
}

const char *rscpcId(int kind) {
    static const char kPrefix[] = "@(#) $Id: ";
    return kind == 1 ? kIdent + sizeof kPrefix - 1 : kIdent;
}
