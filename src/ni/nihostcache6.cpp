// nihostcache6.cpp - the host buffer used while IPv6 is in use: a fixed
// table searched linearly up to a mark, names compared without regard to
// letter case, negative entries, expiry by kind, compaction before every
// addition and eviction of the oldest entry, and the choice among several
// addresses of a name by the policy NI_ADDR_POLICY.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ni/nixxi.h"

namespace {

// The system answers with at most this many addresses per name.
constexpr unsigned kOsAddrs = 48;
// The internal answer of a cache lookup that found nothing.
constexpr int kMiss = -1001;

// The name as compared: in lower case, so that letter case does not
// count, with its length; false for a name with a byte of 0x80 or above,
// which is never stored.
bool CmpForm(const char *name, char out[NI_MAX_HOSTNAME_LEN], uint16_t *len) {
    // A name that is too long is cut to NI_MAX_HOSTNAME_LEN - 1 characters, leaving room for the
    // terminator. When false is returned, out is not terminated and the length is not set, so
    // callers must not use either.
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < NI_MAX_HOSTNAME_LEN; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return false;
        // The cast matters: tolower is defined only for values of unsigned char and EOF, and a
        // plain char can be negative.
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    out[i] = '\0';
    *len = static_cast<uint16_t>(i);
    return true;
}

// Both sides must be in the form made by CmpForm. Only cmpLen bytes count; what follows the
// terminator in cmpName has no meaning.
bool SameName(const NIHIMPL_LINEAR6::HOSTBUF &e, const char *cmp, uint16_t len) {
    return e.cmpLen == len && std::memcmp(e.cmpName, cmp, len) == 0;
}

bool Wanted(const NI_NODEADDR &addr, int protocol) {
    if (protocol == NI_PROTO_FAM_UNSPEC)
        return true;
    if (protocol == NI_PROTO_FAM_IPv4)
        return NiIIsIPv4Mapped(&addr);
    return protocol == NI_PROTO_FAM_IPv6 && !NiIIsIPv4Mapped(&addr);
}

std::string AddrText(const NI_NODEADDR *addr) {
    char text[NI_NODEADDR_STR_LEN];
    return NiAddrToStr2(addr, text, sizeof text, 1);
}

// Reads one rule of the form address/prefix,precedence and inserts it in order. "2001:db8::/32,40"
// is cut at the comma, giving prefix length 32 and precedence 40. The rule array and the count
// change only after every check has passed, so a rejected rule leaves no trace.
int AddPolicyRule(const char *text, PREFPOL *rules, int *count, CTRC_HDL trc) {
    const char *name = "NiHL6addPolicyRule";
    size_t len = std::strlen(text);
    if (len > NI_MAX_POLICY_RULE_LEN) {
        NI_WARN(trc, "%s: policy rule '%s' too long for buffer (%d>%d)\n", name, text, static_cast<int>(len),
                static_cast<int>(NI_MAX_POLICY_RULE_LEN));
        return NIEINVAL;
    }
    // The text is copied because the comma is overwritten with a terminator below, and the
    // caller's string is const. The length test above makes the copy fit.
    char copy[NI_MAX_POLICY_RULE_LEN + 1];
    std::memcpy(copy, text, len + 1);
    char *comma = std::strchr(copy, ',');
    if (comma == nullptr || *count >= NI_MAX_POLICY_RULES)
        return NIEINVAL;
    *comma = '\0';
    PREFPOL rule;
    if (NiStrToAddrMask(copy, &rule.addr, &rule.mask, nullptr) != QOR_O_K)
        return NIEINVAL;
    // The slash is still needed after the mask has been built, because the prefix length itself
    // decides the order of the rules.
    char *slash = std::strchr(copy, '/');
    if (slash == nullptr)
        return NIEINVAL;
    // Read as strtol does and compared unsigned, so negative numbers fail too.
    auto prefix = static_cast<uint32_t>(std::strtol(slash + 1, nullptr, 10));
    auto precedence = static_cast<uint32_t>(std::strtol(comma + 1, nullptr, 10));
    if (prefix > 128 || precedence > 1000)
        return NIEINVAL;
    rule.prefixLen = static_cast<int>(prefix);
    rule.precedence = static_cast<int>(precedence);
    // Longest prefix first; equal lengths keep the order they were written in.
    int at = 0;
    // With lengths 64 and 32 present, a new 48 stops at index 1 and pushes the 32 to index 2; a
    // new 32 goes behind the old one.
    while (at < *count && rules[at].prefixLen >= rule.prefixLen)
        ++at;
    // Moving from the end down keeps each rule from being overwritten before it has been copied.
    for (int i = *count; i > at; --i)
        rules[i] = rules[i - 1];
    rules[at] = rule;
    ++*count;
    return QOR_O_K;
}

} // namespace

// Splits the policy text at semicolons and fills rules from scratch. A rule that AddPolicyRule
// rejects is left out and the rest are still read, so QOR_O_K does not mean that every rule was
// accepted.
int NiIReadAddrPolicy(const char *text, PREFPOL *rules, int *count, CTRC_HDL trc) {
    const char *name = "NiHL6InitPolicy";
    *count = 0;
    for (int i = 0; i < NI_MAX_POLICY_RULES; ++i)
        rules[i] = PREFPOL{};
    size_t len = std::strlen(text);
    // The limit includes the terminator, so the copy below fits. A text that is too long leaves an
    // empty rule set.
    if (len >= NI_MAX_POLICY_LEN) {
        NI_WARN(trc, "%s: NI_ADDR_POLICY '%s' to large (%d>=%d)\n", name, text, static_cast<int>(len),
                static_cast<int>(NI_MAX_POLICY_LEN));
        return NIEINVAL;
    }
    char copy[NI_MAX_POLICY_LEN];
    std::memcpy(copy, text, len + 1);
    char *save = nullptr;
    // strtok_r writes into its input, hence the copy, and skips empty pieces, so a doubled or
    // trailing semicolon does no harm.
    for (char *piece = strtok_r(copy, ";", &save); piece != nullptr;) {
        AddPolicyRule(piece, rules, count, trc);
        piece = strtok_r(nullptr, ";", &save);
        // The table is full and text remains. The rules read so far stay in the array and in
        // count, although the call returns NIEINVAL.
        if (piece != nullptr && *count >= NI_MAX_POLICY_RULES) {
            NI_WARN(trc, "%s: NI_ADDR_POLICY table overflow (%d>=%d)\n", name, *count, NI_MAX_POLICY_RULES);
            return NIEINVAL;
        }
    }
    return QOR_O_K;
}

// Returns the precedence of the chosen address, or -1 when no rule matched; then chosen is not
// written, so the caller's default survives. With no rules the rules pointer is not used and may
// be null.
int NiIChoosePolicyAddr(const NI_NODEADDR *list, unsigned count, int protocol, const PREFPOL *rules, int ruleCount,
                        NI_NODEADDR *chosen) {
    int best = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (!Wanted(list[i], protocol))
            continue;
        // The first rule that matches and beats the best so far.
        for (int r = 0; r < ruleCount; ++r) {
            // The comparison is strict, so among equal precedences the address earlier in the list
            // wins: 10, 40, 40 picks the second. A precedence of 0 still beats the initial -1.
            if (NiAddrMatch(&list[i], &rules[r].addr, &rules[r].mask) == 1 && rules[r].precedence > best) {
                *chosen = list[i];
                best = rules[r].precedence;
                break;
            }
        }
    }
    return best;
}

NIHIMPL_LINEAR6::NIHIMPL_LINEAR6() : NiILinearBuf("NI host section I6") {}

// The table and the policy array are owned by this object and are released here.
NIHIMPL_LINEAR6::~NIHIMPL_LINEAR6() { deallocate(); }

// Sets up the table and the policy array together and refuses to run again until deallocate has
// removed both. The timeouts are stored even for 0 entries, where no table is made and lookups go
// to the system.
int NIHIMPL_LINEAR6::init(unsigned int entries, unsigned int validTimeout, unsigned int unknownNameTimeout,
                          unsigned int unknownAddrTimeout) {
    const char *name = "NiHL6Init";
    ThrMtxLock(&mMutex);
    if (mTable != nullptr || mPolicy != nullptr) {
        ThrMtxUnlock(&mMutex);
        return NiICacheAlreadyStarted(name);
    }
    mMark = 0;
    mRuleCount = 0;
    mValidTimeout = validTimeout;
    mUnknownNameTimeout = unknownNameTimeout;
    mUnknownAddrTimeout = unknownAddrTimeout;
    if (entries == 0) {
        mIndexSize = 0;
        ThrMtxUnlock(&mMutex);
        NI_TRC(tf, 2, "%s: disable host buf\n", name);
        return QOR_O_K;
    }
    mTable = new (std::nothrow) HOSTBUF[entries];
    mPolicy = new (std::nothrow) PREFPOL[NI_MAX_POLICY_RULES];
    // Either both arrays exist or neither does. delete[] on a null pointer does nothing, so the
    // one that failed needs no test of its own.
    if (mTable == nullptr || mPolicy == nullptr) {
        delete[] mTable;
        delete[] mPolicy;
        mTable = nullptr;
        mPolicy = nullptr;
        mIndexSize = 0;
        ThrMtxUnlock(&mMutex);
        return NiICacheAllocFailed(name, entries, sizeof(HOSTBUF));
    }
    mIndexSize = entries;
    ThrMtxUnlock(&mMutex);
    NI_TRC(tf, 2, "%s: alloc host buf (%d entries)\n", name, static_cast<int>(entries));
    // Called after the unlock because initPolicy takes the mutex itself. Its result is not used: a
    // bad policy does not stop the buffer from starting.
    initPolicy();
    return QOR_O_K;
}

// Without the environment variable the rule count stays 0 and addresses are taken in the order the
// system gives them.
int NIHIMPL_LINEAR6::initPolicy() {
    const char *value = std::getenv("NI_ADDR_POLICY");
    if (value == nullptr)
        return QOR_O_K;
    ThrMtxLock(&mMutex);
    // The mutex was free since init released it, so the array is tested again before it is
    // written.
    int rc = mPolicy != nullptr ? NiIReadAddrPolicy(value, mPolicy, &mRuleCount, tf) : QOR_O_K;
    ThrMtxUnlock(&mMutex);
    return rc;
}

// The pointers and the counters change under one lock, so no other holder of the mutex sees a size
// or a rule count without its array. A second call is harmless.
int NIHIMPL_LINEAR6::deallocate() {
    ThrMtxLock(&mMutex);
    mIndexSize = 0;
    delete[] mTable;
    delete[] mPolicy;
    mTable = nullptr;
    mPolicy = nullptr;
    mMark = mCursor = 0;
    mRuleCount = 0;
    ThrMtxUnlock(&mMutex);
    return QOR_O_K;
}

// The current timeouts are handed back to init, which also reads NI_ADDR_POLICY again when the new
// size is not 0.
int NIHIMPL_LINEAR6::setIndexSize(unsigned int entries) {
    return rebuildTable(
        "NiHL6SetIndexSize", [this] { return deallocate(); },
        [&] { return init(entries, mValidTimeout, mUnknownNameTimeout, mUnknownAddrTimeout); });
}

// Clears every slot, including those above mMark. Without a table mIndexSize is 0 and the loop
// does not run. The policy rules are kept.
int NIHIMPL_LINEAR6::flush() {
    ThrMtxLock(&mMutex);
    for (unsigned i = 0; i < mIndexSize; ++i)
        mTable[i] = HOSTBUF{};
    mMark = 0;
    mLastFlushTime = std::time(nullptr);
    ThrMtxUnlock(&mMutex);
    NI_TRC(tf, 2, "%s: cache flushed\n", "NiHL6Flush");
    return QOR_O_K;
}

// The valid bits are tested first, so an entry valid in one direction uses the long-term limit
// even if an unknown bit were set too. With a timeout of 30 and now at 500, a stamp of 470 is kept
// and 469 has expired.
bool NIHIMPL_LINEAR6::expired(const HOSTBUF &e, time_t now) const {
    unsigned timeout = (e.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) != 0 ? mValidTimeout
                       : (e.state & STAT_UNKNOWN_ADDR) != 0                 ? mUnknownAddrTimeout
                                                                            : mUnknownNameTimeout;
    return e.timestamp < now - static_cast<time_t>(timeout);
}

// mMark is the index of the last used slot, not a count, hence the + 1 going in and the - 1 coming
// out: three survivors give a mark of 2. An empty table and one with a single entry both have mark
// 0. No lock is taken here; cacheAdd calls it with the mutex held.
void NIHIMPL_LINEAR6::cacheCleanup() {
    time_t now = std::time(nullptr);
    unsigned live =
        NiICompactTable(mTable, std::min(mMark + 1, mIndexSize), [&](const HOSTBUF &e) { return expired(e, now); });
    mMark = live > 0 ? live - 1 : 0;
}

// Picks one address from the system's answer: first by policy, then, for an open protocol, the
// first in the list, otherwise the first of the requested family. If nothing fits, addr is left as
// NI_ADDR_ANY_I6_INIT and NIEHOST_UNKNOWN is returned. The table is not touched.
int NIHIMPL_LINEAR6::osLookupNameToAddr(const char *name, NI_NODEADDR *addr, int protocol, CTRC_HDL trc) {
    const char *func = "NiHL6OSLookupNameToAddr";
    NI_NODEADDR list[kOsAddrs];
    unsigned count = kOsAddrs;
    char canon[NI_MAX_HOSTNAME_LEN] = "";
    unsigned start = mTraceLimit != 0 ? iClock() : 0;
    int rc = NiPGetHostByName(name, 0, 0, list, &count, canon, sizeof canon, trc);
    traceSlowLookup(func, true, name, rc != QOR_O_K && rc != NIETOO_SMALL, start, trc);
    *addr = NI_ADDR_ANY_I6_INIT;
    // A cut list is still an answer. The count goes back to the array size so that the loops below
    // stay inside the list.
    if (rc == NIETOO_SMALL) {
        NI_TRC(trc, 2, "%s: more than %d addresses found (%d)\n", func, kOsAddrs, count);
        count = kOsAddrs;
        rc = QOR_O_K;
    }
    if (rc != QOR_O_K || count == 0) {
        NI_TRC(trc, 2, "%s: hostname '%s' not found by operating system\n", func, name);
        return NIEHOST_UNKNOWN;
    }
    *addr = list[0];
    // The mutex protects the policy array, which deallocate may release from another thread.
    // hadRules is saved because mRuleCount must not be read after the unlock.
    ThrMtxLock(&mMutex);
    bool hadRules = mRuleCount > 0;
    if (hadRules)
        NI_TRC(trc, 2, "%s: applying 'preference policy'\n", func);
    int best = NiIChoosePolicyAddr(list, count, protocol, mPolicy, mRuleCount, addr);
    ThrMtxUnlock(&mMutex);
    if (best >= 0)
        return QOR_O_K;
    if (hadRules)
        NI_WARN(trc, "%s: 'policy table' does not match\n", func);
    // With no family asked for, the first address set above stands when no rule matched.
    if (protocol == NI_PROTO_FAM_UNSPEC)
        return QOR_O_K;
    *addr = NI_ADDR_ANY_I6_INIT;
    // The default is reset before this search, so that an address of the wrong family is not
    // handed out when the list holds none of the right one.
    for (unsigned i = 0; i < count; ++i) {
        if (Wanted(list[i], protocol)) {
            *addr = list[i];
            NI_TRC(trc, 2, "%s: switch address to %u in list because of protocol\n", func, i);
            return QOR_O_K;
        }
    }
    NI_TRC(trc, 2, "%s: hostname '%s' (for protocol '%s') not found by operating system\n", func, name,
           protocol == NI_PROTO_FAM_IPv4 ? "IPv4" : "IPv6");
    return NIEHOST_UNKNOWN;
}

// Checks the request, tries the table, then the system, and stores what the system said, good or
// bad. The table is used only when no single family is asked for.
int NIHIMPL_LINEAR6::getNodeAddr(const char *name, NI_NODEADDR *addr, unsigned int mode, int protocol, CTRC_HDL trc) {
    const char *func = "NiHL6GetNodeAddr";
    bool cacheable = false;
    int checked = checkLookupName(func, name, mode, trc, &cacheable);
    if (checked != QOR_O_K)
        return checked;
    // Asking for both families is the same as asking for none in particular, and in that form the
    // table can be used.
    if (protocol == (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6))
        protocol = NI_PROTO_FAM_UNSPEC;
    if (protocol != NI_PROTO_FAM_UNSPEC) {
        if (mode != NI_LOOKUP_NOBUF)
            NI_TRC(trc, 2, "%s: protocol %s selected, setting lookup mode to NOBUF\n", func,
                   protocol == NI_PROTO_FAM_IPv4 ? "IPv4" : "IPv6");
        // An entry keeps just one address, chosen without regard to family, so it cannot answer
        // for a given family. The system is therefore asked even under NI_LOOKUP_BUF_ONLY, and the
        // answer is not stored.
        return osLookupNameToAddr(name, addr, protocol, trc);
    }
    bool store = false;
    if (cacheable) {
        int rc = cacheLookupNameToAddr(name, addr, &store, trc);
        // Anything but kMiss is final, including NIEHOST_UNKNOWN from a negative entry.
        if (rc != kMiss)
            return rc;
    }
    if (mode == NI_LOOKUP_BUF_ONLY)
        return NiIRecordUnknown(NIEHOST_UNKNOWN, name, __FILE__, __LINE__, "%s: hostname not cached", func);
    int rc = osLookupNameToAddr(name, addr, NI_PROTO_FAM_UNSPEC, trc);
    if (rc != QOR_O_K) {
        // Failures are stored too, so that repeated lookups of a missing host do not reach the
        // system until mUnknownNameTimeout has passed.
        if (store)
            cacheAddName(name, &NI_ADDR_ANY_I6_INIT, STAT_UNKNOWN_NAME, trc);
        return rc;
    }
    NI_TRC(trc, 2, "%s: hostname '%s' resolved to address '%s' from operating system\n", func, name,
           AddrText(addr).c_str());
    // Only STAT_VALID_NAME is set: the name asked for may be an alias, and without STAT_VALID_ADDR
    // this entry does not answer getHostName.
    if (store)
        cacheAddName(name, addr, STAT_VALID_NAME, trc);
    return QOR_O_K;
}

// usable tells the caller whether a later answer is worth storing, and is set before the search,
// so it can be true together with kMiss. The address is written only on a hit.
int NIHIMPL_LINEAR6::cacheLookupNameToAddr(const char *name, NI_NODEADDR *addr, bool *usable, CTRC_HDL trc) {
    const char *func = "NiHL6CacheLookupNameToAddr";
    char cmp[NI_MAX_HOSTNAME_LEN];
    uint16_t cmpLen;
    ThrMtxLock(&mMutex);
    *usable = mTable != nullptr && mValidTimeout != 0;
    if (!*usable) {
        ThrMtxUnlock(&mMutex);
        return kMiss;
    }
    if (!CmpForm(name, cmp, &cmpLen)) {
        ThrMtxUnlock(&mMutex);
        NI_TRC(trc, 2, "%s: illeagal character in hostname [%s]\n", func, name);
        return kMiss;
    }
    time_t now = std::time(nullptr);
    HOSTBUF *hit = nullptr;
    for (unsigned i = 0; mTable != nullptr && i <= mMark && i < mIndexSize && hit == nullptr; ++i) {
        HOSTBUF &e = mTable[i];
        // Expired entries are freed in passing. This can leave holes below mMark, which the search
        // steps over, since a free slot has no name bit.
        if (e.state != STAT_SLOT_FREE && expired(e, now))
            e = HOSTBUF{};
        if ((e.state & (STAT_UNKNOWN_NAME | STAT_VALID_NAME)) != 0 && SameName(e, cmp, cmpLen))
            hit = &e;
    }
    if (hit == nullptr) {
        ThrMtxUnlock(&mMutex);
        NI_TRC(trc, 2, "%s: hostname '%s' not found in cache\n", func, name);
        return kMiss;
    }
    NI_TRC(trc, 2, "%s: found hostname '%s' in cache (%s, %s)\n", func, name,
           hit->state == STAT_UNKNOWN_NAME ? "no-addr"
           : NiIIsIPv4Mapped(&hit->addr)   ? "IPv4"
                                           : "IPv6",
           NiIHostStateText(hit->state));
    if (hit->state == STAT_UNKNOWN_NAME) {
        ThrMtxUnlock(&mMutex);
        return NiIRecordUnknown(NIEHOST_UNKNOWN, name, __FILE__, __LINE__, "%s: hostname cached as unknown", func);
    }
    *addr = hit->addr;
    ThrMtxUnlock(&mMutex);
    return QOR_O_K;
}

// Mirrors getNodeAddr for addresses. cacheLookupAddrToName gives three outcomes: a name, a stored
// failure, or kMiss, which leads on to the system.
int NIHIMPL_LINEAR6::getHostName(const NI_NODEADDR *addr, char *buf, unsigned int bufLen, unsigned char fq,
                                 unsigned int mode, CTRC_HDL trc) {
    const char *func = "NiHL6GetHostName";
    std::string text = AddrText(addr);
    char name[NI_MAX_HOSTNAME_LEN] = "";
    bool cached = false;
    if (mode != NI_LOOKUP_NOBUF) {
        int rc = cacheLookupAddrToName(addr, name, sizeof name, fq, &cached, trc);
        if (rc == QOR_O_K)
            return NiICopyName(func, name, buf, bufLen);
        if (rc == NIEHOST_UNKNOWN)
            return NiIRecordUnknown(NIEHOST_UNKNOWN, text.c_str(), __FILE__, __LINE__, "%s: address cached as unknown",
                                    func);
    }
    if (mode == NI_LOOKUP_BUF_ONLY)
        return NIEHOST_UNKNOWN;
    name[0] = '\0';
    unsigned start = mTraceLimit != 0 ? iClock() : 0;
    int rc = NiPGetHostByAddr(addr, 0, name, sizeof name, trc);
    traceSlowLookup(func, false, text.c_str(), rc != QOR_O_K, start, trc);
    if (rc != QOR_O_K) {
        if (rc != NIEHOST_UNKNOWN)
            NI_ERR(trc, "%s: NiPGetHostByAddr failed (rc=%d)\n", func, rc);
        NI_TRC(trc, 2, "%s: address %s not found by operating system\n", func, text.c_str());
    } else {
        NI_TRC(trc, 2, "%s: got address %s from operating system\n", func, text.c_str());
    }
    // Here cached is the lookup's usable flag, so nothing is stored when the table was bypassed or
    // switched off. Any failure of the system call becomes a negative entry.
    if (cached)
        cacheAddAddress(addr, name, rc == QOR_O_K ? STAT_VALID_ADDR : STAT_UNKNOWN_ADDR, trc);
    if (rc != QOR_O_K)
        return NIEHOST_UNKNOWN;
    return NiICopyName(func, name, buf, bufLen);
}

// Finds a name for an address whose entry has an address bit; entries from name lookups lack it
// and are passed over. The name is copied into the caller's buffer while the mutex is held.
int NIHIMPL_LINEAR6::cacheLookupAddrToName(const NI_NODEADDR *addr, char *buf, unsigned bufLen, unsigned char fq,
                                           bool *usable, CTRC_HDL trc) {
    const char *func = "NiHL6CacheLookupAddrToName";
    ThrMtxLock(&mMutex);
    *usable = mTable != nullptr && mValidTimeout != 0;
    if (!*usable) {
        ThrMtxUnlock(&mMutex);
        return kMiss;
    }
    time_t now = std::time(nullptr);
    for (unsigned i = 0; mTable != nullptr && i <= mMark && i < mIndexSize; ++i) {
        HOSTBUF &e = mTable[i];
        if (e.state != STAT_SLOT_FREE && expired(e, now))
            e = HOSTBUF{};
        if ((e.state & (STAT_UNKNOWN_ADDR | STAT_VALID_ADDR)) == 0 || std::memcmp(&e.addr, addr, sizeof *addr) != 0)
            continue;
        NI_TRC(trc, 2, "%s: found address %s in cache (%s)\n", func, AddrText(addr).c_str(), NiIHostStateText(e.state));
        // A negative entry ends the search at once, whatever fq says, because it has no name to
        // test for a dot.
        if ((e.state & STAT_UNKNOWN_ADDR) != 0) {
            ThrMtxUnlock(&mMutex);
            return NIEHOST_UNKNOWN;
        }
        // When fq is 1, "db" is passed over and "db.example.com" accepted. The search goes on,
        // since one address can have several entries. If only short names exist, the result is
        // kMiss and the system's answer is added as a further entry.
        if (fq != 1 || std::strchr(e.hostName, '.') != nullptr) {
            std::snprintf(buf, bufLen, "%s", e.hostName);
            ThrMtxUnlock(&mMutex);
            return QOR_O_K;
        }
        NI_TRC(trc, 2, "%s: FQDN requested, skip short hostname %s from cache for '%s'\n", func, e.hostName,
               AddrText(addr).c_str());
    }
    ThrMtxUnlock(&mMutex);
    NI_TRC(trc, 2, "%s: address %s not found in cache\n", func, AddrText(addr).c_str());
    return kMiss;
}

// The state should be one of the two name states; another one is reported in the log, but the
// entry is added all the same.
int NIHIMPL_LINEAR6::cacheAddName(const char *name, const NI_NODEADDR *addr, unsigned char state, CTRC_HDL trc) {
    const char *func = "NiHL6CacheAddName";
    if (state != STAT_VALID_NAME && state != STAT_UNKNOWN_NAME)
        NI_ERR(trc, "%s: invalid type(%s, %d)\n", func, name, state);
    return cacheAdd(func, name, addr, state);
}

int NIHIMPL_LINEAR6::cacheAddAddress(const NI_NODEADDR *addr, const char *name, unsigned char state, CTRC_HDL trc) {
    const char *func = "NiHL6AddAddress";
    if (state != STAT_VALID_ADDR && state != STAT_UNKNOWN_ADDR)
        NI_ERR(trc, "%s: invalid type(%d)\n", func, state);
    return cacheAdd(func, name, addr, state);
}

// Always fills a free or evicted slot and does not look for an entry with the same name. Two
// threads that miss at the same moment can therefore both add one. A name that CmpForm refuses is
// left out, which still counts as success.
int NIHIMPL_LINEAR6::cacheAdd(const char *func, const char *name, const NI_NODEADDR *addr, unsigned char state) {
    char cmp[NI_MAX_HOSTNAME_LEN];
    uint16_t cmpLen;
    if (!CmpForm(name, cmp, &cmpLen)) {
        NI_TRC(tf, 2, "%s: illeagal character in hostname [%s]\n", func, name);
        return QOR_O_K;
    }
    ThrMtxLock(&mMutex);
    // The table may have gone since the caller looked.
    if (mTable == nullptr || mIndexSize == 0) {
        ThrMtxUnlock(&mMutex);
        return QOR_O_K;
    }
    // Removing expired entries first frees room, so that a live entry is evicted only when the
    // whole table is in use.
    cacheCleanup();
    unsigned slot = 0;
    while (slot < mIndexSize && mTable[slot].state != STAT_SLOT_FREE)
        ++slot;
    if (slot == mIndexSize) {
        slot = 0;
        // Picks the smallest timestamp, and the lowest slot among equals: stamps 50, 20, 20, 90
        // give slot 1.
        for (unsigned i = 1; i < mIndexSize; ++i)
            if (mTable[i].timestamp < mTable[slot].timestamp)
                slot = i;
    }
    HOSTBUF &e = mTable[slot];
    // Every field is written, since an evicted slot still holds its former content.
    e.state = state;
    e.addr = *addr;
    std::snprintf(e.hostName, sizeof e.hostName, "%s", name);
    std::memcpy(e.cmpName, cmp, sizeof cmp);
    e.cmpLen = cmpLen;
    e.timestamp = std::time(nullptr);
    // Searches end at mMark, so an entry stored above it would not be found without this.
    if (slot > mMark)
        mMark = slot;
    ThrMtxUnlock(&mMutex);
    return QOR_O_K;
}

// Frees all entries with this name, not just the first, because one name can be stored more than
// once. The holes stay until the next cacheCleanup, and mMark is not lowered.
int NIHIMPL_LINEAR6::setHostInvalid(const char *name, CTRC_HDL trc) {
    const char *func = "NiHL6SetHostInvalid";
    if (!nameFits(func, name, trc))
        return NIEHOST_UNKNOWN;
    char cmp[NI_MAX_HOSTNAME_LEN];
    uint16_t cmpLen;
    if (!CmpForm(name, cmp, &cmpLen)) {
        NI_TRC(trc, 2, "%s: illeagal character in hostname [%s]\n", func, name);
        return NIEHOST_UNKNOWN;
    }
    int freed = 0;
    ThrMtxLock(&mMutex);
    for (unsigned i = 0; mTable != nullptr && i <= mMark && i < mIndexSize; ++i) {
        if (mTable[i].state != STAT_SLOT_FREE && SameName(mTable[i], cmp, cmpLen)) {
            NI_TRC(trc, 2, "%s: remove hostname '%s' (index=%d) from cache\n", func, name, static_cast<int>(i));
            mTable[i] = HOSTBUF{};
            ++freed;
        }
    }
    ThrMtxUnlock(&mMutex);
    if (freed == 0)
        return NiIRecordUnknown(NIEHOST_UNKNOWN, name, __FILE__, __LINE__, "%s: hostname not cached", func);
    return QOR_O_K;
}

// Writes an entry given by the caller into the first slot that is free or matches by name or
// address. Only the parts that were passed are replaced. Unlike cacheAdd, it refuses a name with
// bytes of 0x80 or above with NIEINVAL.
int NIHIMPL_LINEAR6::setHostEntry(const char *name, const char *addrText, unsigned int state, unsigned int timestamp) {
    const char *func = "NiHL6SetHostEntry";
    NI_NODEADDR addr{};
    if (checkHostEntry(func, name, addrText, state, &addr) != QOR_O_K)
        return NIEINVAL;
    char cmp[NI_MAX_HOSTNAME_LEN] = "";
    uint16_t cmpLen = 0;
    if (name != nullptr && !CmpForm(name, cmp, &cmpLen)) {
        NI_WARN(tf, "%s: illeagal character in hostname [%s]\n", func, name);
        return NIEINVAL;
    }
    ThrMtxLock(&mMutex);
    HOSTBUF *target = nullptr;
    // The loop runs over the whole table and not just to mMark, because the free slot it needs may
    // lie above the mark, which is then raised.
    for (unsigned i = 0; mTable != nullptr && i < mIndexSize && target == nullptr; ++i) {
        HOSTBUF &e = mTable[i];
        if (e.state == STAT_SLOT_FREE) {
            target = &e;
            if (i > mMark)
                mMark = i;
        } else if (name != nullptr && SameName(e, cmp, cmpLen)) {
            NI_TRC(tf, 2, "%s: updating hostname '%s' in cache\n", func, name);
            target = &e;
        } else if (addrText != nullptr && std::memcmp(&e.addr, &addr, sizeof addr) == 0) {
            NI_TRC(tf, 2, "%s: updating address '%s' in cache\n", func, addrText);
            target = &e;
        }
    }
    // No slot was found if the table is missing or is full without a match. Nothing is evicted in
    // that case, and the result is still QOR_O_K.
    if (target != nullptr) {
        time_t now = std::time(nullptr);
        target->timestamp = timestamp != 0 ? static_cast<time_t>(timestamp) : now;
        if (addrText != nullptr)
            target->addr = addr;
        if (name != nullptr) {
            std::snprintf(target->hostName, sizeof target->hostName, "%s", name);
            std::memcpy(target->cmpName, cmp, sizeof cmp);
            target->cmpLen = cmpLen;
        }
        if (state != STAT_SLOT_FREE) {
            target->state = static_cast<unsigned char>(state);
            // A negative entry must not match by the part that is unknown. The comparison form and
            // its length are cleared along with the name, since SameName looks only at those.
            if ((state & STAT_UNKNOWN_ADDR) != 0) {
                target->hostName[0] = target->cmpName[0] = '\0';
                target->cmpLen = 0;
            }
            if ((state & STAT_UNKNOWN_NAME) != 0)
                target->addr = NI_ADDR_ANY_I6_INIT;
        }
        traceHostEntry(func, target->timestamp, now, name, addrText, state);
    }
    ThrMtxUnlock(&mMutex);
    return QOR_O_K;
}

// Returns one entry per call and moves on through mCursor. The line is emptied first, so the
// caller gets an empty text at the end of the table or for a wrong mode.
int NIHIMPL_LINEAR6::dumpBufLine(char *line, unsigned int lineLen, unsigned char *done, unsigned int mode) {
    const char *func = "NiHL6DumpBufLine";
    if (lineLen > 0)
        line[0] = '\0';
    // The dump ends at the first free slot, so holes left by expiry or setHostInvalid are closed
    // before it starts. Doing this only at position 0 keeps the slots in place for the calls that
    // follow.
    if (mTable != nullptr && mIndexSize != 0 && mCursor == 0)
        cacheCleanup();
    if (mTable == nullptr || mCursor >= mIndexSize || mTable[mCursor].state == STAT_SLOT_FREE) {
        if (done != nullptr)
            *done = 1;
        return QOR_O_K;
    }
    if (mode < 1 || mode > 3)
        return NIEINVAL;
    const HOSTBUF &e = mTable[mCursor];
    std::string text = AddrText(&e.addr);
    bool mapped = NiIIsIPv4Mapped(&e.addr);
    // Each entry fills one of the two address columns and puts EMPTY_STR in the other; for an
    // unknown name both show UNKNOWN_STR, as its stored address means nothing.
    const char *v4 = e.state == STAT_UNKNOWN_NAME ? UNKNOWN_STR : mapped ? text.c_str() : EMPTY_STR;
    const char *v6 = e.state == STAT_UNKNOWN_NAME ? UNKNOWN_STR : mapped ? EMPTY_STR : text.c_str();
    const char *name = e.state == STAT_UNKNOWN_ADDR ? UNKNOWN_STR : e.hostName;
    const char *status = (e.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) != 0 ? "VALID" : "UNKNOWN";
    // The address bit is tested before the name bit, so an entry with both prints 'R', where the
    // IPv4 buffer prints 'A'.
    char type = e.state == STAT_UNKNOWN_ADDR       ? ' '
                : (e.state & STAT_VALID_ADDR) != 0 ? 'R'
                : (e.state & STAT_VALID_NAME) != 0 ? 'A'
                                                   : ' ';
    int cursor = static_cast<int>(mCursor);
    char out[1200];
    if (mode == 2) {
        // This form has a single address column, 39 wide: eight groups of four hex digits and
        // seven colons.
        std::snprintf(out, sizeof out, "%-4d%-7.7s %c %-39.39s %s%c", cursor, status, type,
                      e.state == STAT_UNKNOWN_NAME || mapped ? v4 : v6, name, END_OF_LINE_CHAR);
    } else if (mode == 3) {
        char addrFlag = (e.state & STAT_VALID_ADDR) != 0 ? 'R' : (e.state & STAT_UNKNOWN_ADDR) != 0 ? 'I' : '-';
        char hostFlag = (e.state & STAT_VALID_NAME) != 0 ? 'A' : (e.state & STAT_UNKNOWN_NAME) != 0 ? 'I' : '-';
        std::snprintf(out, sizeof out, "%-4d%-7.7s A[%c] H[%c]  %02x %-15.15s %-40.40s %s [%s]\n", cursor, status,
                      addrFlag, hostFlag, e.state, v4, v6, name, text.c_str());
    } else {
        std::snprintf(out, sizeof out, "%d%c%s%c%c%c%s%c%s%c%s%c", cursor, SEPERATOR_CHAR, status, SEPERATOR_CHAR, type,
                      SEPERATOR_CHAR, v4, SEPERATOR_CHAR, v6, SEPERATOR_CHAR, name, END_OF_LINE_CHAR);
    }
    // The cursor is passed by address, so its value for the printed line was taken beforehand.
    return putDumpLine(func, line, lineLen, out, &mCursor, done);
}
