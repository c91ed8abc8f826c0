// nihsbuf.cpp - the front end of the host and service buffer: start and
// end, the four lookups with their checks, the settings, the table print
// and the machine-readable dump; the buffers' common base.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/contloct/contloct.h"
#include "base/err/err.h"
#include "ni/nixxi.h"

// Answers host, address, service and port lookups through two process-wide buffer objects, one for
// hosts and one for services, held in the two pointers below. The lookup functions check their
// arguments, settle NULL, wildcard and numeric input themselves and hand the rest to a buffer. The
// lookups create a missing pair with defaults through Ready, while the settings and dumps never
// create one. The base class methods further up give the buffer implementations their clock,
// slow-lookup trace, entry checks and dump-line output. Both dumps fetch one line at a time under
// a buffer's dump lock until the buffer reports that it is done. NiIHSBufRelease deletes the pair.
NIHIMPL *mspHBufImpl;
NISIMPL *mspSBufImpl;

// Indexed directly by an entry's state, whose bits may combine: 4 is a valid address, 8 a valid
// name and 12 both. An empty text marks a number that is no legal state, which checkHostEntry
// relies on, so a new state needs its text at exactly its own index.
const char *const NIHIMPL::ENTRY_TYPE_STR[13] = {"STAT_SLOT_FREE",
                                                 "STAT_UNKNOWN_ADDR",
                                                 "STAT_UNKNOWN_NAME",
                                                 "",
                                                 "STAT_VALID_ADDR",
                                                 "",
                                                 "",
                                                 "",
                                                 "STAT_VALID_NAME",
                                                 "",
                                                 "",
                                                 "",
                                                 "STAT_VALID_ADDR | STAT_VALID_NAME"};

namespace {

// Defaults for a pair made by the first lookup: the size handed to both buffers, and the timeout
// in seconds for unknown names, addresses and ports.
constexpr unsigned kEntries = 100, kNegative = 600;
constexpr unsigned kDumpLine = 1024;
// Longest part of a name, in characters, that NiIRecordUnknown puts into an error record.
constexpr int kQuoted = 100;
constexpr const char *kLocalhost = "localhost";

// Brings a start parameter into the range 1 to MAX_EXPIRE_TIME. Zero means the longest time rather
// than immediate expiry, and larger values are cut to the maximum.
unsigned Timeout(unsigned seconds) {
    return seconds == 0 || seconds > NIHSIMPL::MAX_EXPIRE_TIME ? NIHSIMPL::MAX_EXPIRE_TIME : seconds;
}

// First use of a lookup makes the buffers with the defaults.
bool Ready(const char *func, bool host, CTRC_HDL trc) {
    // Only the buffer the lookup needs is tested. If that one is missing while the other is set,
    // the start below refuses with NIECALL and the lookup fails.
    if ((host ? static_cast<void *>(mspHBufImpl) : static_cast<void *>(mspSBufImpl)) != nullptr)
        return true;
    // The zeros for valid hosts and valid services become MAX_EXPIRE_TIME in Timeout, so found
    // entries stay far longer than the 600 seconds given to failed ones.
    int rc = NiIHSBufInit(kEntries, 0, kNegative, kNegative, 0, kNegative, kNegative);
    if (rc == QOR_O_K)
        return true;
    NI_ERR(trc, "%s: NiIHSBufInit failed (rc=%d)\n", func, rc);
    return false;
}

// Records and returns NIECALL for functions that need an existing buffer and do not start one.
int NotInitialized(const char *func) { return NI_FAIL(NIECALL, tf, NI_LINE_ERR, "%s: not initialized", func); }

// Returns a string that owns its text, so c_str() on the temporary holds until the end of the full
// expression. That is enough for the trace and copy calls here, but the pointer must not be kept.
std::string AddrText(const NI_NODEADDR *addr) {
    char text[NI_NODEADDR_STR_LEN];
    return NiAddrToStr2(addr, text, sizeof text, 1);
}

// A text into the caller's buffer when it is longer than the text; -7
// with the record otherwise.
int CopyOut(const char *func, const char *text, char *buf, unsigned bufLen, CTRC_HDL trc) {
    int len = static_cast<int>(std::strlen(text));
    // Strictly greater, because the terminating zero needs a byte too: "localhost" has 9
    // characters and needs bufLen 10. When it does not fit, buf is left as it was.
    if (bufLen > static_cast<unsigned>(len)) {
        std::memcpy(buf, text, static_cast<size_t>(len) + 1);
        return QOR_O_K;
    }
    NI_FAIL(NIETOO_SMALL, trc, NI_LINE_NONE, "%s: buffer too small (%d<%d)", func, static_cast<int>(bufLen), len);
    NI_ERR(trc, "%s: buffer too small for '%s' (%d<%d)\n", func, text, static_cast<int>(bufLen), len);
    return NIETOO_SMALL;
}

// The decimal text of a port up to 65535, without a lookup.
bool DecimalPort(const char *text, uint16_t *port) {
    // Also turns away the empty string, whose first character is the terminator, so the loop below
    // sees at least one digit.
    if (!std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    unsigned long value = 0;
    // Any non-digit makes the whole text a service name: "80" is a port, "80a" goes to the service
    // buffer. The port is written only after the last digit, so a refused text leaves *port
    // untouched.
    for (const char *p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Checked after each digit, so value never gets beyond 655359 and cannot overflow however
        // long the text is. "65535" passes, "65536" is refused and then looked up as a name.
        if (value > 65535)
            return false;
    }
    *port = SiHtoNs(static_cast<uint16_t>(value));
    return true;
}

// Mode 3 picks the wide table with the raw address column, any other mode the short one. The
// columns must line up with what dumpBufLine prints for the same mode.
const char *HostHeader(unsigned mode) {
    if (NiIsIPv6Activated())
        return mode == 3
                   ? "-------------------------------------------------------------------------------------------\n"
                     "#   status  Addr Name Raw address IPv4    IPv6                                     hostname\n"
                     "-------------------------------------------------------------------------------------------\n"
                   : "--------------------------------------------------------------\n"
                     "#   status  t address IPv4/IPv6                       hostname\n"
                     "--------------------------------------------------------------\n";
    return mode == 3 ? "--------------------------------------------------\n"
                       "#   status  Addr Name Raw address IPv4    hostname\n"
                       "--------------------------------------------------\n"
                     : "---------------------------------------------\n"
                       "#   status  t address IPv4    hostname\n"
                       "---------------------------------------------\n";
}

constexpr const char *kServHeader = "\n---------------------------------------\n"
                                    "#   status  port        service\n"
                                    "---------------------------------------\n";

// Appends the lines of one buffer (its dump lock held by the caller).
// 0 when all fitted, 1 when the room ran out, or the failure's code.
int AppendLines(NIHSIMPL *impl, const char *failTrace, unsigned mode, char *buf, int *room, int *pos) {
    // Lines are built here first rather than in the caller's buffer, so a line that does not fit
    // leaves no partial text behind.
    char line[kDumpLine];
    for (;;) {
        unsigned char lineDone = 0;
        line[0] = '\0';
        int rc = impl->dumpBufLine(line, sizeof line, &lineDone, mode);
        if (rc != QOR_O_K) {
            // failTrace is itself the format and must take a string and two integers: function
            // name, code and remaining room.
            NI_ERR(tf, failTrace, "NiHBufPrintBuf", rc, *room);
            return rc;
        }
        // Tested before the copy, so text delivered together with the done flag would not be
        // appended.
        if (lineDone == 1)
            return QOR_O_K;
        int len = static_cast<int>(std::strlen(line));
        // Room counts the terminating zero: with 50 bytes left a line of 49 characters fits and
        // leaves 1, a line of 50 does not. The text already in buf stays terminated.
        if (len >= *room)
            return 1;
        // The terminator is copied but not counted in pos, so the next line overwrites it and the
        // table remains one string.
        std::memcpy(buf + *pos, line, static_cast<size_t>(len) + 1);
        *pos += len;
        *room -= len;
    }
}

} // namespace

// Records and traces a second start of a buffer and returns the code, so that an init method can
// return this call directly.
int NiICacheAlreadyStarted(const char *func) {
    NI_FAIL(NIECALL, tf, NI_LINE_NONE, "%s: already initialized", func);
    NI_ERR(tf, "%s: already initialized)\n", func);
    return NIECALL;
}

// Reports a failed table allocation; the byte count is worked out again from the number of entries
// and the size of one.
int NiICacheAllocFailed(const char *func, unsigned entries, std::size_t entrySize) {
    auto bytes = static_cast<int>(entries * entrySize);
    NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", func, bytes);
    NI_SYSERR(tf, "%s: malloc failed for %d bytes (%d)\n", func, bytes, static_cast<int>(entries));
    return NIEINTERN;
}

// Sets the error record with the caller's file and line instead of this function's, which is why
// both are passed in. It returns rc unchanged, so a caller can record and return in one statement.
int NiIRecordUnknown(int rc, const char *what, const char *file, int line, const char *detailFmt, ...) {
    char detail[512];
    va_list args;
    va_start(args, detailFmt);
    std::vsnprintf(detail, sizeof detail, detailFmt, args);
    va_end(args);
    // Cuts what to 100 characters, since a host name from a caller may be of any length.
    char shown[kQuoted + 1];
    std::snprintf(shown, sizeof shown, "%s", what);
    ErrSet(NI_COMPNAME_STR, NI_VERSION, file, line, NiIErrorText(rc, tf), rc, "%s", shown, detail);
    return rc;
}

// Copies a found name out for the buffer implementations under the same size rule as CopyOut:
// bufLen must exceed the length by at least one. A name that does not fit is not cut; buf keeps
// its content and NIETOO_SMALL comes back.
int NiICopyName(const char *func, const char *name, char *buf, unsigned bufLen) {
    int len = static_cast<int>(std::strlen(name));
    if (bufLen > static_cast<unsigned>(len)) {
        std::memcpy(buf, name, static_cast<size_t>(len) + 1);
        return QOR_O_K;
    }
    NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: buffer too small (%d<=%d)", func, static_cast<int>(bufLen), len);
    NI_TRC(tf, 1, "%s: buffer too small (%d<=%d)\n", func, static_cast<int>(bufLen), len);
    return NIETOO_SMALL;
}

// Short state texts for display, apart from the constant names in ENTRY_TYPE_STR. The states are
// compared as whole values, so a free slot or an odd combination gives "-".
const char *NiIHostStateText(unsigned char state) {
    switch (state) {
    case STAT_VALID_NAME:
        return "valid-name";
    case STAT_VALID_ADDR:
        return "valid-address";
    case STAT_VALID_ADDR | STAT_VALID_NAME:
        return "valid-address/name";
    case STAT_UNKNOWN_NAME:
        return "unknown-name";
    case STAT_UNKNOWN_ADDR:
        return "unknown-address";
    default:
        return "-";
    }
}

// ---- NIHSIMPL, NIHIMPL, NISIMPL ----

NIHSIMPL::NIHSIMPL() : mLastFlushTime(std::time(nullptr)) {}

// Takes the clock as an untyped pointer; iClock casts it back to NI_HSBUF_CLOCK, so it must point
// to a function of exactly that type. NULL returns to the system time.
int NIHSIMPL::setTimeFunc(void *func) {
    mTimeFunc = func;
    return QOR_O_K;
}

// Zero switches the slow-lookup trace off.
int NIHSIMPL::setTraceLimit(unsigned int ms) {
    mTraceLimit = ms;
    return QOR_O_K;
}

unsigned NIHSIMPL::iClock() const {
    if (mTimeFunc != nullptr)
        return reinterpret_cast<NI_HSBUF_CLOCK>(mTimeFunc)() / 1000;
    // The remainder keeps the product within 32 bits: the largest result is 65535 * 1000 =
    // 65535000. The value therefore starts again at 0 every 65536 seconds, which iClockDiff allows
    // for. The resolution on this path is one second.
    return static_cast<unsigned>(std::time(nullptr) % 65536) * 1000;
}

// An end below start means that the system-time clock has wrapped once. With start 65535000 and
// end 1000 the unsigned sum gives 1000 - 65535000 + 65536000 = 2000. An interval longer than one
// full period cannot be recognised.
unsigned NIHSIMPL::iClockDiff(unsigned start, unsigned end) {
    return end >= start ? end - start : end - start + 65536000u;
}

void NIHSIMPL::traceSlowLookup(const char *func, bool quoted, const char *what, bool failed, unsigned start,
                               CTRC_HDL trc) const {
    // Leaves before the clock is read, so a switched-off limit costs nothing more.
    if (mTraceLimit == 0)
        return;
    unsigned elapsed = iClockDiff(start, iClock());
    // start must come from iClock of the same object with the same time function, otherwise the
    // difference means nothing. A lookup that takes exactly the limit is not traced.
    if (elapsed <= mTraceLimit)
        return;
    // quoted only chooses whether what appears in quotes; both formats take the same arguments in
    // the same order.
    NI_TRC(trc, 1, quoted ? "%s: to get '%s' %s in %dms (tl=%dms%s%s)\n" : "%s: to get %s %s in %dms (tl=%dms%s%s)\n",
           func, what, failed ? "failed" : "succeeded", static_cast<int>(elapsed), static_cast<int>(mTraceLimit),
           "; MT", "");
}

// Common last step of a line dump: hands out one finished line and moves the cursor on. done is
// optional and is cleared here, because a line was delivered and the end is not yet reached.
int NIHSIMPL::putDumpLine(const char *func, char *line, unsigned lineLen, const char *text, unsigned *cursor,
                          unsigned char *done) {
    size_t len = std::strlen(text);
    // A text of 20 characters needs lineLen 21. On failure the cursor stays where it is, so the
    // same entry is still the next one to be dumped.
    if (len >= lineLen) {
        NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: buffer too small", func);
        NI_TRC(tf, 1, "%s: buffer too small (%d<%d;%d)\n", func, static_cast<int>(lineLen), static_cast<int>(len),
               static_cast<int>(*cursor));
        return NIETOO_SMALL;
    }
    std::memcpy(line, text, len + 1);
    ++*cursor;
    if (done != nullptr)
        *done = 0;
    return QOR_O_K;
}

// Traces the failed step and passes rc through, so that callers can write it as their return
// statement.
int NIHSIMPL::stepFailed(const char *func, const char *step, int rc) {
    NI_ERR(tf, "%s: %s failed (rc=%d)\n", func, step, rc);
    return rc;
}

// Tells whether a name can be stored in an entry, with one byte left for the terminator. A name
// that is too long is only warned about; what follows from it is up to the caller.
bool NIHIMPL::nameFits(const char *func, const char *name, CTRC_HDL trc) {
    size_t len = std::strlen(name);
    if (len < NI_MAX_HOSTNAME_LEN)
        return true;
    NI_WARN(trc, "%s: hostname '%s' too long for buffer (%d>=%d)\n", func, name, static_cast<int>(len),
            NI_MAX_HOSTNAME_LEN);
    return false;
}

// Checks the name before a lookup and decides through *cacheable whether the buffer may be used
// for it. An empty or NULL name fails before *cacheable is set, so callers must look at the return
// code first.
int NIHIMPL::checkLookupName(const char *func, const char *name, unsigned int mode, CTRC_HDL trc, bool *cacheable) {
    if (name == nullptr || name[0] == '\0')
        return NiIRecordUnknown(NIEHOST_UNKNOWN, func, __FILE__, __LINE__, "hostname empty");
    *cacheable = mode != NI_LOOKUP_NOBUF;
    // A name too long for an entry can still be resolved, only without the buffer. In buffer-only
    // mode no other way is left, so there it fails as unknown.
    if (*cacheable && !nameFits(func, name, trc)) {
        if (mode == NI_LOOKUP_BUF_ONLY)
            return NiIRecordUnknown(NIEHOST_UNKNOWN, name, __FILE__, __LINE__, "%s: hostname too long for buffer",
                                    func);
        *cacheable = false;
    }
    return QOR_O_K;
}

// Validates an entry that is to be set from outside. name and addrText may each be NULL and are
// then not checked. addr is filled as a side effect of the address check, so it may already have
// changed when a bad state makes the call fail afterwards.
int NIHIMPL::checkHostEntry(const char *func, const char *name, const char *addrText, unsigned int state,
                            NI_NODEADDR *addr) {
    if (name != nullptr && !nameFits(func, name, tf))
        return NIEINVAL;
    if (addrText != nullptr && (std::strlen(addrText) < 7 || NiStrToAddr(addr, addrText) != QOR_O_K)) {
        NI_WARN(tf, "%s: address invalid '%s'\n", func, addrText);
        return NIEINVAL;
    }
    // The range test must come first, as it guards the table access. State 3, for instance, is in
    // range but has an empty text and is refused.
    if (state > 12 || ENTRY_TYPE_STR[state][0] == '\0') {
        NI_WARN(tf, "%s: Entrytype invalid '%d'\n", func, static_cast<int>(state));
        return NIEINVAL;
    }
    return QOR_O_K;
}

// Writes what is being set for an entry at trace level 3. state indexes ENTRY_TYPE_STR, so it must
// have passed checkHostEntry before.
void NIHIMPL::traceHostEntry(const char *func, time_t timestamp, time_t now, const char *name, const char *addrText,
                             unsigned int state) {
    NI_TRC(tf, 3, "%s: set timestamp to '%d' (time=%d)\n", func, static_cast<int>(timestamp), static_cast<int>(now));
    if (addrText != nullptr)
        NI_TRC(tf, 3, "%s: set address to '%s'\n", func, addrText);
    if (name != nullptr)
        NI_TRC(tf, 3, "%s: set hostname to '%s'\n", func, name);
    if (state == STAT_SLOT_FREE)
        return;
    NI_TRC(tf, 3, "%s: set EntryType to '%d = %s'\n", func, static_cast<int>(state), ENTRY_TYPE_STR[state]);
    // The half that is lost is the opposite one: an address known to be unknown has no hostname,
    // and an unknown name has no address.
    if ((state & STAT_UNKNOWN_ADDR) != 0)
        NI_TRC(tf, 3, "%s: invalidate hostname\n", func);
    if ((state & STAT_UNKNOWN_NAME) != 0)
        NI_TRC(tf, 3, "%s: invalidate IP address\n", func);
}

// Sets one or more timeouts chosen by bits in kinds: 1 for valid entries, 2 for unknown names, 4
// for unknown addresses. With kinds 6 both negative timeouts change and the valid one stays.
// Values above MAX_EXPIRE_TIME are refused, not cut, and zero is stored as given, unlike at the
// start where Timeout replaces it.
int NIHIMPL::setHostBufTimeout(unsigned int seconds, unsigned int kinds) {
    if (seconds > MAX_EXPIRE_TIME || kinds >= 8)
        return NIEINVAL;
    // The order must match both the bit order of kinds and the texts below; getHostBufTimeout
    // repeats the same order.
    unsigned *fields[3] = {&mValidTimeout, &mUnknownNameTimeout, &mUnknownAddrTimeout};
    const char *texts[3] = {"valid entry", "unknown name", "unknown address"};
    for (int i = 0; i < 3; ++i) {
        if ((kinds & (1u << i)) == 0)
            continue;
        NI_TRC(tf, 3, "%s: set timeout (%s) = '%d' (prev = '%d')\n", "NiHsetHostBufTimeout", texts[i],
               static_cast<int>(seconds), static_cast<int>(*fields[i]));
        *fields[i] = seconds;
    }
    return QOR_O_K;
}

// Reads a timeout by the same bits as setHostBufTimeout. There is one result, so with several bits
// the highest wins: kinds 5 returns the unknown-address value. With kinds 0 the call succeeds and
// *seconds is untouched.
int NIHIMPL::getHostBufTimeout(unsigned int *seconds, unsigned int kinds) {
    if (seconds == nullptr || kinds >= 8)
        return NIEINVAL;
    const unsigned fields[3] = {mValidTimeout, mUnknownNameTimeout, mUnknownAddrTimeout};
    const char *texts[3] = {"valid entry", "unknown name", "unknown address"};
    for (int i = 0; i < 3; ++i) {
        if ((kinds & (1u << i)) == 0)
            continue;
        *seconds = fields[i];
        NI_TRC(tf, 3, "%s: get timeout (%s) = '%d'\n", "NiHgetHostBufTimeout", texts[i], static_cast<int>(fields[i]));
    }
    return QOR_O_K;
}

int NISIMPL::traceServ(servent *entry, int level) {
    // Leaves early so that the line is not formatted when the trace level would drop it.
    if (ct_level < level || entry == nullptr)
        return QOR_O_K;
    char line[1024];
    int pos = std::snprintf(line, sizeof line, "SN='%s'", entry->s_name != nullptr ? entry->s_name : "(null)");
    if (entry->s_aliases == nullptr)
        pos += std::snprintf(line + pos, sizeof line - static_cast<size_t>(pos), "; Ali=(null)");
    // The loop starts no further alias once 900 characters are used, and each alias is cut to 100,
    // so the last one still ends within the 1024 bytes.
    for (unsigned i = 0; entry->s_aliases != nullptr && entry->s_aliases[i] != nullptr && pos < 900; ++i)
        pos += std::snprintf(line + pos, sizeof line - static_cast<size_t>(pos), "; Ali[%u]='%.100s'", i,
                             entry->s_aliases[i]);
    // s_port is in network byte order and is converted for reading.
    std::snprintf(line + pos, sizeof line - static_cast<size_t>(pos), "; Port=%u; PC=%s\n",
                  SiNtoHs(static_cast<uint16_t>(entry->s_port)), entry->s_proto != nullptr ? entry->s_proto : "(null)");
    NI_TRC(tf, level, "%s", line);
    return QOR_O_K;
}

// ---- Start and end ----

int NiIHSBufInit(unsigned entries, unsigned hostValid, unsigned hostUnknownName, unsigned hostUnknownAddr,
                 unsigned servValid, unsigned servUnknownName, unsigned servUnknownNumber) {
    const char *name = "NiIHSBufInit";
    // Either pointer being set is enough to refuse, since overwriting it would lose a live buffer.
    if (mspHBufImpl != nullptr || mspSBufImpl != nullptr)
        return NI_FAIL(NIECALL, tf, NI_LINE_NONE, "%s: already initialized", name);
    NiISetIPProtoUsage();
    bool ipv6 = NiIsIPv6Activated();
    NI_TRC(tf, 2, ipv6 ? "%s: initialize hostname buffer (IPv4/IPv6)\n" : "%s: initialize hostname buffer (IPv4)\n",
           name);
    // The host buffer's class is fixed here by the IPv6 setting and does not change until the pair
    // is released and made again. nothrow lets a failed allocation return an error code instead of
    // throwing.
    NIHIMPL *host = ipv6 ? static_cast<NIHIMPL *>(new (std::nothrow) NIHIMPL_LINEAR6)
                         : static_cast<NIHIMPL *>(new (std::nothrow) NIHIMPL_LINEAR);
    if (host == nullptr) {
        const char *kind = ipv6 ? "IPv6" : "IPv4";
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %s buffer implementation", name, kind);
        NI_SYSERR(tf, "%s: malloc failed for %s buffer implementation\n", name, kind);
        return NIEINTERN;
    }
    NISIMPL *serv = new (std::nothrow) NISIMPL_LINEAR;
    if (serv == nullptr) {
        // Without the service buffer the host buffer goes too: a half-made
        // pair would refuse every later start.
        delete host;
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for service buffer implementation", name);
        NI_SYSERR(tf, "%s: malloc failed for service buffer implementation\n", name);
        return NIEINTERN;
    }
    const char *disabled = std::getenv("QOR_NI_CACHE_DISABLED");
    // Only a leading number equal to 1 counts. The objects are still created, with 0 entries, so
    // the lookups keep running through the same calls.
    if (disabled != nullptr && std::strtol(disabled, nullptr, 10) == 1) {
        entries = 0;
        NI_TRC(tf, 1, "%s: QOR_NI_CACHE_DISABLED=1\n", name);
    }
    // Each step runs only if the one before succeeded, and rc carries the first failure to the
    // common cleanup below.
    int rc = host->init(entries, Timeout(hostValid), Timeout(hostUnknownName), Timeout(hostUnknownAddr));
    if (rc == QOR_O_K)
        rc = serv->init(entries, Timeout(servValid), Timeout(servUnknownName), Timeout(servUnknownNumber));
    if (rc == QOR_O_K) {
        int err = 0;
        SI_RC sirc = SiInit(&err);
        if (sirc != SI_OK)
            rc = NiISystemError(sirc, SI_FUNC_INIT, nullptr, nullptr, err, nullptr, nullptr, nullptr, name, __FILE__,
                                __LINE__, 1);
    }
    // Both objects are still local at this point, so deleting them leaves the global pointers NULL
    // and a later start remains possible.
    if (rc != QOR_O_K) {
        delete host;
        delete serv;
        return rc;
    }
    // Published last, after every step has succeeded, so a non-null pointer from here means an
    // initialised buffer.
    mspHBufImpl = host;
    mspSBufImpl = serv;
    return QOR_O_K;
}

// Installs buffers made by the caller, which must already be initialised, as no init is called
// here. On success they belong to this module and NiIHSBufRelease deletes them, so they must come
// from new.
int NiIHSBufInit2(NIHIMPL *host, NISIMPL *serv) {
    const char *name = "NiIHSBufInit2";
    if (mspHBufImpl != nullptr || mspSBufImpl != nullptr)
        return NI_FAIL(NIECALL, tf, NI_LINE_NONE, "%s: already initialized", name);
    mspHBufImpl = host;
    mspSBufImpl = serv;
    int err = 0;
    SI_RC sirc = SiInit(&err);
    if (sirc == SI_OK)
        return QOR_O_K;
    // Takes the pointers back without deleting the objects: after a failure they still belong to
    // the caller.
    mspHBufImpl = nullptr;
    mspSBufImpl = nullptr;
    return NiISystemError(sirc, SI_FUNC_INIT, nullptr, nullptr, err, nullptr, nullptr, nullptr, name, __FILE__,
                          __LINE__, 1);
}

// Deleting NULL does nothing, so this may be called without a start or twice. Afterwards the next
// lookup would create a new default pair.
int NiIHSBufRelease() {
    delete mspHBufImpl;
    delete mspSBufImpl;
    mspHBufImpl = nullptr;
    mspSBufImpl = nullptr;
    return QOR_O_K;
}

// The first two parameters are accepted and ignored; the rest goes to NiIHSBufInit in the same
// order.
int NiHSBufInit(unsigned, unsigned, unsigned entries, unsigned hostValid, unsigned hostUnknownName,
                unsigned hostUnknownAddr, unsigned servValid, unsigned servUnknownName, unsigned servUnknownNumber) {
    int rc = NiIHSBufInit(entries, hostValid, hostUnknownName, hostUnknownAddr, servValid, servUnknownName,
                          servUnknownNumber);
    if (rc != QOR_O_K)
        NI_ERR(tf, "%s: HS Buffer init failed (rc=%d)\n", "NiHSBufInit", rc);
    return rc;
}

// ---- Lookups ----

int NiIGetNodeAddr(const char *host, int proto, NI_NODEADDR *addr, unsigned mode, CTRC_HDL trc) {
    const char *name = "NiIGetNodeAddr";
    if (addr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    *addr = NI_ADDR_ANY_INIT;
    if (!Ready(name, true, trc))
        return NIEINTERN;
    // No host means this machine. The default loopback may belong to the other family than proto
    // asks for, and is then replaced by the fixed one of the wanted family.
    if (host == nullptr) {
        NiGetLoopbackAddr(addr);
        bool mapped = NiIIsIPv4Mapped(addr);
        if (proto == NI_PROTO_FAM_IPv4 && !mapped) {
            NI_WARN(trc, "%s: default loopback address is IPv6 (%s)\n", name, AddrText(addr).c_str());
            *addr = NI_ADDR_LOCAL_I4_INIT;
        } else if (proto == NI_PROTO_FAM_IPv6 && mapped) {
            NI_WARN(trc, "%s: default loopback address is IPv4 (%s)\n", name, AddrText(addr).c_str());
            *addr = NI_ADDR_LOCAL_I6_INIT;
        }
        NI_TRC(trc, 2, "%s: hostname 'NULL' = addr %s\n", name, AddrText(addr).c_str());
        return QOR_O_K;
    }
    // A cheap test before parsing: a dotted address starts with a digit, and an IPv6 text contains
    // a colon even if it starts with a letter, as in "fe80::1". Other names skip the parser. A
    // host name such as "3host" passes the test, fails to parse and goes on to the buffer.
    if (std::isdigit(static_cast<unsigned char>(host[0])) || std::strchr(host, ':') != nullptr) {
        NI_NODEADDR parsed;
        if (NiStrToAddr(&parsed, host) == QOR_O_K) {
            // IPv4 addresses are held in mapped form, so mapped stands for IPv4 and not mapped for
            // IPv6.
            bool mapped = NiIIsIPv4Mapped(&parsed);
            if (proto == NI_PROTO_FAM_IPv4 && !mapped)
                return NI_FAIL(NIEINVAL, trc, NI_LINE_ERR, "%s: invalid IPv4 address passed (%s)", name, host);
            if (proto == NI_PROTO_FAM_IPv6 && mapped)
                return NI_FAIL(NIEINVAL, trc, NI_LINE_ERR, "%s: invalid IPv6 address passed (%s)", name, host);
            // Reached with no fixed family or with IPv6 asked for: an IPv6 text is refused while
            // IPv6 is not active.
            if (!NiIsIPv6Activated() && !mapped)
                return NI_FAIL(NIEINVAL, trc, NI_LINE_ERR, "%s: invalid address passed (%s) IPv6 not active", name,
                               host);
            *addr = parsed;
            return QOR_O_K;
        }
        // Not an address after all: a name, and the parser's record goes.
        ErrClear();
    }
    int rc = mspHBufImpl->getNodeAddr(host, addr, mode, proto, trc);
    if (rc != QOR_O_K)
        return rc;
    // The family is checked again on the result. On a mismatch *addr already holds the address of
    // the other family, so callers must go by the return code.
    bool mapped = NiIIsIPv4Mapped(addr);
    if (proto == NI_PROTO_FAM_IPv4 && !mapped)
        return NiIRecordUnknown(NIEHOST_UNKNOWN, host, __FILE__, __LINE__, "%s: only IPv6 addresses available", name);
    if (proto == NI_PROTO_FAM_IPv6 && mapped)
        return NiIRecordUnknown(NIEHOST_UNKNOWN, host, __FILE__, __LINE__, "%s: only IPv4 addresses available", name);
    NI_TRC(trc, 2, "%s: hostname '%s' = addr %s\n", name, host, AddrText(addr).c_str());
    return QOR_O_K;
}

int NiIGetHostName(const NI_NODEADDR *addr, char *buf, unsigned bufLen, unsigned char fq, unsigned mode, CTRC_HDL trc) {
    const char *name = "NiIGetHostName";
    if (buf == nullptr)
        return NI_PARAM_INVALID(name, "pHostName == NULL");
    // Makes buf a valid empty string for the early failures. bufLen may be 0, in which case
    // nothing is written.
    if (bufLen > 0)
        buf[0] = '\0';
    if (!Ready(name, true, trc))
        return NIEINTERN;
    if (addr == nullptr) {
        int rc = CopyOut(name, kLocalhost, buf, bufLen, trc);
        if (rc == QOR_O_K)
            NI_TRC(trc, 2, "%s: addr NULL = hostname '%s'%s\n", name, buf, fq == 1 ? " (fq)" : "");
        return rc;
    }
    // The wildcard address names no single host, so its text is returned without a lookup.
    if (NiIIsAnyAddr(addr))
        return CopyOut(name, AddrText(addr).c_str(), buf, bufLen, trc);
    int rc = mspHBufImpl->getHostName(addr, buf, bufLen, fq, mode, trc);
    if (rc != QOR_O_K) {
        // A failed lookup still leaves something printable: the address text, cut to bufLen if
        // needed. The error code is returned all the same, so the text alone does not show
        // success.
        if (bufLen > 0)
            std::snprintf(buf, bufLen, "%s", AddrText(addr).c_str());
        return rc;
    }
    NI_TRC(trc, 2, "%s: addr %s = hostname '%s'%s\n", name, AddrText(addr).c_str(), buf, fq == 1 ? " (fq)" : "");
    return QOR_O_K;
}

int NiIGetServNo(const char *serv, uint16_t *port, unsigned mode, CTRC_HDL trc) {
    const char *name = "NiIGetServNo";
    // serv is tested first, so with both pointers NULL the message names pServName.
    if (serv == nullptr || port == nullptr)
        return NI_PARAM_INVALID(name, serv == nullptr ? "pServName == NULL" : "pServNo == NULL");
    *port = 0;
    if (!Ready(name, false, trc))
        return NIEINTERN;
    // Numeric texts bypass the service buffer and get no check that such a service exists. The
    // result is in network byte order either way, hence SiNtoHs in the trace.
    if (!DecimalPort(serv, port)) {
        int rc = mspSBufImpl->getServNo(serv, port, mode, trc);
        if (rc != QOR_O_K)
            return rc;
    }
    NI_TRC(trc, 2, "%s: servicename '%s' = port %u\n", name, serv, SiNtoHs(*port));
    return QOR_O_K;
}

int NiIGetServName(uint16_t port, char *buf, unsigned bufLen, unsigned mode, CTRC_HDL trc) {
    const char *name = "NiIGetServName";
    if (buf == nullptr)
        return NI_PARAM_INVALID(name, "pServName == NULL");
    if (bufLen > 0)
        buf[0] = '\0';
    if (!Ready(name, false, trc))
        return NIEINTERN;
    int rc = mspSBufImpl->getServName(port, buf, bufLen, mode, trc);
    // As with host names, the caller gets a printable substitute, here the decimal port, together
    // with the error code.
    if (rc != QOR_O_K) {
        if (bufLen > 0)
            std::snprintf(buf, bufLen, "%u", SiNtoHs(port));
        return rc;
    }
    NI_TRC(trc, 2, "%s: port %u = servicename '%s'\n", name, SiNtoHs(port), buf);
    return QOR_O_K;
}

// ---- Settings ----

int NiISetHSBufIndexSize(unsigned size) {
    // Both buffers must exist, since the size is applied to each of them.
    if (mspHBufImpl == nullptr || mspSBufImpl == nullptr)
        return NotInitialized("NiISetHSBufIndexSize");
    return mspHBufImpl->setIndexSize(size) & mspSBufImpl->setIndexSize(size);
}

unsigned NiIGetHSBufIndexSize() {
    if (mspHBufImpl == nullptr || mspSBufImpl == nullptr) {
        NI_ERR(tf, "%s: not initialized\n", "NiIGetHSBufIndexSize");
        return 0;
    }
    // Reports the host buffer's size only; NiHSBufGetAll uses the same value for its block.
    return mspHBufImpl->getIndexSize();
}

int NiISetHBufTimeout(unsigned seconds, unsigned kinds) {
    if (mspHBufImpl == nullptr)
        return NotInitialized("NiISetHBufTimeout");
    return mspHBufImpl->setHostBufTimeout(seconds, kinds);
}

int NiIGetHBufTimeout(unsigned *seconds, unsigned kinds) {
    if (mspHBufImpl == nullptr) {
        NotInitialized("NiIGetHBufTimeout");
        return QOR_O_K;
    }
    return mspHBufImpl->getHostBufTimeout(seconds, kinds);
}

int NiISetHBufEntry(int family, const char *name, const char *addrText, unsigned state, unsigned timestamp) {
    if (mspHBufImpl == nullptr)
        return NotInitialized("NiISetHBufEntry");
    if (family != NI_PROTO_FAM_UNSPEC && family != NI_PROTO_FAM_IPv4 && family != NI_PROTO_FAM_IPv6)
        return NIEINVAL;
    return mspHBufImpl->setHostEntry(name, addrText, state, timestamp);
}

int NiISetHostInvalid(const char *name, CTRC_HDL trc) {
    if (mspHBufImpl == nullptr)
        return NotInitialized("NiISetHostInvalid");
    return mspHBufImpl->setHostInvalid(name, trc);
}

int NiISetHSBufTraceLimit(unsigned ms) {
    if (mspHBufImpl == nullptr)
        return NotInitialized("NiISetHSBufTraceLimit");
    return mspHBufImpl->setTraceLimit(ms);
}

unsigned NiIGetHSBufTraceLimit() {
    if (mspHBufImpl == nullptr) {
        NI_ERR(tf, "%s: not initialized\n", "NiIGetHSBufTraceLimit");
        return 0;
    }
    return mspHBufImpl->getTraceLimit();
}

int NiISetHSBufTimeFunc(void *func) {
    if (mspHBufImpl == nullptr || mspSBufImpl == nullptr)
        return NotInitialized("NiISetHSBufTimeFunc");
    // Both buffers get the same clock, and the getter below reads it back from the host buffer.
    return mspHBufImpl->setTimeFunc(func) & mspSBufImpl->setTimeFunc(func);
}

void *NiIGetHSBufTimeFunc() {
    if (mspHBufImpl == nullptr || mspSBufImpl == nullptr) {
        NI_ERR(tf, "%s: not initialized\n", "NiIGetHSBufTimeFunc");
        return nullptr;
    }
    return mspHBufImpl->getTimeFunc();
}

int NiIHSBufFlush() {
    if (mspHBufImpl == nullptr || mspSBufImpl == nullptr)
        return NotInitialized("NiIHSBufFlush");
    // Both flushes run before either code is looked at, so a failure in the host buffer does not
    // keep the service buffer from being emptied. If both fail, the service code is returned.
    int hostRc = mspHBufImpl->flush();
    int servRc = mspSBufImpl->flush();
    return servRc != QOR_O_K ? servRc : hostRc;
}

// ---- Dumps ----

int NiHBufPrintBuf(char *buf, int *len, unsigned char *done) { return NiHBufPrintBufInternal(buf, len, done, 2); }

// Prints the host table and then the service table into buf. *len is the buffer size on entry and
// the bytes used, with the terminator, on return. A full buffer is no error: the call returns
// QOR_O_K with *done still 0, and 1 appears only when both tables are complete.
int NiHBufPrintBufInternal(char *buf, int *len, unsigned char *done, unsigned mode) {
    const char *name = "NiHBufPrintBuf";
    if (buf == nullptr)
        return NI_PARAM_INVALID(name, "pBuffer == NULL");
    if (len == nullptr)
        return NI_PARAM_INVALID(name, "pBufferLen == NULL");
    if (done == nullptr)
        return NI_PARAM_INVALID(name, "pDone == NULL");
    if (*len < 0)
        return NI_PARAM_INVALID(name, "*pBufferLen < 0");
    *done = 0;
    if (mspHBufImpl == nullptr || mspSBufImpl == nullptr)
        return NotInitialized(name);
    // given keeps the original size while room shrinks. With given 1000 and 300 characters
    // written, room is 700 and *len becomes 1000 + 1 - 700 = 301.
    int given = *len, room = *len, pos = 0;
    int rc = mspHBufImpl->lockLineDump();
    if (rc != QOR_O_K)
        return rc;
    const char *header = HostHeader(mode);
    int headerLen = static_cast<int>(std::strlen(header));
    // Not even the header fits, so nothing is written and *len is 0. The lock is already held and
    // must be released on this way out too.
    if (headerLen >= room) {
        mspHBufImpl->unlockLineDump();
        *len = 0;
        return QOR_O_K;
    }
    std::memcpy(buf, header, static_cast<size_t>(headerLen) + 1);
    pos = headerLen;
    room -= headerLen;
    rc = AppendLines(mspHBufImpl, "%s: dumpHostLine failed (rc=%d; %d)\n", mode, buf, &room, &pos);
    // Released before the result is looked at, so every exit below leaves the host buffer
    // unlocked. The two dump locks are never held together.
    mspHBufImpl->unlockLineDump();
    if (rc != QOR_O_K) {
        // 1 is AppendLines' own sign for a full buffer and must not reach the caller, who sees
        // QOR_O_K. Real failures return their code and leave *len as it was given.
        if (rc == 1)
            *len = given + 1 - room;
        return rc == 1 ? QOR_O_K : rc;
    }
    rc = mspSBufImpl->lockLineDump();
    if (rc != QOR_O_K)
        return rc;
    int servHeaderLen = static_cast<int>(std::strlen(kServHeader));
    // The host table stands even if the service header no longer fits; *len then covers the hosts
    // alone.
    if (room <= servHeaderLen) {
        mspSBufImpl->unlockLineDump();
        *len = given + 1 - room;
        return QOR_O_K;
    }
    std::memcpy(buf + pos, kServHeader, static_cast<size_t>(servHeaderLen) + 1);
    pos += servHeaderLen;
    room -= servHeaderLen;
    rc = AppendLines(mspSBufImpl, "%s: dumpServLine failed (rc=%d; %d)\n", mode, buf, &room, &pos);
    if (rc != QOR_O_K) {
        mspSBufImpl->unlockLineDump();
        if (rc == 1)
            *len = given + 1 - room;
        return rc == 1 ? QOR_O_K : rc;
    }
    // The unlock result counts here: if it fails, *done stays 0 although all lines are in buf.
    rc = mspSBufImpl->unlockLineDump();
    if (rc != QOR_O_K)
        return rc;
    *len = given + 1 - room;
    *done = 1;
    return QOR_O_K;
}

namespace {

// Appends all lines of one buffer in mode 1 to the block.
int GetAllLines(NIHSIMPL *impl, const char *failTrace, char *block, unsigned *pos, unsigned size) {
    int rc = impl->lockLineDump();
    if (rc != QOR_O_K)
        return rc;
    for (;;) {
        unsigned char lineDone = 0;
        // Writes straight into the block, unlike AppendLines, as a cut result is of no use here:
        // lack of room has to come back as a failure code, and the whole dump is then dropped.
        rc = impl->dumpBufLine(block + *pos, size - *pos, &lineDone, 1);
        if (rc != QOR_O_K) {
            NI_ERR(tf, failTrace, "NiHSBufGetAll", rc, static_cast<int>(size - *pos));
            break;
        }
        // pos then points at the terminator of the last line, where the next section starts.
        if (lineDone == 1)
            break;
        *pos += static_cast<unsigned>(std::strlen(block + *pos));
    }
    // Reached by break from the failure as well as from the normal end, so the lock is always
    // returned; rc keeps the dump's result.
    impl->unlockLineDump();
    return rc;
}

// Appends formatted text to the block; -7 (recorded) when it does not fit.
int Append(char *block, unsigned *pos, unsigned size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(block + *pos, size - *pos, fmt, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, so a value equal to the remaining
    // size already means it was cut. With 10 bytes left, 9 characters fit and 10 do not. pos does
    // not move on failure.
    if (n < 0 || static_cast<unsigned>(n) >= size - *pos) {
        NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: buffer too small", "NiHSBufGetAll");
        NI_ERR(tf, "%s: sprintf failed (%d;%d)\n", "NiHSBufGetAll", n, static_cast<int>(size - *pos));
        return NIETOO_SMALL;
    }
    *pos += static_cast<unsigned>(n);
    return QOR_O_K;
}

} // namespace

// Builds one text block of sections parted by "*" lines: hosts, services, process id and time of
// the last flush. On success the caller owns *data and must release it with free. On failure *data
// stays NULL and, once its pointer has been checked, *len is 0.
int NiHSBufGetAll(char **data, unsigned *len) {
    const char *name = "NiHSBufGetAll";
    if (data == nullptr)
        return NI_PARAM_INVALID(name, "ppData == NULL");
    // *data must be NULL on entry, so that a block from an earlier call is not overwritten and
    // lost.
    if (*data != nullptr)
        return NI_PARAM_INVALID(name, "*ppData != NULL");
    if (len == nullptr)
        return NI_PARAM_INVALID(name, "pDataLen == NULL");
    *len = 0;
    if (mspHBufImpl == nullptr || mspSBufImpl == nullptr)
        return NotInitialized(name);
    unsigned indexSize = mspHBufImpl->getIndexSize();
    // Sized from the host buffer's index size alone: 100 entries give 101 * 187 + 51 = 18938
    // bytes. A longer line format in mode 1 would need a larger factor, since a block that is too
    // small makes the whole call fail.
    unsigned size = (indexSize + 1) * 187 + 51;
    char *block = static_cast<char *>(std::malloc(size));
    if (block == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(size));
        NI_SYSERR(tf, "%s: malloc failed for %d bytes (%d)\n", name, static_cast<int>(size),
                  static_cast<int>(indexSize));
        return NIEINTERN;
    }
    block[0] = '\0';
    unsigned pos = 0;
    int pid = 0;
    int rc = GetAllLines(mspHBufImpl, "%s: dumpHostLine failed (rc=%d; %d)\n", block, &pos, size);
    if (rc == QOR_O_K)
        rc = Append(block, &pos, size, "*\n");
    if (rc == QOR_O_K)
        rc = GetAllLines(mspSBufImpl, "%s: dumpServLine failed (rc=%d; %d)\n", block, &pos, size);
    // Each step is guarded by rc, so after the first failure the rest is skipped and that code
    // reaches the cleanup below.
    if (rc == QOR_O_K && (rc = NiPGetPid(&pid)) != QOR_O_K)
        NI_ERR(tf, "%s: NiPGetPid failed (rc=%d)\n", name, rc);
    if (rc == QOR_O_K)
        rc = Append(block, &pos, size, "*\n%d\n", pid);
    if (rc == QOR_O_K) {
        time_t flushed = mspHBufImpl->getLastFlushTime();
        struct tm when;
        // Preset to an empty line, so the last section keeps its line end if the time cannot be
        // converted. asctime_r supplies its own newline, which is why the format below has none
        // after the text.
        char text[CONTLOCT_ASCTIME_LEN] = "\n";
        if (localtime_cont_r(&flushed, &when) != nullptr)
            asctime_r(&when, text);
        rc = Append(block, &pos, size, "*\n%s", text);
    }
    if (rc != QOR_O_K) {
        // The block has not been handed out yet, so it is freed here and the caller has nothing to
        // release.
        std::free(block);
        return rc;
    }
    *data = block;
    *len = pos + 1;
    return QOR_O_K;
}
