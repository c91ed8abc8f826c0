// Per-thread results of non-reentrant C library calls.
//
// The thread library defines asctime, ctime, gmtime, localtime, getgrnam,
// getgrgid, gethostbyname, gethostbyaddr, gethostent, getlogin, getpwent,
// getpwnam, getpwuid, getservbyname, getservbyport, getservent, getspent,
// readdir64, rand, srand, strtok and ttyname under the C library's own names
// (and exports them, so shared libraries loaded later use them as well).
// Each calls the reentrant form and keeps its result in a block owned by the
// calling thread: a result stays valid until the same thread calls the same
// function again, or ends.  Errors are the C library's: null with errno (or
// h_errno) as the reentrant call left it, ENOMEM when a buffer cannot grow.
// rand starts from seed 1 in every thread; srand changes the caller's seed.
#ifndef BASE_THR_THRGLOB_H
#define BASE_THR_THRGLOB_H

#include <dirent.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <shadow.h>
#include <time.h>

#include <cstddef>

// Sizes of the result buffers.
constexpr std::size_t THR_TIME_TEXT = 26;
constexpr std::size_t THR_NET_BUF = 1025;

// The calling thread's block, zero-filled when made.  The buffers reached
// through pointers grow on demand and belong to the block.
struct THR_IGLOB {
    char asctimeBuf[THR_TIME_TEXT];
    char ctimeBuf[THR_TIME_TEXT];
    tm gmtimeTm;
    tm localtimeTm;
    unsigned randSeed;
    char *strtokSave;
    char *ttyBuf;
    std::size_t ttySize;
    group grnam;
    char *grnamBuf;
    std::size_t grnamSize;
    group grgid;
    char *grgidBuf;
    std::size_t grgidSize;
    hostent hostByName;
    hostent hostByAddr;
    hostent hostEnt;
    // Host and service results, growing from THR_NET_BUF: gethostbyname,
    // gethostbyaddr, gethostent, getservbyname, getservbyport, getservent.
    char *netBuf[6];
    std::size_t netSize[6];
    passwd pwent;
    char *pwentBuf;
    std::size_t pwentSize;
    char *loginBuf;
    std::size_t loginSize;
    passwd pwnam;
    char *pwnamBuf;
    std::size_t pwnamSize;
    passwd pwuid;
    char *pwuidBuf;
    std::size_t pwuidSize;
    servent servEnt;
    servent servByName;
    servent servByPort;
    spwd spent;
    char *spentBuf;
    std::size_t spentSize;
    dirent64 dirent;
};

// The calling thread's block, made (seed 1) on first use; null when the
// library or its key cannot be set up or there is no memory.
THR_IGLOB *ThrIGlobGet();
// Destructor of the block's key; null means the caller's own block.
void ThrIDestructor(void *block);

// Plain wrappers with the caller's storage.
char *ThrAsctime(const tm *t, char *buffer);
char *ThrCtime(const time_t *t, char *buffer);
tm *ThrLocaltime(const time_t *t, tm *result);
tm *ThrGmtime(const time_t *t, tm *result);
int ThrRand(unsigned *seed);
// The bounded tokenizer; a null text with a null save pointer: EINVAL, null.
char *ThrStrtok(char *text, const char *delims, char **save);

// The system's text for errno value err in buffer (size bytes, always
// terminated): "(%d) - illegal errno" without a text, "(%d) - error text
// too long" when it does not fit.  Null for a size below 1.
char *ThrStrError(int err, char *buffer, int size);

#endif
