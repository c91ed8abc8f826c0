// niservcache.cpp - the service buffer: service names and ports in a
// table written round-robin, negative entries with their own expiry, and
// the names of the system's own services (qordpNN, qorgwNN, with a final
// "s" for the secure ones) computed when the system does not know them.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ni/nixxi.h"

namespace {

// What an entry knows: kUnknownPort has a port without a name, kUnknownName a name without a port,
// kValid both. kValid must stay the largest, because the dump tests state >= kValid.
constexpr unsigned char kUnknownPort = 1, kUnknownName = 2, kValid = 4;

struct QorRange {
    uint16_t first;
    const char *kind; // characters 3 and 4 of the name
    bool secure;      // the name ends in "s"
};
// Each range covers 100 ports in host byte order, and the port is first plus the two digits NN:
// qorgw05 is 3300 + 5 = 3305, and qorgw05s is 4805.
constexpr QorRange kQorRanges[] = {
    {3200, "dp", false},
    {3300, "gw", false},
    {4700, "dp", true},
    {4800, "gw", true},
};

// Joins the four ranges of kQorRanges into two spans, so a change to the table needs one here too.
bool InQorRange(unsigned port) { return (port >= 3200 && port <= 3399) || (port >= 4700 && port <= 4899); }

} // namespace

// Accepts two forms: a name such as qordp12 or qordp12s, or a port number of one to four digits
// within the ranges. "3299" gives 1, "3400" gives 0.
int NiIQorServNameCheck(const char *name) {
    size_t len = std::strlen(name);
    bool ok = false;
    if (len == 7 || len == 8) {
        ok = std::strncmp(name, "qor", 3) == 0 &&
             (std::strncmp(name + 3, "dp", 2) == 0 || std::strncmp(name + 3, "gw", 2) == 0) &&
             std::isdigit(static_cast<unsigned char>(name[5])) && std::isdigit(static_cast<unsigned char>(name[6])) &&
             (len == 7 || name[7] == 's');
    } else if (len >= 1 && len <= 4) {
        unsigned value = 0;
        ok = true;
        // Stops at the first character that is not a digit; value is then meaningless, but ok is
        // false and keeps it from being used. Four digits at most keep it within 9999.
        for (size_t i = 0; i < len && ok; ++i) {
            ok = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
            value = value * 10 + static_cast<unsigned>(name[i] - '0');
        }
        ok = ok && InQorRange(value);
    }
    NI_TRC(tf, 2, "%s: %s %s (len %u)\n", "NiIQorServNameCheck", name, ok ? "OK" : "not supported",
           static_cast<unsigned>(len));
    return ok ? 1 : 0;
}

int NiIQorNetServNoCheck(uint16_t port) {
    unsigned host = SiNtoHs(port);
    bool ok = InQorRange(host);
    NI_TRC(tf, 2, "%s: %u %s\n", "NiIQorNetServNoCheck", host, ok ? "OK" : "not supported");
    return ok ? 1 : 0;
}

// Turns a name into its port: qordp12s has length 8, so the secure "dp" range applies and gives
// 4700 + 12 = 4712, stored in network byte order. The "qor" prefix is not tested here, so
// NiIQorServNameCheck has to come first. A plain number such as "3299" passes that check but is
// too short here and gives 0, with *port untouched.
int NiIGetCalcNetServNoForServName(const char *name, uint16_t *port) {
    size_t len = std::strlen(name);
    unsigned nn = 0, number = 0;
    if (len >= 7 && std::isdigit(static_cast<unsigned char>(name[5])) &&
        std::isdigit(static_cast<unsigned char>(name[6]))) {
        nn = static_cast<unsigned>(name[5] - '0') * 10 + static_cast<unsigned>(name[6] - '0');
        for (const QorRange &r : kQorRanges)
            if (std::strncmp(name + 3, r.kind, 2) == 0 && r.secure == (len == 8))
                number = r.first + nn;
    }
    NI_TRC(tf, 2, "%s: %s -> %u %s (NN %02u)\n", "NiIGetCalcNetServNoForServName", name, number,
           number != 0 ? "OK" : "unknown", nn);
    if (number == 0)
        return 0;
    *port = SiHtoNs(static_cast<uint16_t>(number));
    return 1;
}

// The reverse calculation: port 4812 lies in the secure "gw" range and gives qorgw12s. A buffer
// shorter than need gives 0, just like a port outside the ranges, and buf is then not written.
int NiIGetCalcServNameForNetServNo(uint16_t port, char *buf, unsigned bufLen) {
    unsigned host = SiNtoHs(port);
    char name[NI_MAX_SERVNAME_LEN] = "";
    for (const QorRange &r : kQorRanges) {
        unsigned need = r.secure ? 10 : 9;
        if (host >= r.first && host < r.first + 100u && bufLen >= need)
            std::snprintf(name, sizeof name, "qor%s%02u%s", r.kind, host - r.first, r.secure ? "s" : "");
    }
    NI_TRC(tf, 2, "%s: %u -> %s (buflen %u)\n", "NiIGetCalcServNameForNetServNo", host,
           name[0] != '\0' ? name : "unknown", bufLen);
    if (name[0] == '\0')
        return 0;
    std::memcpy(buf, name, std::strlen(name) + 1);
    return 1;
}

NISIMPL_LINEAR::NISIMPL_LINEAR()
    : NiIRoundRobinBuf("NI serv section", {"NiSrvLInit", "serv bufs", "NiSrvLFlush", "service cache", "servbuf"}) {}

int NISIMPL_LINEAR::init(unsigned int entries, unsigned int validTimeout, unsigned int unknownNameTimeout,
                         unsigned int unknownNumberTimeout) {
    return start(entries, [&] {
        mValidTimeout = validTimeout;
        mUnknownNameTimeout = unknownNameTimeout;
        mUnknownNumberTimeout = unknownNumberTimeout;
    });
}

// Hands the timeouts in force back to init, so that a new size does not change how long answers
// are kept.
int NISIMPL_LINEAR::setIndexSize(unsigned int entries) {
    return rebuildTable(
        "NiSrvLSetIndexSize", [this] { return deallocate(); },
        [&] { return init(entries, mValidTimeout, mUnknownNameTimeout, mUnknownNumberTimeout); });
}

unsigned NISIMPL_LINEAR::timeoutOf(unsigned char state) const {
    return state == kValid ? mValidTimeout : state == kUnknownName ? mUnknownNameTimeout : mUnknownNumberTimeout;
}

bool NISIMPL_LINEAR::holdsKey(const SERVBUF &e, bool byName, const char *name, uint16_t port) {
    return byName ? std::strcmp(e.servName, name) == 0 : e.port == port;
}

// Linear search over the used part of the table, giving the index or -1. The callers hold mMutex,
// and the index means something only as long as they do.
int NISIMPL_LINEAR::findKey(bool byName, const char *name, uint16_t port) const {
    // An entry unknown the other way round knows nothing of this key.
    unsigned char other = byName ? kUnknownPort : kUnknownName;
    for (unsigned i = 0; mTable != nullptr && i < mWriteIndex; ++i)
        if (mTable[i].state != other && holdsKey(mTable[i], byName, name, port))
            return static_cast<int>(i);
    return -1;
}

// Records the answer to a lookup, good or bad. It takes mMutex itself, so the callers release it
// first. Other threads may have changed the table since the caller's search, and putAnswer
// therefore gets a test for the key as well as the target.
void NISIMPL_LINEAR::store(Target target, bool byName, const char *name, uint16_t port, unsigned char state) {
    ThrMtxLock(&mMutex);
    // Without a table the answer is dropped; the caller still returns what it found.
    if (mTable == nullptr || mIndexSize == 0) {
        ThrMtxUnlock(&mMutex);
        return;
    }
    auto holds = [&](const SERVBUF &e) { return holdsKey(e, byName, name, port); };
    putAnswer(
        target, holds,
        [&](SERVBUF &e) {
            // A negative answer writes just the key that was asked for. The other field may still
            // hold the value of the slot's previous entry, which is why findKey and the dump look
            // at state before they use it.
            if (byName || state == kValid)
                std::snprintf(e.servName, sizeof e.servName, "%s", name);
            if (!byName || state == kValid)
                e.port = port;
            e.state = state;
            // The expiry second itself still counts: an answer stored at 100 with a timeout of 10
            // is served up to 110 and looked up again from 111.
            e.expiry = std::time(nullptr) + static_cast<time_t>(timeoutOf(state));
        },
        byName ? "NiSrvLGetServNo" : "NiSrvLGetServName");
    ThrMtxUnlock(&mMutex);
}

// Asks the cache, then the operating system, and last falls back on the computed port. A computed
// port is cached as kValid like one from the system, and any failure of the system lookup reaches
// the caller as NIESERV_UNKNOWN.
int NISIMPL_LINEAR::getServNo(const char *name, uint16_t *port, unsigned int mode, CTRC_HDL trc) {
    const char *func = "NiSrvLGetServNo";
    bool cached = mode != NI_LOOKUP_NOBUF;
    size_t len = std::strlen(name);
    if (cached && len >= NI_MAX_SERVNAME_LEN) {
        NI_WARN(trc, "%s: service name '%s' too long for buffer (%d>=%d)\n", func, name, static_cast<int>(len),
                NI_MAX_SERVNAME_LEN);
        if (mode == NI_LOOKUP_BUF_ONLY)
            return NiIRecordUnknown(NIESERV_UNKNOWN, name, __FILE__, __LINE__, "%s: service name too long for buffer",
                                    func);
        // Skips the search and also the store at the end, so an overlong name is looked up afresh
        // each time.
        cached = false;
    }
    Target target{-1, 0};
    if (cached) {
        ThrMtxLock(&mMutex);
        time_t now = std::time(nullptr);
        int i = findKey(true, name, 0);
        if (i >= 0) {
            const SERVBUF &e = mTable[i];
            NI_TRC(trc, 2, "%s: found service name '%s' in cache\n", func, name);
            if (e.expiry >= now) {
                int rc = QOR_O_K;
                if (e.state == kUnknownName)
                    rc = NiIRecordUnknown(NIESERV_UNKNOWN, name, __FILE__, __LINE__,
                                          "%s: service name cached as unknown", func);
                else
                    *port = e.port;
                ThrMtxUnlock(&mMutex);
                return rc;
            }
            NI_TRC(trc, 2, "%s: retrying to get port number for '%s'\n", func, name);
            // An expired entry is not deleted but remembered as the target, so that the new answer
            // can take its place.
            target = targetAt(static_cast<unsigned>(i));
        }
        ThrMtxUnlock(&mMutex);
        // Reached for a missing and for an expired entry alike: a buffer-only caller does not get
        // an outdated port.
        if (mode == NI_LOOKUP_BUF_ONLY)
            return NiIRecordUnknown(NIESERV_UNKNOWN, name, __FILE__, __LINE__, "%s: service name not cached", func);
    }
    uint16_t computed = 0;
    // Worked out before the system is asked, because the last argument of that call depends on
    // whether a fallback exists. The order of the tests matters too, as the calculation relies on
    // the name check.
    bool ready = niAutoResolveQorPorts != 0 && NiIQorServNameCheck(name) == 1 &&
                 NiIGetCalcNetServNoForServName(name, &computed) == 1;
    // One system lookup of this buffer at a time.
    ThrMtxLock(&mMutex);
    unsigned start = mTraceLimit != 0 ? iClock() : 0;
    // The mutex held here is the one that guards the table, so threads that would find their
    // answer in the cache also wait until the system has replied.
    int rc = NiPGetServByName(name, port, trc, ready ? 0 : 1);
    ThrMtxUnlock(&mMutex);
    traceSlowLookup(func, true, name, rc != QOR_O_K, start, trc);
    if (rc == QOR_O_K) {
        NI_TRC(trc, 2, "%s: got service name '%s' from operating system\n", func, name);
    } else {
        NI_TRC(trc, 2, "%s: service name '%s' not found by operating system\n", func, name);
        if (ready) {
            NI_TRC(trc, 2, "%s: calculate port no %u\n", func, SiNtoHs(computed));
            *port = computed;
            rc = QOR_O_K;
        }
    }
    // After a failure *port may hold nothing useful, but store does not write the port for
    // kUnknownName.
    if (cached)
        store(target, true, name, *port, rc == QOR_O_K ? kValid : kUnknownName);
    return rc == QOR_O_K ? QOR_O_K : NIESERV_UNKNOWN;
}

// Mirror of getServNo for a port in network byte order, with the same sequence of cache, system
// and calculation. Failed lookups are cached as kUnknownPort and so follow their own timeout.
int NISIMPL_LINEAR::getServName(uint16_t port, char *buf, unsigned int bufLen, unsigned int mode, CTRC_HDL trc) {
    const char *func = "NiSrvLGetServName";
    char portText[NI_SERVNO_STR_LEN];
    std::snprintf(portText, sizeof portText, "%u", SiNtoHs(port));
    bool cached = mode != NI_LOOKUP_NOBUF;
    Target target{-1, 0};
    if (cached) {
        ThrMtxLock(&mMutex);
        time_t now = std::time(nullptr);
        int i = findKey(false, nullptr, port);
        if (i >= 0) {
            const SERVBUF &e = mTable[i];
            NI_TRC(trc, 2, "%s: found port number %s in cache\n", func, portText);
            if (e.expiry >= now) {
                // The name is copied out before the mutex is released, since e refers to a slot
                // that another thread may overwrite afterwards.
                int rc = e.state == kUnknownPort
                             ? NiIRecordUnknown(NIESERV_UNKNOWN, portText, __FILE__, __LINE__,
                                                "%s: service '%s' cached as unknown", func, portText)
                             : NiICopyName(func, e.servName, buf, bufLen);
                ThrMtxUnlock(&mMutex);
                return rc;
            }
            NI_TRC(trc, 2, "%s: retrying to get service name for '%s'\n", func, portText);
            target = targetAt(static_cast<unsigned>(i));
        }
        ThrMtxUnlock(&mMutex);
    }
    if (mode == NI_LOOKUP_BUF_ONLY)
        return NIESERV_UNKNOWN;
    // Filled only if ready becomes true, so it must not be read otherwise.
    char computed[NI_MAX_SERVNAME_LEN];
    bool ready = niAutoResolveQorPorts != 0 && NiIQorNetServNoCheck(port) == 1 &&
                 NiIGetCalcServNameForNetServNo(port, computed, sizeof computed) == 1;
    char name[NI_MAX_SERVNAME_LEN] = "";
    ThrMtxLock(&mMutex);
    unsigned start = mTraceLimit != 0 ? iClock() : 0;
    int rc = NiPGetServByPort(port, name, sizeof name, trc, ready ? 0 : 1);
    ThrMtxUnlock(&mMutex);
    traceSlowLookup(func, false, portText, rc != QOR_O_K, start, trc);
    if (rc == QOR_O_K) {
        NI_TRC(trc, 2, "%s: got port %s from operating system\n", func, portText);
    } else {
        NI_TRC(trc, 2, "%s: port %s not found by operating system\n", func, portText);
        if (ready) {
            NI_TRC(trc, 2, "%s: calculate service name %s\n", func, computed);
            std::memcpy(name, computed, sizeof name);
            rc = QOR_O_K;
        }
    }
    // Stored before the name is copied to the caller, so a small bufLen has no influence on what
    // the cache keeps.
    if (cached)
        store(target, false, name, port, rc == QOR_O_K ? kValid : kUnknownPort);
    return rc == QOR_O_K ? NiICopyName(func, name, buf, bufLen) : NIESERV_UNKNOWN;
}

void NISIMPL_LINEAR::cacheCleanup() {
    time_t now = std::time(nullptr);
    // Uses the exact opposite of the lookups' expiry test, so an entry that they would still serve
    // is kept. The result becomes the new end of the used part that findKey searches.
    mWriteIndex = NiICompactTable(mTable, mWriteIndex, [&](const SERVBUF &e) { return now > e.expiry; });
}

// Gives one line per call, with mCursor holding the position between calls. Expired entries are
// cleared out only at the start of a dump, so that entries do not change their index halfway
// through.
int NISIMPL_LINEAR::dumpBufLine(char *line, unsigned int lineLen, unsigned char *done, unsigned int mode) {
    if (mCursor == 0)
        cacheCleanup();
    const SERVBUF *entry = dumpEntry(line, lineLen, done);
    if (entry == nullptr)
        return QOR_O_K;
    if (mode != 1 && mode != 2)
        return NIEINVAL;
    const SERVBUF &e = *entry;
    char portText[NI_SERVNO_STR_LEN];
    std::snprintf(portText, sizeof portText, "%u", SiNtoHs(e.port));
    const char *portCol = e.state == kUnknownName ? UNKNOWN_STR : portText;
    const char *name = e.state == kUnknownPort ? UNKNOWN_STR : e.servName;
    const char *status = e.state >= kValid ? "VALID" : "UNKNOWN";
    // Mode 2 pads the columns for reading, while mode 1 puts SEPERATOR_CHAR between the fields.
    char out[256];
    if (mode == 2)
        std::snprintf(out, sizeof out, "%-4d%-7s %-11s %s%c", static_cast<int>(mCursor), status, portCol, name,
                      END_OF_LINE_CHAR);
    else
        std::snprintf(out, sizeof out, "%d%c%s%c%s%c%s%c", static_cast<int>(mCursor), SEPERATOR_CHAR, status,
                      SEPERATOR_CHAR, portCol, SEPERATOR_CHAR, name, END_OF_LINE_CHAR);
    return putDumpLine("NiSrvLDumpBufLine", line, lineLen, out, &mCursor, done);
}
