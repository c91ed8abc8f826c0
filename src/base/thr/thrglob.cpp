// The per-thread block and the C library functions replaced through it.
#include "base/thr/thrglob.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/thr/thr_internal.h"

namespace {

// Replaces C library functions that keep static state with versions that run the reentrant form on
// storage of the calling thread. Each replacement gets the thread's block from ThrIGlobGet, which
// on first use sets up the library, the key held here and the block. Results of unknown size go
// through CallGrowing, which leaves the enlarged buffer in the block for that thread's next call.
// ThrIDestructor frees the block with its buffers when the thread ends. The key is shared between
// threads and read atomically, while a block is used by its own thread and needs no lock.
THR_KEY g_glob_key = THR_KEY_NONE;

// Growing buffers give up once a buffer of this size was too small.
constexpr std::size_t GROW_LIMIT = 1048576;
// ttyname starts at 64 bytes and adds 64 at a time: a failure at 1024 still allows one more try at
// 1088, the last.
constexpr std::size_t TTY_GROW_LIMIT = 1024;

// A growing result buffer: pointer and recorded size inside the block.
struct Buffer {
    // References, not copies, so that a buffer moved or enlarged by CallGrowing is recorded in the
    // block itself.
    char *&data;
    std::size_t &size;
};

// Calls call(buffer, size) -> 0 or an error number, allocating the buffer
// with `initial` bytes first and enlarging it by `step` while the call
// reports ERANGE and the size that failed is at most `limit`.  False with
// errno set when the call failed or no memory was left.
template <class Call>
bool CallGrowing(Buffer buf, std::size_t initial, std::size_t step, std::size_t limit, Call call) {
    // Only a thread's first call allocates; later calls start with the size an earlier one grew
    // to.
    if (buf.data == nullptr) {
        buf.data = static_cast<char *>(std::malloc(initial));
        if (buf.data == nullptr) {
            errno = ENOMEM;
            return false;
        }
        buf.size = initial;
    }
    for (;;) {
        int err = call(buf.data, buf.size);
        if (err == 0) {
            return true;
        }
        // The size tested is the one that just failed, so the last try lies above the limit: steps
        // of 1024 reach 1048576, grow once more to 1049600 and stop there with ERANGE in errno.
        if (err != ERANGE || buf.size > limit) {
            errno = err;
            return false;
        }
        // A failed realloc leaves the old buffer alive, so pointer and size change only on success
        // and the block still owns a usable buffer.
        auto *bigger = static_cast<char *>(std::realloc(buf.data, buf.size + step));
        if (bigger == nullptr) {
            errno = ENOMEM;
            return false;
        }
        buf.data = bigger;
        buf.size += step;
    }
}

// The user and group look-ups return their error number instead of setting
// errno, and leave the result null when there is no such entry.
template <class Call> void *LookUp(Buffer buf, std::size_t initial, Call call) {
    void *result = nullptr;
    // The first size is also the step, so 1024 grows to 2048, then 3072. A missing entry counts as
    // success with a null result, and no errno is set for it here.
    bool ok =
        CallGrowing(buf, initial, initial, GROW_LIMIT, [&](char *b, std::size_t n) { return call(b, n, &result); });
    return ok ? result : nullptr;
}

// Host look-ups report ERANGE in errno with h_errno NETDB_INTERNAL, and
// their failure in h_errno, as the functions they replace do.
template <class Call> hostent *HostLookUp(THR_IGLOB *g, int slot, Call call) {
    hostent *result = nullptr;
    int herr = 0;
    // Codes other than ERANGE become 0 so that CallGrowing stops without touching errno; the null
    // result then sends herr to h_errno below.
    bool ok = CallGrowing(Buffer{g->netBuf[slot], g->netSize[slot]}, THR_NET_BUF, THR_NET_BUF, GROW_LIMIT,
                          [&](char *b, std::size_t n) { return call(b, n, &result, &herr) == ERANGE ? ERANGE : 0; });
    if (!ok) {
        // Reached when memory ran out or the largest buffer was still too small; NETDB_INTERNAL
        // tells the caller to look at errno.
        h_errno = NETDB_INTERNAL;
        return nullptr;
    }
    if (result == nullptr) {
        h_errno = herr;
    }
    return result;
}

template <class Call> servent *ServLookUp(THR_IGLOB *g, int slot, Call call) {
    servent *result = nullptr;
    // Failures other than ERANGE end the loop here too, but show only as a null result, since
    // service look-ups have no h_errno.
    bool ok = CallGrowing(Buffer{g->netBuf[slot], g->netSize[slot]}, THR_NET_BUF, THR_NET_BUF, GROW_LIMIT,
                          [&](char *b, std::size_t n) { return call(b, n, &result) == ERANGE ? ERANGE : 0; });
    return ok ? result : nullptr;
}

// Indexes of netBuf and netSize, which have six elements each, so a further slot needs larger
// arrays. With a slot per function, gethostbyaddr leaves the strings of an earlier gethostbyname
// result intact.
enum NetSlot { HOST_BY_NAME, HOST_BY_ADDR, HOST_ENT, SERV_BY_NAME, SERV_BY_PORT, SERV_ENT };

} // namespace

THR_IGLOB *ThrIGlobGet() {
    // This must come first: ThrKeyGet takes the key mutex only once the library is initialised,
    // and concurrent first calls rely on that mutex.
    if (ThrIProcInit() != THR_ERR_OK) {
        return nullptr;
    }
    if (__atomic_load_n(&g_glob_key, __ATOMIC_ACQUIRE) == THR_KEY_NONE) {
        // The key has to be made here, with its destructor, because ThrKeyVarGet would create an
        // unset key without one and blocks would outlive their threads. If two threads both see
        // the key unset, the second gets THR_ERR_EXISTS and uses the first one's key.
        THR_RC rc = ThrKeyGet(&g_glob_key, ThrIDestructor);
        if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) {
            return nullptr;
        }
    }
    auto *g = static_cast<THR_IGLOB *>(ThrKeyVarGet(&g_glob_key));
    if (g != nullptr) {
        return g;
    }
    // The zero fill matters: CallGrowing takes a null pointer to mean that a buffer has yet to be
    // allocated.
    g = static_cast<THR_IGLOB *>(std::calloc(1, sizeof(THR_IGLOB)));
    if (g == nullptr) {
        return nullptr;
    }
    g->randSeed = 1;
    ThrKeyVarSet(&g_glob_key, g);
    return g;
}

void ThrIDestructor(void *block) {
    // With an unset key the look-up below would create a new key, so the call ends here instead.
    if (!ThrIInitDone() || __atomic_load_n(&g_glob_key, __ATOMIC_ACQUIRE) == THR_KEY_NONE) {
        return;
    }
    auto *g = static_cast<THR_IGLOB *>(block != nullptr ? block : ThrKeyVarGet(&g_glob_key));
    // Cleared before the memory goes, so that a later ThrIGlobGet in this thread makes a new block
    // instead of finding the freed one.
    ThrKeyVarSet(&g_glob_key, nullptr);
    if (g == nullptr) {
        return;
    }
    // Buffers of functions the thread did not call are null, which free accepts. A new buffer
    // pointer in the block must join this list; strtokSave is absent because it points into the
    // caller's text.
    for (char *buf :
         {g->grnamBuf, g->grgidBuf, g->loginBuf, g->pwentBuf, g->pwnamBuf, g->pwuidBuf, g->ttyBuf, g->spentBuf}) {
        std::free(buf);
    }
    for (char *buf : g->netBuf) {
        std::free(buf);
    }
    std::free(g);
}

// ---- Replacements under the C library's names ----

extern "C" {

// asctime_r is not told the buffer size and needs 26 bytes, the length of asctimeBuf.
char *asctime(const tm *t) noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    return g != nullptr ? asctime_r(t, g->asctimeBuf) : nullptr;
}

char *ctime(const time_t *t) noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    return g != nullptr ? ctime_r(t, g->ctimeBuf) : nullptr;
}

// The result is kept apart from localtime's, so a thread can hold one of each and compare them.
tm *gmtime(const time_t *t) noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    return g != nullptr ? gmtime_r(t, &g->gmtimeTm) : nullptr;
}

tm *localtime(const time_t *t) noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    return g != nullptr ? localtime_r(t, &g->localtimeTm) : nullptr;
}

// The structure lies in the block and its strings in grnamBuf, so a second call by the thread
// overwrites or moves what the first returned.
group *getgrnam(const char *name) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return static_cast<group *>(LookUp(Buffer{g->grnamBuf, g->grnamSize}, 1024, [&](char *b, std::size_t n, void **r) {
        return getgrnam_r(name, &g->grnam, b, n, reinterpret_cast<group **>(r));
    }));
}

group *getgrgid(gid_t gid) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return static_cast<group *>(LookUp(Buffer{g->grgidBuf, g->grgidSize}, 1024, [&](char *b, std::size_t n, void **r) {
        return getgrgid_r(gid, &g->grgid, b, n, reinterpret_cast<group **>(r));
    }));
}

// Only the entry is per thread. The reading position belongs to the C library and is shared, so
// threads calling this together split the entries between them.
passwd *getpwent() {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return static_cast<passwd *>(LookUp(Buffer{g->pwentBuf, g->pwentSize}, 1024, [&](char *b, std::size_t n, void **r) {
        int rc = getpwent_r(&g->pwent, b, n, reinterpret_cast<passwd **>(r));
        return rc == ENOENT ? 0 : rc; // the end of the entries is no error
    }));
}

passwd *getpwnam(const char *name) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return static_cast<passwd *>(LookUp(Buffer{g->pwnamBuf, g->pwnamSize}, 1024, [&](char *b, std::size_t n, void **r) {
        return getpwnam_r(name, &g->pwnam, b, n, reinterpret_cast<passwd **>(r));
    }));
}

passwd *getpwuid(uid_t uid) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return static_cast<passwd *>(LookUp(Buffer{g->pwuidBuf, g->pwuidSize}, 1024, [&](char *b, std::size_t n, void **r) {
        return getpwuid_r(uid, &g->pwuid, b, n, reinterpret_cast<passwd **>(r));
    }));
}

spwd *getspent() {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return static_cast<spwd *>(LookUp(Buffer{g->spentBuf, g->spentSize}, 1025, [&](char *b, std::size_t n, void **r) {
        int rc = getspent_r(&g->spent, b, n, reinterpret_cast<spwd **>(r));
        // Passed on unchanged, ENOENT would end up in errno; as 0 the end of the list is a plain
        // null.
        return rc == ENOENT ? 0 : rc;
    }));
}

char *getlogin() {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    // Sizes run 10, 19, 28 and so on until the name fits.
    bool ok = CallGrowing(Buffer{g->loginBuf, g->loginSize}, 10, 9, GROW_LIMIT,
                          [](char *b, std::size_t n) { return getlogin_r(b, n); });
    // Read from the block after the call, since growing may have moved the buffer.
    return ok ? g->loginBuf : nullptr;
}

char *ttyname(int fd) noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    bool ok = CallGrowing(Buffer{g->ttyBuf, g->ttySize}, 64, 64, TTY_GROW_LIMIT,
                          [fd](char *b, std::size_t n) { return ttyname_r(fd, b, n); });
    return ok ? g->ttyBuf : nullptr;
}

hostent *gethostbyname(const char *name) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return HostLookUp(g, HOST_BY_NAME, [&](char *b, std::size_t n, hostent **r, int *herr) {
        return gethostbyname_r(name, &g->hostByName, b, n, r, herr);
    });
}

hostent *gethostbyaddr(const void *addr, socklen_t len, int type) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return HostLookUp(g, HOST_BY_ADDR, [&](char *b, std::size_t n, hostent **r, int *herr) {
        return gethostbyaddr_r(addr, len, type, &g->hostByAddr, b, n, r, herr);
    });
}

hostent *gethostent() {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return HostLookUp(g, HOST_ENT, [&](char *b, std::size_t n, hostent **r, int *herr) {
        return gethostent_r(&g->hostEnt, b, n, r, herr);
    });
}

servent *getservbyname(const char *name, const char *proto) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return ServLookUp(g, SERV_BY_NAME, [&](char *b, std::size_t n, servent **r) {
        return getservbyname_r(name, proto, &g->servByName, b, n, r);
    });
}

servent *getservbyport(int port, const char *proto) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return ServLookUp(g, SERV_BY_PORT, [&](char *b, std::size_t n, servent **r) {
        return getservbyport_r(port, proto, &g->servByPort, b, n, r);
    });
}

servent *getservent() {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    return ServLookUp(g, SERV_ENT,
                      [&](char *b, std::size_t n, servent **r) { return getservent_r(&g->servEnt, b, n, r); });
}

// readdir64_r is deprecated in favour of readdir64, the very function
// replaced here; the result goes to the caller's block all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
dirent64 *readdir64(DIR *dir) {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    dirent64 *result = nullptr;
    // At the end of the directory the call returns 0 with a null result, so errno stays untouched
    // and a caller who cleared it can tell the end from an error. The entry is one per thread, not
    // per stream: reading a second directory replaces the first one's entry.
    int err = readdir64_r(dir, &g->dirent, &result);
    if (err != 0) {
        errno = err;
        return nullptr;
    }
    return result;
}
#pragma GCC diagnostic pop

int rand() noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    // rand_r advances the seed in the block, so threads do not disturb each other's sequences.
    // Without a block the time in seconds stands in.
    return g != nullptr ? rand_r(&g->randSeed) : static_cast<int>(time(nullptr));
}

void srand(unsigned seed) noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    if (g != nullptr) {
        g->randSeed = seed;
    }
}

char *strtok(char *text, const char *delims) noexcept {
    THR_IGLOB *g = ThrIGlobGet();
    if (g == nullptr) {
        return nullptr;
    }
    if (text != nullptr) {
        g->strtokSave = nullptr;
    }
    // A null text continues from strtokSave, which exists once per thread: starting a second text
    // ends the scan of the first.
    return strtok_r(text, delims, &g->strtokSave);
}

} // extern "C"
