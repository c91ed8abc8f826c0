// nihsbuf.h - the host and service buffer: one process-wide cache of host
// names and addresses and one of service names and ports between the
// network library and the system's name services, with the front end
// through which every lookup of the library goes.
//
// Lookup modes: 0 buffer, then the system, its answer (also a failure)
// stored; 1 buffer only; 2 system only.  Ports are in network byte order
// here.  Results are NI codes: -2 and -3 for unknown hosts and services,
// -7 for a caller's buffer that is not longer than the text, -24 for calls
// before the buffers exist (or a second start).  Each buffer serialises
// its table with its own plain mutex; the two global pointers belong to
// the library's start and end.
#ifndef NI_NIHSBUF_H
#define NI_NIHSBUF_H

#include <netdb.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/dptrc/dptrc.h"
#include "base/thr/thr.h"
#include "ni/niaddr.h"
#include "ni/nihslinear.h"

constexpr unsigned NI_LOOKUP_BUF = 0, NI_LOOKUP_BUF_ONLY = 1, NI_LOOKUP_NOBUF = 2;

// Host entry states (bits).
constexpr unsigned char STAT_SLOT_FREE = 0, STAT_UNKNOWN_ADDR = 1, STAT_UNKNOWN_NAME = 2, STAT_VALID_ADDR = 4,
                        STAT_VALID_NAME = 8;

// A caller's clock: microseconds, unsigned 32-bit.
using NI_HSBUF_CLOCK = uint32_t (*)();

// The base of every buffer: clock, last flush, table size, trace limit.
class NIHSIMPL {
  public:
    NIHSIMPL();
    virtual ~NIHSIMPL() = default;
    virtual int setIndexSize(unsigned int entries) = 0;
    virtual int setTimeFunc(void *func);
    virtual int flush() = 0;
    virtual int lockLineDump() = 0;
    virtual int unlockLineDump() = 0;
    // Writes the entry at the dump cursor and advances it (done 0), or
    // writes nothing and sets done 1 when no entry is left.
    virtual int dumpBufLine(char *line, unsigned int lineLen, unsigned char *done, unsigned int mode) = 0;

    void *getTimeFunc() const { return mTimeFunc; }
    time_t getLastFlushTime() const { return mLastFlushTime; }
    int setTraceLimit(unsigned int ms);
    unsigned getTraceLimit() const { return mTraceLimit; }
    unsigned getIndexSize() const { return mIndexSize; }
    // Milliseconds of the caller's clock, or of the wall clock modulo
    // 65536 s; the difference allows for one wrap of the latter.
    unsigned iClock() const;
    static unsigned iClockDiff(unsigned start, unsigned end);

    static constexpr char END_OF_LINE_CHAR = '\n';
    static constexpr char SEPERATOR_CHAR = '\t';
    static constexpr unsigned MAX_EXPIRE_TIME = 86400;
    static constexpr const char *EMPTY_STR = "~";
    static constexpr const char *UNKNOWN_STR = "-";

  protected:
    // The line of a system lookup that took longer than the trace limit:
    // quoted for names, bare for addresses and ports.
    void traceSlowLookup(const char *func, bool quoted, const char *what, bool failed, unsigned start,
                         CTRC_HDL trc) const;
    // Writes text into a dump line and moves the cursor on (done 0); -7
    // (recorded) when it does not fit, the cursor staying.
    static int putDumpLine(const char *func, char *line, unsigned lineLen, const char *text, unsigned *cursor,
                           unsigned char *done);
    // setIndexSize: drops the table (deallocate), then makes one of the new
    // size with the current timeouts (init); a failure of either is written
    // as an error line under func.
    template <typename Deallocate, typename Init>
    static int rebuildTable(const char *func, Deallocate deallocate, Init init) {
        int rc = deallocate();
        if (rc != 0)
            return stepFailed(func, "deallocate", rc);
        rc = init();
        return rc != 0 ? stepFailed(func, "init", rc) : rc;
    }

    void *mTimeFunc = nullptr;
    time_t mLastFlushTime;
    unsigned mIndexSize = 0;
    unsigned mTraceLimit = 0;

  private:
    static int stepFailed(const char *func, const char *step, int rc);
};

// The host buffer: timeouts of valid entries, unknown names and unknown
// addresses, in seconds.
class NIHIMPL : public NIHSIMPL {
  public:
    virtual int init(unsigned int entries, unsigned int validTimeout, unsigned int unknownNameTimeout,
                     unsigned int unknownAddrTimeout) = 0;
    virtual int getNodeAddr(const char *name, NI_NODEADDR *addr, unsigned int mode, int protocol, CTRC_HDL trc) = 0;
    virtual int getHostName(const NI_NODEADDR *addr, char *buf, unsigned int bufLen, unsigned char fq,
                            unsigned int mode, CTRC_HDL trc) = 0;
    virtual int setHostInvalid(const char *name, CTRC_HDL trc) = 0;
    virtual int setHostEntry(const char *name, const char *addrText, unsigned int state, unsigned int timestamp) = 0;
    // kinds: bit 1 valid entries, 2 unknown names, 4 unknown addresses.
    int setHostBufTimeout(unsigned int seconds, unsigned int kinds);
    int getHostBufTimeout(unsigned int *seconds, unsigned int kinds);

    static const char *const ENTRY_TYPE_STR[13];

  protected:
    // Whether a host name fits an entry; a warning under func when not.
    static bool nameFits(const char *func, const char *name, CTRC_HDL trc);
    // getNodeAddr's checks of the name: an empty one is refused (-2
    // recorded); one that does not fit an entry is refused in buffer-only
    // mode (-2 recorded), else asked for without the table.  *cacheable
    // tells whether the lookup may use the table.
    static int checkLookupName(const char *func, const char *name, unsigned int mode, CTRC_HDL trc, bool *cacheable);
    // setHostEntry's checks under func: a name that fits an entry, an
    // address text that reads (into *addr), a known entry state; NIEINVAL
    // with a warning otherwise.
    static int checkHostEntry(const char *func, const char *name, const char *addrText, unsigned int state,
                              NI_NODEADDR *addr);
    // The lines of what setHostEntry wrote into an entry: the timestamp (and
    // now), the address and the name when given, the state when not 0 and
    // what it invalidated.
    static void traceHostEntry(const char *func, time_t timestamp, time_t now, const char *name, const char *addrText,
                               unsigned int state);

    unsigned mValidTimeout = 0;
    unsigned mUnknownNameTimeout = 0;
    unsigned mUnknownAddrTimeout = 0;
};

// The service buffer: timeouts of valid entries, unknown names and
// unknown numbers, in seconds.
class NISIMPL : public NIHSIMPL {
  public:
    virtual int init(unsigned int entries, unsigned int validTimeout, unsigned int unknownNameTimeout,
                     unsigned int unknownNumberTimeout) = 0;
    virtual int getServNo(const char *name, uint16_t *port, unsigned int mode, CTRC_HDL trc) = 0;
    virtual int getServName(uint16_t port, char *buf, unsigned int bufLen, unsigned int mode, CTRC_HDL trc) = 0;
    virtual int traceServ(servent *entry, int level);

  protected:
    unsigned mValidTimeout = 0;
    unsigned mUnknownNameTimeout = 0;
    unsigned mUnknownNumberTimeout = 0;
};

// One rule of the address-selection policy NI_ADDR_POLICY: addresses that
// match address/mask get the precedence (0-1000).
struct PREFPOL {
    int prefixLen = -1;
    NI_NODEADDR addr{};
    NI_NODEADDR mask{};
    int precedence = 0;
};
constexpr int NI_MAX_POLICY_RULES = 20;
constexpr unsigned NI_MAX_POLICY_LEN = 1024;
constexpr unsigned NI_MAX_POLICY_RULE_LEN = 55;
// Reads a policy text ("address/prefix,precedence;..."): bad rules are
// skipped; 0, or -8 for an overlong text (no rules) or a 21st rule (the
// first 20 kept).  rules holds NI_MAX_POLICY_RULES, sorted longest prefix
// first.
int NiIReadAddrPolicy(const char *text, PREFPOL *rules, int *count, CTRC_HDL trc);

// The address of list (of the protocol's family: 0 any, 2 IPv4, 4 IPv6)
// with the highest precedence by the rules, the earlier one among equals,
// into *chosen; the precedence, or -1 when no rule matched (*chosen kept).
int NiIChoosePolicyAddr(const NI_NODEADDR *list, unsigned count, int protocol, const PREFPOL *rules, int ruleCount,
                        NI_NODEADDR *chosen);

// The operations that each host buffer implements in its own way.
#define NIHIMPL_OPERATIONS                                                                                             \
    int init(unsigned int entries, unsigned int validTimeout, unsigned int unknownNameTimeout,                         \
             unsigned int unknownAddrTimeout) override;                                                                \
    int getNodeAddr(const char *name, NI_NODEADDR *addr, unsigned int mode, int protocol, CTRC_HDL trc) override;      \
    int getHostName(const NI_NODEADDR *addr, char *buf, unsigned int bufLen, unsigned char fq, unsigned int mode,      \
                    CTRC_HDL trc) override;                                                                            \
    int setHostInvalid(const char *name, CTRC_HDL trc) override;                                                       \
    int setHostEntry(const char *name, const char *addrText, unsigned int state, unsigned int timestamp) override;     \
    int setIndexSize(unsigned int entries) override;                                                                   \
    int dumpBufLine(char *line, unsigned int lineLen, unsigned char *done, unsigned int mode) override;

// An entry of the IPv6 host buffer.
struct NI_HOSTBUF6 {
    unsigned char state = STAT_SLOT_FREE;
    char hostName[NI_MAX_HOSTNAME_LEN] = "";
    char cmpName[NI_MAX_HOSTNAME_LEN] = ""; // lower case
    uint16_t cmpLen = 0;
    NI_NODEADDR addr{};
    time_t timestamp = 0;
};

// The buffer made for hosts when IPv6 is in use.
class NIHIMPL_LINEAR6 : public NiILinearBuf<NIHIMPL, NI_HOSTBUF6> {
  public:
    using HOSTBUF = NI_HOSTBUF6;

    NIHIMPL_LINEAR6();
    ~NIHIMPL_LINEAR6() override;
    NIHIMPL_OPERATIONS
    int flush() override;

  private:
    int osLookupNameToAddr(const char *name, NI_NODEADDR *addr, int protocol, CTRC_HDL trc);
    // Misses (-1001) without a usable table; *usable tells whether an
    // answer of the system may be stored.
    int cacheLookupNameToAddr(const char *name, NI_NODEADDR *addr, bool *usable, CTRC_HDL trc);
    int cacheLookupAddrToName(const NI_NODEADDR *addr, char *buf, unsigned bufLen, unsigned char fq, bool *usable,
                              CTRC_HDL trc);
    int cacheAddName(const char *name, const NI_NODEADDR *addr, unsigned char state, CTRC_HDL trc);
    int cacheAddAddress(const NI_NODEADDR *addr, const char *name, unsigned char state, CTRC_HDL trc);
    int cacheAdd(const char *func, const char *name, const NI_NODEADDR *addr, unsigned char state);
    void cacheCleanup();
    bool expired(const HOSTBUF &e, time_t now) const;
    int deallocate();
    int initPolicy();

    PREFPOL *mPolicy = nullptr;
    unsigned mMark = 0;
    int mRuleCount = 0;
};

// An entry of the IPv4 host buffer.
struct NI_HOSTBUF4 {
    unsigned char state = STAT_SLOT_FREE;
    char hostName[NI_MAX_HOSTNAME_LEN] = "";
    uint16_t nameLen = 0; // compared first: most entries differ in it
    uint32_t addr = 0;
    time_t timestamp = 0;
};

// The buffer made for hosts when only IPv4 is in use: entries written
// round-robin, a full table emptied at once, names compared exactly.
class NIHIMPL_LINEAR : public NiIRoundRobinBuf<NIHIMPL, NI_HOSTBUF4> {
  public:
    using HOSTBUF = NI_HOSTBUF4;

    NIHIMPL_LINEAR();
    NIHIMPL_OPERATIONS

  private:
    bool tooOld(const HOSTBUF &e, time_t now) const;
    void cacheCleanup();
};

// An entry of the service buffer.
struct NI_SERVBUF {
    unsigned char state = 0; // 0 free, 1 unknown port, 2 unknown name, 4 valid
    char servName[NI_MAX_SERVNAME_LEN] = "";
    uint16_t port = 0;
    time_t expiry = 0;
};

// The service buffer: round-robin like the IPv4 host buffer; the system's
// own services are computed when the system does not know them.
class NISIMPL_LINEAR : public NiIRoundRobinBuf<NISIMPL, NI_SERVBUF> {
  public:
    using SERVBUF = NI_SERVBUF;

    NISIMPL_LINEAR();
    int init(unsigned int entries, unsigned int validTimeout, unsigned int unknownNameTimeout,
             unsigned int unknownNumberTimeout) override;
    int getServNo(const char *name, uint16_t *port, unsigned int mode, CTRC_HDL trc) override;
    int getServName(uint16_t port, char *buf, unsigned int bufLen, unsigned int mode, CTRC_HDL trc) override;
    int setIndexSize(unsigned int entries) override;
    int dumpBufLine(char *line, unsigned int lineLen, unsigned char *done, unsigned int mode) override;

  private:
    // Stores an answer under the lock: by name (the port only when valid)
    // or by port (the name only when valid).
    void store(Target target, bool byName, const char *name, uint16_t port, unsigned char state);
    // Whether the entry holds the key: a name (byName) or a port.
    static bool holdsKey(const SERVBUF &e, bool byName, const char *name, uint16_t port);
    // Under the lock: the first entry in use that holds the key and is not
    // unknown the other way round; -1 when none does.
    int findKey(bool byName, const char *name, uint16_t port) const;
    unsigned timeoutOf(unsigned char state) const;
    void cacheCleanup();
};

// Frees the entries that have expired and moves live entries from the
// back into the free slots at the front: the live entries then fill the
// slots 0 to the returned count - 1.  Entries have a state, 0 when free.
template <typename Entry, typename Expired> unsigned NiICompactTable(Entry *table, unsigned end, Expired expired) {
    auto live = [&](unsigned i) {
        if (table[i].state != 0 && expired(table[i]))
            table[i] = Entry{};
        return table[i].state != 0;
    };
    for (unsigned front = 0; front < end; ++front) {
        if (live(front))
            continue;
        while (end > front + 1 && !live(end - 1))
            --end;
        if (end <= front + 1)
            return front;
        table[front] = table[end - 1];
        table[--end] = Entry{};
    }
    return end;
}

// "valid-name", "valid-address", "valid-address/name", "unknown-name",
// "unknown-address" or "-".
const char *NiIHostStateText(unsigned char state);

// ---- Front end ----

// A cached name into the caller's buffer when it is longer than the name;
// -7 recorded ("%s: buffer too small (%d<=%d)") otherwise.
int NiICopyName(const char *func, const char *name, char *buf, unsigned bufLen);

// The records and error lines of a cache's start: a second start (-24,
// NIECALL) and a table of entries that could not be allocated (NIEINTERN).
int NiICacheAlreadyStarted(const char *func);
int NiICacheAllocFailed(const char *func, unsigned entries, std::size_t entrySize);

// Records rc (-2 or -3, whose template names what) with the formatted
// detail; returns rc.
int NiIRecordUnknown(int rc, const char *what, const char *file, int line, const char *detailFmt, ...) CTRC_FMT(5);

extern NIHIMPL *mspHBufImpl;
extern NISIMPL *mspSBufImpl;

int NiIHSBufInit(unsigned entries, unsigned hostValid, unsigned hostUnknownName, unsigned hostUnknownAddr,
                 unsigned servValid, unsigned servUnknownName, unsigned servUnknownNumber);
int NiIHSBufInit2(NIHIMPL *host, NISIMPL *serv);
int NiIHSBufRelease();
int NiHSBufInit(unsigned, unsigned, unsigned entries, unsigned hostValid, unsigned hostUnknownName,
                unsigned hostUnknownAddr, unsigned servValid, unsigned servUnknownName, unsigned servUnknownNumber);

// Host text (name or numeric) to an address of the protocol (0, 2 or 4);
// a NULL host is the loopback address.
int NiIGetNodeAddr(const char *host, int proto, NI_NODEADDR *addr, unsigned mode, CTRC_HDL trc);
// Host name of an address (NULL: "localhost"); on failure the buffer
// holds the numeric text.
int NiIGetHostName(const NI_NODEADDR *addr, char *buf, unsigned bufLen, unsigned char fq, unsigned mode, CTRC_HDL trc);
// Decimal text up to 65535 (no lookup) or a service name to a port.
int NiIGetServNo(const char *serv, uint16_t *port, unsigned mode, CTRC_HDL trc);
// Service name of a port; on failure the buffer holds the decimal port.
int NiIGetServName(uint16_t port, char *buf, unsigned bufLen, unsigned mode, CTRC_HDL trc);

int NiISetHSBufIndexSize(unsigned size);
unsigned NiIGetHSBufIndexSize();
int NiISetHBufTimeout(unsigned seconds, unsigned kinds);
int NiIGetHBufTimeout(unsigned *seconds, unsigned kinds);
int NiISetHBufEntry(int family, const char *name, const char *addrText, unsigned state, unsigned timestamp);
int NiISetHostInvalid(const char *name, CTRC_HDL trc);
int NiISetHSBufTraceLimit(unsigned ms);
unsigned NiIGetHSBufTraceLimit();
int NiISetHSBufTimeFunc(void *func);
void *NiIGetHSBufTimeFunc();
int NiIHSBufFlush();
// Both tables as text (mode 2 compact, 3 raw); *len in: room, out: bytes
// used with the NUL.  *done 0 when it did not all fit: call again larger.
int NiHBufPrintBuf(char *buf, int *len, unsigned char *done);
int NiHBufPrintBufInternal(char *buf, int *len, unsigned char *done, unsigned mode);
// Both tables machine-readable in a new block (free it), then the process
// id and the time of the last host flush.
int NiHSBufGetAll(char **data, unsigned *len);

// Computed names of the system's own services (qordpNN, qorgwNN and the
// same with "s": 3200+NN, 3300+NN, 4700+NN, 4800+NN).
int NiIQorServNameCheck(const char *name);
int NiIQorNetServNoCheck(uint16_t port);
int NiIGetCalcNetServNoForServName(const char *name, uint16_t *port);
int NiIGetCalcServNameForNetServNo(uint16_t port, char *buf, unsigned bufLen);

#endif
