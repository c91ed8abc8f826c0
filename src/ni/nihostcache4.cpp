// nihostcache4.cpp - the host buffer used while only IPv4 is in use: new
// entries are written round-robin at a write index, a full table is
// emptied at once, names compare exactly, and an entry found too old is
// asked again and rewritten in place.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ni/nixxi.h"

namespace {

// The list given to the system call has room for this many addresses; a longer answer is cut to
// this size and still counts as a success.
constexpr unsigned kOsAddrs = 48;

// The text is formatted in a local array and returned as a string of its own, so it can still be
// used after the mutex is released.
std::string AddrText(const NI_NODEADDR *addr) {
    char text[NI_NODEADDR_STR_LEN];
    return NiAddrToStr2(addr, text, sizeof text, 1);
}

std::string AddrText(uint32_t ipv4) {
    NI_NODEADDR addr = NiTransIPv4ToNode(ipv4);
    return AddrText(&addr);
}

// Comparing the lengths first rejects a name that merely begins like the stored one ("db" against
// "db1") and keeps memcmp within both names. Letter case counts.
bool SameName(const NIHIMPL_LINEAR::HOSTBUF &e, const char *name, size_t len) {
    return e.nameLen == len && std::memcmp(e.hostName, name, len) == 0;
}

// snprintf returns the length the whole name would need, even when it had to cut it. The cap at
// the array size minus one makes nameLen the length really stored, which SameName relies on. An
// empty name gives nameLen 0.
void SetName(NIHIMPL_LINEAR::HOSTBUF *e, const char *name) {
    int len = std::snprintf(e->hostName, sizeof e->hostName, "%s", name);
    e->nameLen = static_cast<uint16_t>(std::min<size_t>(static_cast<size_t>(len), sizeof e->hostName - 1));
}

} // namespace

NIHIMPL_LINEAR::NIHIMPL_LINEAR()
    : NiIRoundRobinBuf("NI host section", {"NiHLInit", "host buf", "NiHLFlush", "cache", "hostbuf"}) {}

// A validTimeout of 0 turns the buffer off without removing the table: both lookups test it and
// then neither read nor write entries.
int NIHIMPL_LINEAR::init(unsigned int entries, unsigned int validTimeout, unsigned int unknownNameTimeout,
                         unsigned int unknownAddrTimeout) {
    return start(entries, [&] {
        mValidTimeout = validTimeout;
        mUnknownNameTimeout = unknownNameTimeout;
        mUnknownAddrTimeout = unknownAddrTimeout;
    });
}

// The timeouts in force are passed on to init, so a new size leaves the permitted ages as they
// were.
int NIHIMPL_LINEAR::setIndexSize(unsigned int entries) {
    return rebuildTable(
        "NiHLSetIndexSize", [this] { return deallocate(); },
        [&] { return init(entries, mValidTimeout, mUnknownNameTimeout, mUnknownAddrTimeout); });
}

// One valid bit is enough to select mValidTimeout; only negative entries use the other two limits.
// An entry is still good when its age equals the limit: stamped 1000 with a timeout of 60, it is
// fresh at 1060 and too old at 1061.
bool NIHIMPL_LINEAR::tooOld(const HOSTBUF &e, time_t now) const {
    unsigned timeout = (e.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) != 0 ? mValidTimeout
                       : e.state == STAT_UNKNOWN_ADDR                       ? mUnknownAddrTimeout
                                                                            : mUnknownNameTimeout;
    return e.timestamp + static_cast<time_t>(timeout) < now;
}

// Searches the table, asks the system on a miss or for an aged entry, and stores the answer. The
// mutex is held for the search and again for the store, but not during the system call, so that a
// slow name service does not hold up other threads. The protocol argument has no name because it
// is ignored here.
int NIHIMPL_LINEAR::getNodeAddr(const char *name, NI_NODEADDR *addr, unsigned int mode, int, CTRC_HDL trc) {
    const char *func = "NiHLGetNodeAddr";
    bool cached = false;
    int rc = checkLookupName(func, name, mode, trc, &cached);
    if (rc != QOR_O_K)
        return rc;
    size_t len = std::strlen(name);
    Target target{-1, 0};
    if (cached) {
        ThrMtxLock(&mMutex);
        time_t now = std::time(nullptr);
        // From here on, cached also decides whether the system's answer is stored at the end.
        cached = mTable != nullptr && mValidTimeout != 0;
        // The entries lie without a gap below mWriteIndex, so the search can stop there.
        for (unsigned i = 0; cached && i < mWriteIndex; ++i) {
            const HOSTBUF &e = mTable[i];
            // A name bit is required, because an entry stored for an address that could not be
            // resolved says nothing about a name.
            if ((e.state & (STAT_UNKNOWN_NAME | STAT_VALID_NAME)) == 0 || !SameName(e, name, len))
                continue;
            NI_TRC(trc, 2, "%s: found hostname '%s' in cache (%s)\n", func, name, NiIHostStateText(e.state));
            bool old = tooOld(e, now);
            // A fresh negative entry answers the call without asking the system. One that is too
            // old falls through and is asked again.
            if (!old && e.state == STAT_UNKNOWN_NAME) {
                ThrMtxUnlock(&mMutex);
                return NiIRecordUnknown(NIEHOST_UNKNOWN, name, __FILE__, __LINE__, "%s: hostname cached as unknown",
                                        func);
            }
            // An aged entry has its address copied out as well; the search then goes on to the
            // system, whose successful answer overwrites it.
            if (e.state != STAT_UNKNOWN_NAME)
                *addr = NiTransIPv4ToNode(e.addr);
            if (!old) {
                ThrMtxUnlock(&mMutex);
                return QOR_O_K;
            }
            NI_TRC(trc, 2, "%s: retrying to get address for '%s'\n", func, name);
            // The slot is remembered so that the new answer can replace this entry and not add a
            // second one for the same name.
            target = targetAt(i);
            break;
        }
        ThrMtxUnlock(&mMutex);
        // The caller wants no system call, so an aged entry counts as a miss here too.
        if (mode == NI_LOOKUP_BUF_ONLY)
            return NiIRecordUnknown(NIEHOST_UNKNOWN, name, __FILE__, __LINE__, "%s: hostname not cached", func);
    }

    NI_NODEADDR list[kOsAddrs];
    unsigned count = kOsAddrs;
    char canon[NI_MAX_HOSTNAME_LEN] = "";
    // The clock is read only when slow lookups are to be traced; with a limit of 0 the start value
    // is not needed.
    unsigned start = mTraceLimit != 0 ? iClock() : 0;
    rc = NiPGetHostByName(name, 1, 0, list, &count, canon, sizeof canon, trc);
    traceSlowLookup(func, true, name, rc != QOR_O_K && rc != NIETOO_SMALL, start, trc);
    // Too many addresses is still a usable answer. The count is set back to the array size, since
    // the call may have reported more than the list holds.
    if (rc == NIETOO_SMALL) {
        NI_TRC(trc, 2, "%s: more than %d interfaces found (%d)\n", func, kOsAddrs, count);
        rc = QOR_O_K;
        count = kOsAddrs;
    }
    // Success with an empty list is handled like a failure. Every failure leaves this block as
    // NIEHOST_UNKNOWN and is stored below as a negative entry.
    if (rc == QOR_O_K && count > 0) {
        *addr = list[0];
        NI_TRC(trc, 2, "%s: got hostname '%s' from operating system\n", func, name);
    } else {
        if (rc != NIEHOST_UNKNOWN)
            NI_ERR(trc, "%s: NiPGetHostByName failed (rc=%d)\n", func, rc);
        NI_TRC(trc, 2, "%s: hostname '%s' not found by operating system\n", func, name);
        rc = NIEHOST_UNKNOWN;
    }
    if (cached) {
        ThrMtxLock(&mMutex);
        // The table is tested again because another thread may have resized or released it while
        // the mutex was free. For the same reason putAnswer gets a test for whether an entry still
        // holds this name.
        if (mTable != nullptr && mValidTimeout != 0) {
            auto holds = [&](const HOSTBUF &e) { return SameName(e, name, len); };
            putAnswer(
                target, holds,
                [&](HOSTBUF &e) {
                    SetName(&e, name);
                    if (rc == QOR_O_K) {
                        // Only the canonical name may also answer address lookups. If "db" is
                        // asked and the system calls the host "db.example.com", the entry gets
                        // STAT_VALID_NAME alone, and getHostName passes over it and does not
                        // return the alias.
                        e.state = std::strcmp(name, canon) == 0 ? STAT_VALID_ADDR | STAT_VALID_NAME : STAT_VALID_NAME;
                        e.addr = NiTransNodeToIPv4(*addr);
                    } else {
                        e.state = STAT_UNKNOWN_NAME;
                    }
                    e.timestamp = std::time(nullptr);
                },
                func);
        }
        ThrMtxUnlock(&mMutex);
    }
    return rc;
}

// Works like getNodeAddr in the other direction. An address that is not IPv4 is refused before the
// table is touched, since entries store only the 32-bit form.
int NIHIMPL_LINEAR::getHostName(const NI_NODEADDR *addr, char *buf, unsigned int bufLen, unsigned char fq,
                                unsigned int mode, CTRC_HDL trc) {
    const char *func = "NiHLGetHostName";
    if (!NiIIsIPv4Mapped(addr)) {
        NI_WARN(trc, "%s: implementation doesn't support IPv6\n", func);
        return NIEINVAL;
    }
    uint32_t ipv4 = NiTransNodeToIPv4(*addr);
    std::string text = AddrText(addr);
    bool cached = mode != NI_LOOKUP_NOBUF;
    Target target{-1, 0};
    if (cached) {
        ThrMtxLock(&mMutex);
        time_t now = std::time(nullptr);
        cached = mTable != nullptr && mValidTimeout != 0;
        for (unsigned i = 0; cached && i < mWriteIndex; ++i) {
            const HOSTBUF &e = mTable[i];
            if ((e.state & (STAT_UNKNOWN_ADDR | STAT_VALID_ADDR)) == 0 || e.addr != ipv4)
                continue;
            NI_TRC(trc, 2, "%s: found address %s in cache (%s)\n", func, text.c_str(), NiIHostStateText(e.state));
            bool old = tooOld(e, now);
            // With fq set to 1, a stored name without a dot is no answer. The search goes on, as a
            // later entry for the same address may have the full name; if none has, the system is
            // asked and no slot is marked for replacement.
            if (e.state != STAT_UNKNOWN_ADDR && fq == 1 && std::strchr(e.hostName, '.') == nullptr) {
                NI_TRC(trc, 2, "%s: FQDN requested, skip short hostname %s from cache for '%s'\n", func, e.hostName,
                       text.c_str());
                continue;
            }
            if (!old) {
                // The name is copied before the mutex is released, because afterwards another
                // thread could rewrite the entry.
                int rc = e.state == STAT_UNKNOWN_ADDR ? NIEHOST_UNKNOWN : NiICopyName(func, e.hostName, buf, bufLen);
                ThrMtxUnlock(&mMutex);
                return rc;
            }
            NI_TRC(trc, 2, "%s: retrying to get hostname for '%s'\n", func, text.c_str());
            target = targetAt(i);
            break;
        }
        ThrMtxUnlock(&mMutex);
    }
    if (mode == NI_LOOKUP_BUF_ONLY)
        return NIEHOST_UNKNOWN;

    char name[NI_MAX_HOSTNAME_LEN] = "";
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
    if (cached) {
        ThrMtxLock(&mMutex);
        if (mTable != nullptr && mValidTimeout != 0) {
            auto holds = [&](const HOSTBUF &e) { return e.addr == ipv4; };
            // The overflow line names the name lookup here too.
            putAnswer(
                target, holds,
                [&](HOSTBUF &e) {
                    e.addr = ipv4;
                    // An answer from an address lookup is valid both ways, so a later getNodeAddr
                    // for the returned name is served from this entry too.
                    e.state = rc == QOR_O_K ? STAT_VALID_ADDR | STAT_VALID_NAME : STAT_UNKNOWN_ADDR;
                    if (rc == QOR_O_K)
                        SetName(&e, name);
                    e.timestamp = std::time(nullptr);
                },
                "NiHLGetNodeAddr");
        }
        ThrMtxUnlock(&mMutex);
    }
    return rc != QOR_O_K ? NIEHOST_UNKNOWN : NiICopyName(func, name, buf, bufLen);
}

// Removes the first entry whose name matches exactly; an unknown name gives NIEHOST_UNKNOWN and
// leaves the table alone.
int NIHIMPL_LINEAR::setHostInvalid(const char *name, CTRC_HDL trc) {
    const char *func = "NiHLsetHostInvalid";
    if (!nameFits(func, name, trc))
        return NIEHOST_UNKNOWN;
    size_t len = std::strlen(name);
    ThrMtxLock(&mMutex);
    unsigned i = 0;
    while (mTable != nullptr && i < mWriteIndex && !SameName(mTable[i], name, len))
        ++i;
    if (mTable == nullptr || i == mWriteIndex) {
        ThrMtxUnlock(&mMutex);
        return NiIRecordUnknown(NIEHOST_UNKNOWN, name, __FILE__, __LINE__, "%s: hostname not cached", func);
    }
    NI_TRC(trc, 2, "%s: found (resetting) hostname '%s' in cache\n", func, name);
    // The last entry fills the hole, so that the entries stay without a gap.
    if (i + 1 < mIndexSize && mTable[i + 1].state != STAT_SLOT_FREE) {
        // With five entries and the hole at 1, entry 4 moves to slot 1, slot 4 is cleared and
        // mWriteIndex drops to 4. If the removed entry was the last one, the slot after it is free
        // or outside the table, and clearing is enough.
        mTable[i] = mTable[mWriteIndex - 1];
        mTable[mWriteIndex - 1] = HOSTBUF{};
    } else {
        mTable[i] = HOSTBUF{};
    }
    --mWriteIndex;
    ThrMtxUnlock(&mMutex);
    return QOR_O_K;
}

// Stores an entry given by the caller, without a system lookup. The first slot that matches by
// name or by address is updated; fields for which nothing was passed keep their old content.
int NIHIMPL_LINEAR::setHostEntry(const char *name, const char *addrText, unsigned int state, unsigned int timestamp) {
    const char *func = "NiHLsetHostEntry";
    NI_NODEADDR addr{};
    if (checkHostEntry(func, name, addrText, state, &addr) != QOR_O_K)
        return NIEINVAL;
    if (addrText != nullptr && !NiIIsIPv4Mapped(&addr)) {
        NI_WARN(tf, "%s: implementation doesn't support IPv6\n", func);
        return NIEINVAL;
    }
    uint32_t ipv4 = NiTransNodeToIPv4(addr);
    ThrMtxLock(&mMutex);
    HOSTBUF *target = nullptr;
    for (unsigned i = 0; mTable != nullptr && i < mWriteIndex && target == nullptr; ++i) {
        HOSTBUF &e = mTable[i];
        if (name != nullptr && SameName(e, name, std::strlen(name))) {
            NI_TRC(tf, 2, "%s: found (replacing) hostname '%s' in cache\n", func, name);
            target = &e;
        } else if (addrText != nullptr && e.addr == ipv4) {
            NI_TRC(tf, 2, "%s: found (replacing) address '%s' in cache\n", func, addrText);
            target = &e;
        }
    }
    // A new slot is taken only while there is room. In a full table target stays null, nothing is
    // stored, and the call still returns QOR_O_K.
    if (target == nullptr && mTable != nullptr && mWriteIndex < mIndexSize)
        target = &mTable[mWriteIndex++];
    if (target != nullptr) {
        time_t now = std::time(nullptr);
        // A timestamp of 0 stands for now; another value is kept as given, so the entry's age
        // counts from the caller's time.
        target->timestamp = timestamp != 0 ? static_cast<time_t>(timestamp) : now;
        if (addrText != nullptr)
            target->addr = ipv4;
        if (name != nullptr)
            SetName(target, name);
        // STAT_SLOT_FREE as state means that the entry's state is left alone. The clearing for
        // unknown states comes after the fields are set, so that a negative entry keeps neither a
        // name nor an address that it cannot vouch for.
        if (state != STAT_SLOT_FREE) {
            target->state = static_cast<unsigned char>(state);
            if ((state & STAT_UNKNOWN_ADDR) != 0)
                SetName(target, "");
            if ((state & STAT_UNKNOWN_NAME) != 0)
                target->addr = 0;
        }
        traceHostEntry(func, target->timestamp, now, name, addrText, state);
    }
    ThrMtxUnlock(&mMutex);
    return QOR_O_K;
}

// The number of entries that survive becomes the next write index, which keeps the used slots
// together at the front.
void NIHIMPL_LINEAR::cacheCleanup() {
    time_t now = std::time(nullptr);
    mWriteIndex = NiICompactTable(mTable, mWriteIndex, [&](const HOSTBUF &e) { return tooOld(e, now); });
}

// Writes one entry per call, with mCursor as the position between calls. Old entries are dropped
// only at position 0, so that slots do not move in the middle of a dump.
int NIHIMPL_LINEAR::dumpBufLine(char *line, unsigned int lineLen, unsigned char *done, unsigned int mode) {
    if (mCursor == 0)
        cacheCleanup();
    const HOSTBUF *entry = dumpEntry(line, lineLen, done);
    if (entry == nullptr)
        return QOR_O_K;
    // Tested after the end of the table, so a finished dump reports its end whatever the mode. A
    // wrong mode leaves before putDumpLine and does not move the cursor.
    if (mode < 1 || mode > 3)
        return NIEINVAL;
    const HOSTBUF &e = *entry;
    std::string text = AddrText(e.addr);
    const char *addrCol = e.state == STAT_UNKNOWN_NAME ? UNKNOWN_STR : text.c_str();
    const char *name = e.state == STAT_UNKNOWN_ADDR ? UNKNOWN_STR : e.hostName;
    const char *status = (e.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) != 0 ? "VALID" : "UNKNOWN";
    char type = (e.state & STAT_VALID_NAME) != 0 && e.state != STAT_UNKNOWN_ADDR ? 'A' : ' ';
    int cursor = static_cast<int>(mCursor);
    char out[1200];
    if (mode == 2) {
        std::snprintf(out, sizeof out, "%-4d%-7.7s %c %-15.15s %s%c", cursor, status, type, addrCol, name,
                      END_OF_LINE_CHAR);
    } else if (mode == 3) {
        // The two flags show each direction on its own: an alias entry with STAT_VALID_NAME alone
        // prints A[-] H[A], an unknown name A[-] H[I].
        char addrFlag = (e.state & STAT_VALID_ADDR) != 0 ? 'R' : (e.state & STAT_UNKNOWN_ADDR) != 0 ? 'I' : '-';
        char hostFlag = (e.state & STAT_VALID_NAME) != 0 ? 'A' : (e.state & STAT_UNKNOWN_NAME) != 0 ? 'I' : '-';
        std::snprintf(out, sizeof out, "%-4d%-7.7s A[%c] H[%c]  %02x %-15.15s %s [%s]\n", cursor, status, addrFlag,
                      hostFlag, e.state, addrCol, name, text.c_str());
    } else {
        // The EMPTY_STR column keeps the line in step with the IPv6 buffer, which prints its IPv6
        // address at that place.
        std::snprintf(out, sizeof out, "%d%c%s%c%c%c%s%c%s%c%s%c", cursor, SEPERATOR_CHAR, status, SEPERATOR_CHAR, type,
                      SEPERATOR_CHAR, addrCol, SEPERATOR_CHAR, EMPTY_STR, SEPERATOR_CHAR, name, END_OF_LINE_CHAR);
    }
    return putDumpLine("NiHLDumpBufLine", line, lineLen, out, &mCursor, done);
}
