// rscpt1sc.cpp - the T1 shortcut: rewriting T1 entries into output bytes,
// copying the input tables for it, and the pair's record and chains.
#include "rscp/rscpt1sc.h"

#include <cstdio>
#include <cstring>

#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "rscp/rscpml.h"
#include "text/rfbfmt.h"

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpt1sc.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr int kVariant = 1;    // the input slot with control codes, without own characters
constexpr int kMaxDepth = 126; // no input code is longer
constexpr uint32_t kRuleU2h = 10;
constexpr uint32_t kRuleU2l = 14;
constexpr uint32_t kRuleU22h = 13;
constexpr uint32_t kRuleU22l = 16;
constexpr uint32_t kLengthBits = RSCP_T1_LENGTH_MASK << RSCP_T1_LENGTH_SHIFT;

uint32_t OneOut(uint32_t entry, uint32_t byte) { return (entry & kLengthBits) | RSCP_T1_ONE_OUT | (byte & 0xFF); }
uint32_t TwoOut(uint32_t entry, uint32_t first, uint32_t second) {
    return (entry & kLengthBits) | RSCP_T1_TWO_OUT | (first & 0xFF) << 8 | (second & 0xFF);
}

// A character whose block is converted by a UCS-2 rule: its 16 bits in
// the rule's byte order; 0 for any other rule.
uint32_t ByUcs2Rule(uint32_t entry, uint32_t rule) {
    const uint32_t character = entry & RSCP_T1_VALUE;
    if (rule == kRuleU2h)
        return TwoOut(entry, character >> 8, character);
    if (rule == kRuleU2l)
        return TwoOut(entry, character, character >> 8);
    return 0;
}

// The entry with the character's output bytes in place of the character,
// or the entry itself when its output is not one or two bytes.
uint32_t WithOutputBytes(const rscpCObj_t &o, uint32_t entry, int index) {
    const uint32_t character = entry & RSCP_T1_VALUE;
    const uint32_t block = character >> 7;
    if (o.out_no == 0 || block >= rscpT2Size() / 4)
        return entry;
    const uint16_t t2 = rscpT2(o.out_no)[block];
    if ((t2 & RSCP_T2_T3) != 0) {
        const uint32_t t3 = rscpT3(t2 & 0x7FFFu)[character & 127];
        if ((t3 & RSCP_T3_RULE) != 0) {
            const uint32_t rewritten = ByUcs2Rule(entry, t3 & 0x7F);
            return rewritten != 0 ? rewritten : entry;
        }
        switch (t3 >> 24) {
        case 1:
            return OneOut(entry, t3 >> 16);
        case 2:
            return TwoOut(entry, t3 >> 16, t3 >> 8);
        default:
            return entry;
        }
    }
    if (t2 >= RSCP_T2_RULE && t2 < 0x6000) {
        const uint32_t rule = t2 & 0x7Fu;
        if (const uint32_t rewritten = ByUcs2Rule(entry, rule))
            return rewritten;
        if (rule != kRuleU22h && rule != kRuleU22l)
            std::fprintf(stderr, "%3d Rulebased__t1e__to__l_out__and_break RSCPCCT2E_KIND_RULE %d\n", index,
                         static_cast<int>(rule));
    }
    return entry;
}

rscpReturnCode_t NoRoom(uint32_t mask) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&?&", static_cast<long>(rscpmp->length));
    return rscpIReport(kIdent, RSCPETOOLONG, mask, 0, __LINE__, "QORPARAM(rsts/ccc/cachesize) too small", "F1A", p3);
}

rscpReturnCode_t Visit(const rscpCObj_t &o, uint32_t t1, bool write, rscpT1Shortcut_t *record, int depth) {
    // The builder never links deeper than its longest code; a deeper walk
    // has met a table that links back into its own path.
    if (depth > kMaxDepth)
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 0, __LINE__, "Inconsistencies in T1", "CQ4");
    for (int i = 0; i < 256; ++i) {
        uint32_t &entry = rscpT1(t1)[i];
        const uint32_t kind = entry & RSCP_T1_KIND;
        if (kind == RSCP_T1_CHAR) {
            const uint32_t rewritten = WithOutputBytes(o, entry, i);
            if (rewritten == entry)
                continue;
            if (!write)
                return 128;
            entry = rewritten;
        } else if (kind == RSCP_T1_LINK) {
            const uint32_t linked = entry & RSCP_T1_VALUE;
            const rscpReturnCode_t rc = Visit(o, linked, false, record, depth + 1);
            if (rc == 0)
                continue;
            if (rc != 128)
                return rc;
            if (!write)
                return 128;
            // The linked table may be shared with the input's own tables:
            // only a copy of it changes.
            const uint32_t copy = rscpd1__duplicate_t1(linked);
            if (copy == 0)
                return NoRoom(kAllMask);
            ++record->copied;
            entry = RSCP_T1_LINK | copy;
            if (const rscpReturnCode_t copied = Visit(o, copy, true, record, depth + 1))
                return copied;
        }
    }
    return 0;
}

rscpT1Shortcut_t *InInputChain(const rscpCPInfo &input, const char *outcode) {
    uint32_t position = input.shortcutIn;
    for (uint32_t i = 0; i < input.shortcutInCount; ++i) {
        rscpT1Shortcut_t *record = rscpIT1ShortcutAt(position);
        if (record == nullptr)
            return nullptr;
        if (std::memcmp(record->outcode, outcode, 4) == 0)
            return record;
        position = record->nextIn;
    }
    return nullptr;
}

// The input's T1 as it is, or a rewritten copy of it, into the record.
rscpReturnCode_t Enter(const rscpCObj_t &o, const rscpCPInfo &input, rscpT1Shortcut_t &record, uint32_t mask) {
    const uint32_t t1 = input.in[kVariant].t1;
    rscpReturnCode_t rc = enterShortcutIntoOneT1(&o, t1, 0, &record);
    if (rc == 0)
        record.t1 = static_cast<uint16_t>(t1);
    if (rc != 128)
        return rc;
    // A failure takes back exactly the copies made here.
    rscpsst__save_state_of_tabs();
    rscpsct1__start_copying_of_t1_tables(rscpmp->first_t2 / RSCP_T1_SIZE);
    const uint32_t copy = rscpd1__duplicate_t1(t1);
    if (copy == 0) {
        rc = NoRoom(mask);
    } else {
        record.t1 = static_cast<uint16_t>(copy);
        record.chars = input.in[kVariant].chars;
        record.longest = input.in[kVariant].longest;
        ++record.copied;
        rscpct1__copied_t1_table(copy);
        rc = enterShortcutIntoOneT1(&o, copy, 1, &record);
        if (rc == 128)
            rc = rscpIReport(kIdent, RSCPEINTERN, mask, 0, __LINE__, "T1-Copy rejected though it was allowed?", "F6S");
    }
    if (rc != 0)
        rscppt__pop_tabs(&input, "overflow while copying for T1shortcut");
    rscpfct1__finish_copying_of_t1_tables();
    return rc;
}

} // namespace

rscpT1Shortcut_t *rscpIT1ShortcutAt(uint32_t position) {
    const rscpCCC_t &area = *rscpmp;
    if (position < area.first_t7 || position > area.end_t7 || area.end_t7 - position < sizeof(rscpT1Shortcut_t) ||
        position % alignof(rscpT1Shortcut_t) != 0)
        return nullptr;
    return reinterpret_cast<rscpT1Shortcut_t *>(rscpAreaAt(rscpmp, position));
}

rscpReturnCode_t enterShortcutIntoOneT1(const rscpCObj_t *object, uint32_t t1, int writeAllowed,
                                        rscpT1Shortcut_t *record) {
    return Visit(*object, t1, writeAllowed != 0, record, 0);
}

rscpReturnCode_t rscpIT1Shortcut(rscpCObj_t *object, rscpCPInfo *input, rscpCPInfo *output, int *mode,
                                 uint32_t errorMask, bool *overflow) {
    rscpCObj_t &o = *object;
    *overflow = false;
    if (const rscpT1Shortcut_t *found = InInputChain(*input, o.outcode)) {
        o.in_no = found->t1;
        return 0;
    }
    if (*mode == 1) {
        if (const int rc = rscpHook_GetWritePermission(286, 0); rc != 0)
            return static_cast<rscpReturnCode_t>(rc);
        rscp1agwp__once_after_i_got_write_permission();
        *mode = 2;
    }
    *overflow = true;
    rscpCCC_t &area = *rscpmp;
    const uint32_t t7Before = area.first_t7;
    rscpT1Shortcut_t fresh{};
    std::memcpy(fresh.incode, o.incode, 4);
    std::memcpy(fresh.outcode, o.outcode, 4);
    uint32_t position = 0;
    void *address = nullptr;
    if (const rscpReturnCode_t rc = rscpsc7__store_in_cache_7(&fresh, sizeof fresh, &position, &address))
        return rc;
    rscpT1Shortcut_t &record = *static_cast<rscpT1Shortcut_t *>(address);
    if (const rscpReturnCode_t rc = Enter(o, *input, record, errorMask)) {
        std::memset(address, 0, t7Before - position);
        area.first_t7 = t7Before;
        return rc;
    }
    *overflow = false;
    record.nextIn = input->shortcutIn;
    input->shortcutIn = position;
    ++input->shortcutInCount;
    record.nextOut = output->shortcutOut;
    output->shortcutOut = position;
    ++output->shortcutOutCount;
    o.in_no = record.t1;
    return 0;
}
