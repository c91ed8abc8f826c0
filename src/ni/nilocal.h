// nilocal.h - whether an address belongs to this host, and the host's own
// name.  Loopback addresses are local without asking the system; the any
// addresses never are; IPv6 link-local addresses are compared with the
// interfaces' own; others are tried with a bind or compared with a list of
// the interface addresses, cached for QOR_NI_LOCAL_CHECK_CACHE seconds
// (default 3, 0 = no cache) until it is flushed.  The check answers 1 or 0,
// never an error: a failure inside it is traced and reads as not local.
#ifndef NI_NILOCAL_H
#define NI_NILOCAL_H

#include <cstdint>

#include "base/dptrc/dptrc.h"
#include "base/thr/thr.h"
#include "ni/niaddr.h"
#include "si/si.h"

// The cached list of the host's own addresses.  Array, number and capacity
// are guarded by the mutex; the time of the last refresh is a 64-bit
// atomic, so the interval test takes no lock.
class NiILHAddrList {
  public:
    ~NiILHAddrList();
    // Makes the mutex (once) and stores the refresh interval in seconds.
    int init(uint32_t interval);
    // Empties the list; the next check reads the interfaces again.
    void flush();
    // At least capacity entries (the list becomes empty when it grows).
    int realloc(uint64_t capacity);
    // Reads the interfaces into an empty list once the interval has passed
    // since the last refresh.  0, or the failure's code (time kept).
    int refresh(int64_t now, unsigned char linkLocal, CTRC_HDL trc);
    // 1 when addr is in the list; 0 also when the mutex cannot be taken.
    unsigned char contains(const NI_NODEADDR *addr, CTRC_HDL trc);
    uint32_t interval() const { return mInterval; }

  private:
    uint32_t mInterval = 0;
    NI_NODEADDR *mAddrs = nullptr;
    uint64_t mCount = 0;
    uint64_t mCapacity = 0;
    int64_t mLastRefresh = 0;
    THR_MTX mMutex{};
    bool mMutexMade = false;
};

// The system services of the check; tests replace them to count calls.
struct NI_LH_SYS {
    SI_RC (*socketIPv4)(int type, SI_SOCK *sock);
    SI_RC (*socketIPv6)(int type, SI_SOCK *sock);
    int (*nodeAddrList)(NI_NODEADDR *list, unsigned char *upFlags, unsigned max, unsigned char linkLocal,
                        unsigned *count);
    const char *nonLocalBindFile[2]; // IPv4, IPv6
};
extern const NI_LH_SYS NI_LH_SYS_DEFAULT;
extern NI_LH_SYS niLHSys;

// Reads the host name and the cache interval.  -24 when already done.
int NiILHInit();
// Forgets the host name; the next use initialises again.  0.
int NiILHRelease();
// The host name cut to bufLen - 1 characters; -7 when it does not fit.
int NiIGetLocalName(char *name, int bufLen);
void NiIFlushLocalCheckCache();
// 1 when addr is one of this host's addresses; bindTest 1 tries a bind
// unless the system allows binding to foreign addresses.
unsigned char NiILocalCheck(const NI_NODEADDR *addr, CTRC_HDL trc, unsigned char bindTest);
// 1 once the system has been seen to allow binding to foreign addresses;
// the setting files are read at most once a minute (the time of the last
// reading, 0 before the first, is atomic).
int NiIIsNonLocalBindActive();
extern int32_t niNonLocalBindSet;
extern int64_t niLastTimeNonLocalBindChecked;

#endif
