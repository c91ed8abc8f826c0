// Session caches: the layer's client cache (most recent first, a release
// queue for removed entries still used by sessions, an expiry sweep at
// additions) and the settings and expiry of the library's server caches.
#include <cstdlib>
#include <cstring>

#include "ssl/ssslcred.h"

// Keeps client connections for resumption in one list under a global lock, and runs the servers'
// cache cleanup on a schedule. An entry enters through QorISSLAddToCache with one user, gains
// another with each successful QorISSLUseSessionCache and loses one in QorISSLReleaseCacheEntry.
// Leaving the cache and being freed are separate steps: QorISSLDeleteFromCache unlinks an entry at
// once, but while it has users it waits in the queue list for its last release. A nonzero locked
// argument says that the caller already holds the cache lock. The server functions work on an
// xSSL_CTX instead and touch neither list.
int32_t qorssl_cli_cache_size = 500, qorssl_cli_cache_lifetime = 3600;
int32_t qorssl_srv_cache_size = 15000, qorssl_srv_cache_lifetime = 1800;

namespace {

time_t SystemClock() { return time(nullptr); }

constexpr int32_t LIFETIME_MIN = 10, LIFETIME_MAX = 14400;
constexpr int32_t SERVER_SIZE_MAX = 1000000, CLIENT_SIZE_MAX = 5000;
constexpr time_t SWEEP_DELAY = 10;
constexpr int32_t EXPIRY_INTERVAL_MIN = 20, EXPIRY_INTERVAL_MAX = 120;

// Both lists run between two fixed end entries.
struct CacheList {
    // The end entries hold no session. They give each linked entry two real neighbours, so Unlink
    // and PushFront need no special case for an empty list or its first and last places.
    SSSL_CACHE head, tail;
    // Forgets whatever is linked without freeing it, so entries must be dealt with beforehand. The
    // ends point into this very object, so a CacheList must not be copied.
    void Reset() {
        head = tail = SSSL_CACHE{};
        head.next = &tail;
        tail.prev = &head;
    }
};
CacheList cache, queue;
int32_t cache_count;
time_t next_sweep;

// As globals the lists start zeroed, so a null head.next means they were never set up. Call it
// with the cache lock held and before walking or extending a list.
void EnsureLists() {
    if (cache.head.next == nullptr) {
        cache.Reset();
        queue.Reset();
    }
}

void Unlink(SSSL_CACHE *e) {
    // A null next marks an entry that is in no list: never linked, already unlinked, or let go by
    // a flush. FreeEntry relies on this to take entries in any of these states.
    if (e->next == nullptr)
        return;
    e->next->prev = e->prev;
    e->prev->next = e->next;
    e->next = e->prev = nullptr;
}

void PushFront(CacheList &list, SSSL_CACHE *e) {
    e->next = list.head.next;
    e->prev = &list.head;
    list.head.next->prev = e;
    list.head.next = e;
}

void FreeEntry(SSSL_CACHE *e) {
    Unlink(e);
    if (e->free_fn != nullptr)
        e->free_fn(e->ssl);
    QorISSLReleaseCTX(&e->ctx, 1);
    std::free(e->target);
    std::free(e->server_name);
    std::free(e->cipher_suites);
    std::memset(e, 0, sizeof *e);
    std::free(e);
}

bool IsEndEntry(const SSSL_CACHE *e) { return e == &cache.head || e == &cache.tail; }

// Removes entries created at or before now - lifetime, when the sweep is due.
void Sweep(time_t now) {
    time_t limit = now - qorssl_cli_cache_lifetime;
    // Both sides are creation times, not clock readings. With a lifetime of 3600 and an oldest
    // entry from 10000, next_sweep is 10010, so the list is walked again only once now passes
    // 13610, ten seconds after that entry expired.
    if (limit <= next_sweep)
        return;
    int removed = 0;
    time_t oldest = now + SWEEP_DELAY;
    for (SSSL_CACHE *e = cache.head.next; e != &cache.tail;) {
        // Read before the deletion, which may free the entry or relink it into the queue; either
        // way its next no longer leads through the cache.
        SSSL_CACHE *next = e->next;
        if (e->created <= limit) {
            QorISSLDeleteFromCache(&e, 1, 0);
            removed++;
        } else if (e->created < oldest) {
            oldest = e->created;
        }
        e = next;
    }
    next_sweep = oldest + SWEEP_DELAY;
    QorISSLTrc(2, "  Client SSL cache cleanup: %d removed, %d still in cache (max %d)\n", removed, cache_count,
               qorssl_cli_cache_size);
}

bool SameText(const char *a, const char *b, size_t len) {
    // The caller has already compared the lengths. A missing text and an empty one both have
    // length 0 but do not match, because only two null pointers count as equal here.
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::memcmp(a, b, len) == 0;
}

size_t LengthOf(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

} // namespace

time_t (*qorssl_cache_clock)() = SystemClock;

SSSL_RC QorISSLVerifyCTXCacheParams(SSSL_ROLE_T role, int32_t *size, int32_t *lifetime) {
    bool server = role == SSSL_ROLE_SERVER;
    // Zero in either value switches caching off, so both become zero. Otherwise a negative value
    // selects the role's default and the rest is brought into range: a server asking for size -1
    // and lifetime 5 gets 15000 and 10.
    if (*size == 0 || *lifetime == 0) {
        *size = *lifetime = 0;
        return QOR_O_K;
    }
    if (*lifetime < 0)
        *lifetime = server ? qorssl_srv_cache_lifetime : qorssl_cli_cache_lifetime;
    else if (*lifetime < LIFETIME_MIN)
        *lifetime = LIFETIME_MIN;
    else if (*lifetime > LIFETIME_MAX)
        *lifetime = LIFETIME_MAX;
    if (*size < 0)
        *size = server ? qorssl_srv_cache_size : qorssl_cli_cache_size;
    int32_t max = server ? SERVER_SIZE_MAX : CLIENT_SIZE_MAX;
    if (*size > max)
        *size = max;
    return QOR_O_K;
}

SSSL_RC QorISSLInitCache(int32_t size) {
    // The flush takes the lock itself, so the caller must not hold it. A negative size empties the
    // cache but keeps the current maximum.
    QorISSLFlushClientCache(0);
    if (size >= 0)
        qorssl_cli_cache_size = size;
    return QOR_O_K;
}

int32_t QorISSLClientCacheCount() {
    QorISSLLockCache();
    int32_t n = cache_count;
    QorISSLUnlockCache();
    return n;
}

// With an entry in *out, the cache owns ssl and later frees it through free_fn, and the caller
// owes one release. When *out stays null, because caching is off or memory ran out, ssl still
// belongs to the caller.
SSSL_RC QorISSLAddToCache(const char *target, size_t target_len, const char *server_name, const char *cipher_suites,
                          xSSL_CTX *ctx, SSSL_AUTH_T auth, VkSsl *ssl, QORSSL_FREE_SSL_FN free_fn, SSSL_CACHE **out) {
    *out = nullptr;
    if (qorssl_cli_cache_size <= 0)
        return QOR_O_K;
    auto *e = static_cast<SSSL_CACHE *>(std::calloc(1, sizeof(SSSL_CACHE)));
    if (e == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    time_t now = qorssl_cache_clock();
    e->target = QorISSLDupStringB7(target != nullptr ? target : "", target_len);
    e->target_len = target_len;
    e->server_name_len = LengthOf(server_name);
    e->cipher_suites_len = LengthOf(cipher_suites);
    e->server_name = server_name != nullptr ? QorISSLDupStringB7(server_name, 0) : nullptr;
    e->cipher_suites = cipher_suites != nullptr ? QorISSLDupStringB7(cipher_suites, 0) : nullptr;
    if (e->target == nullptr || (server_name != nullptr && e->server_name == nullptr) ||
        (cipher_suites != nullptr && e->cipher_suites == nullptr)) {
        FreeEntry(e); // nothing of it is linked or counted yet
        return SSSLERR_OUT_OF_MEMORY;
    }
    e->ssl = ssl;
    e->free_fn = free_fn;
    e->auth_type = static_cast<uint32_t>(auth);
    e->users = 1;
    e->created = e->last_used = now;
    QorISSLUseCTXwithMTX(ctx);
    e->ctx = ctx;
    QorISSLLockCache();
    EnsureLists();
    // Sweeping before the new entry is linked lets expired entries make room first, which can
    // spare a live one from the size check below.
    Sweep(now);
    PushFront(cache, e);
    cache_count++;
    *out = e;
    // With a maximum of 500 the 501st entry pushes out the one at the tail, the least recently
    // used. The test for two keeps the new entry from being its own victim.
    if (cache_count >= 2 && cache_count > qorssl_cli_cache_size) {
        SSSL_CACHE *last = cache.tail.prev;
        QorISSLDeleteFromCache(&last, 1, 0);
    }
    QorISSLUnlockCache();
    return QOR_O_K;
}

SSSL_RC QorISSLUseSessionCache(const char *target, size_t target_len, const char *server_name,
                               const char *cipher_suites, xSSL_CTX *ctx, SSSL_AUTH_T auth, VkSsl *ssl,
                               QORSSL_COPY_SSL_FN copy_fn, SSSL_CACHE **out) {
    *out = nullptr;
    if (target == nullptr)
        return QOR_O_K;
    size_t snLen = LengthOf(server_name), csLen = LengthOf(cipher_suites);
    time_t now = qorssl_cache_clock();
    QorISSLLockCache();
    EnsureLists();
    SSSL_CACHE *chosen = nullptr;
    for (SSSL_CACHE *e = cache.head.next; e != &cache.tail && chosen == nullptr;) {
        SSSL_CACHE *next = e->next;
        bool candidate = e->target_len == target_len && e->server_name_len == snLen && e->cipher_suites_len == csLen &&
                         e->auth_type == static_cast<uint32_t>(auth) && e->ctx != nullptr && ctx != nullptr &&
                         e->ctx->lib_ctx == ctx->lib_ctx && QorISSLstrncasecmp(e->target, target, target_len) == 0;
        // An expired entry goes as soon as target, authentication type, library context and text
        // lengths match, before the server name and cipher suites are compared.
        if (candidate && now - e->created > qorssl_cli_cache_lifetime)
            QorISSLDeleteFromCache(&e, 1, 0);
        else if (candidate && SameText(e->server_name, server_name, snLen) &&
                 SameText(e->cipher_suites, cipher_suites, csLen))
            chosen = e;
        e = next;
    }
    if (chosen != nullptr) {
        if (copy_fn(ssl, chosen->ssl) != QOR_O_K) {
            QorISSLTrc(3, "  %.64s(): CopySessionBySSL() failed\n", "QorISSLUseSessionCache");
            // Clears chosen as well, so the caller gets no entry and negotiates a new session, and
            // the entry that could not be copied is not tried again.
            QorISSLDeleteFromCache(&chosen, 1, 0);
        } else {
            chosen->users++;
            chosen->last_used = now;
            // Moving the entry to the front keeps the tail the least recently used. Its creation
            // time stays, so resuming a session does not prolong its life.
            Unlink(chosen);
            PushFront(cache, chosen);
        }
    }
    int32_t count = cache_count;
    QorISSLUnlockCache();
    *out = chosen;
    QorISSLTrc(3, "  %.64s(): %.32s %.32s session (%lu cached)\n", "QorISSLUseSessionCache",
               chosen != nullptr ? "Trying resume" : "Creating NEW", auth == 0 || auth == 4 ? "anon-cli" : "cli",
               static_cast<unsigned long>(count));
    return QOR_O_K;
}

SSSL_RC QorISSLDeleteFromCache(SSSL_CACHE **slot, int locked, int mode) {
    SSSL_CACHE *e = *slot;
    *slot = nullptr;
    if (e == nullptr || IsEndEntry(e))
        return QOR_O_K;
    if (!locked)
        QorISSLLockCache();
    SSSL_CACHE *kept = e;
    // Mode 1 also gives up the caller's own use first. If that was the last use of an entry
    // already removed, the release has freed it and e must not be touched again.
    if (mode != 1 || QorISSLReleaseCacheEntry(&kept, 1) == 0) {
        if (!e->removed) {
            Unlink(e);
            cache_count--;
            e->removed = 1;
        }
        if (e->users == 0)
            FreeEntry(e);
        else if (e->next == nullptr)
            PushFront(queue, e);
    }
    if (!locked)
        QorISSLUnlockCache();
    return QOR_O_K;
}

int QorISSLReleaseCacheEntry(SSSL_CACHE **slot, int locked) {
    SSSL_CACHE *e = *slot;
    *slot = nullptr;
    if (e == nullptr)
        return 0;
    if (!locked)
        QorISSLLockCache();
    if (e->users > 0)
        e->users--;
    int freed = 0;
    // An entry without users that is still in the cache stays there for later lookups; only a
    // removed one is freed.
    if (e->removed && e->users == 0) {
        FreeEntry(e);
        freed = 1;
    }
    if (!locked)
        QorISSLUnlockCache();
    return freed;
}

SSSL_RC QorISSLFlushCacheByCTX(xSSL_CTX *ctx, int locked, int32_t *count) {
    *count = 0;
    if (!locked)
        QorISSLLockCache();
    EnsureLists();
    for (SSSL_CACHE *e = cache.head.next; e != &cache.tail;) {
        SSSL_CACHE *next = e->next;
        if (e->ctx == ctx) {
            QorISSLDeleteFromCache(&e, 1, 0);
            (*count)++;
        }
        e = next;
    }
    if (!locked)
        QorISSLUnlockCache();
    return QOR_O_K;
}

SSSL_RC QorISSLFlushClientCache(int locked) {
    if (!locked)
        QorISSLLockCache();
    EnsureLists();
    for (SSSL_CACHE *e = cache.head.next; e != &cache.tail;) {
        SSSL_CACHE *next = e->next;
        // Unused entries are freed here; those with users move to the queue, which the second loop
        // then empties.
        QorISSLDeleteFromCache(&e, 1, 0);
        e = next;
    }
    // Entries still used by sessions are forgotten here and freed by their
    // last release, which finds them unlinked.
    for (SSSL_CACHE *e = queue.head.next; e != &queue.tail;) {
        SSSL_CACHE *next = e->next;
        e->next = e->prev = nullptr;
        e = next;
    }
    cache.Reset();
    queue.Reset();
    cache_count = 0;
    next_sweep = qorssl_cache_clock() + SWEEP_DELAY;
    if (!locked)
        QorISSLUnlockCache();
    return QOR_O_K;
}

SSSL_RC QorISSLServerCacheExpiration(xSSL_CTX *ctx, int force) {
    time_t now = qorssl_cache_clock();
    if (ctx == nullptr || ctx->cache_size == 0 || (!force && now < ctx->next_cleanup))
        return QOR_O_K;
    int32_t interval = ctx->cache_lifetime / 10;
    if (interval < EXPIRY_INTERVAL_MIN)
        interval = EXPIRY_INTERVAL_MIN;
    if (interval > EXPIRY_INTERVAL_MAX)
        interval = EXPIRY_INTERVAL_MAX;
    QorISSLLockCache();
    time_t previous = ctx->next_cleanup;
    // Asked again under the lock, because another thread may have moved next_cleanup since the
    // first test; only one of them then runs the cleanup.
    bool due = force || now >= previous;
    if (due)
        ctx->next_cleanup = now + interval;
    QorISSLUnlockCache();
    // The first call for a context finds next_cleanup at 0 and only sets the schedule, even when
    // forced. The interval is a tenth of the lifetime within 20 to 120 seconds: 600 gives 60, 1800
    // gives 120.
    if (!due || previous == 0)
        return QOR_O_K;
    QorISSLTrc(3, "  %.64s(): Calling ServerCacheCleanup() (lifetime=%lu)\n", "QorISSLServerCacheExpiration",
               static_cast<unsigned long>(qorssl_srv_cache_lifetime));
    int32_t before, after;
    ZuviRAR_ServerCacheCleanup(ctx, now, &before, &after);
    QorISSLTrc(3, "  %.64s(%.10s,\"%.256s\"): Cache max/before/now = %d/%d/%d\n", "QorISSLServerCacheExpiration",
               QorISSLRoleAbbrev(ctx->role), ctx->name != nullptr ? ctx->name : "", ctx->cache_size, before, after);
    return QOR_O_K;
}

SSSL_RC QorISSLModifyCacheByCredHdl(CRED_HDL cred, int flush, int32_t size, int32_t lifetime) {
    xSSL_CTX *ctx = nullptr;
    SSSL_RC rc = QorISSLUseCTXbyCredHdl(cred, &ctx);
    if (rc != QOR_O_K)
        return rc;
    QorISSLVerifyCTXCacheParams(ctx->role, &size, &lifetime);
    // A lifetime of 0 means caching is being switched off: the context keeps its old lifetime and
    // the size of 0 goes to modify_cache.
    if (lifetime > 0) {
        QorISSLLockCache();
        ctx->cache_lifetime = lifetime;
        QorISSLUnlockCache();
    }
    int32_t before, after;
    ctx->ops->modify_cache(ctx->lib_ctx, ctx->role, size, flush, &before, &after);
    QorISSLTrc(3, "  %.64s(%.10s,%p,\"%.256s\"): Cache max/before/now = %d/%d/%d\n", "QorISSLModifyCacheByCredHdl",
               QorISSLRoleAbbrev(ctx->role), static_cast<void *>(cred), ctx->name != nullptr ? ctx->name : "",
               ctx->cache_size, before, after);
    QorISSLReleaseCTX(&ctx, 0);
    return QOR_O_K;
}
