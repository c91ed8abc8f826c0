// The credential list and the context records behind its entries: adding,
// use counts, reload with retired records, search by PSE name, cleanup at
// the layer's end; PSE name comparison and ALPN list parsing.
#include "ssl/ssslcred.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssl/ssslprov.h"

// Filled from both ends: client and anonymous client entries grow upward from index 0, server
// entries downward from the last index. Nothing here frees a single entry, so both sides stay
// contiguous until the cleanup at the layer's end resets them.
QORSSL_CRED *qorssl_cred_list;
int32_t qorssl_cred_list_len = 256;

namespace {

// Each count is also the fill position of its side. With 256 entries and server_count 3, the next
// server entry goes to index 256 - 1 - 3 = 252. Both change under the cache mutex.
int32_t server_count, client_count;
// Retired records, ended by a fixed marker so that "not retired" (NULL)
// and "last retired" differ.
xSSL_CTX retired_end;
// Linked through free_link. The last retired record points to the marker rather than to NULL, so a
// non-NULL free_link alone tells that a record is retired.
xSSL_CTX *retired_head = &retired_end;

// ALPN carries the length of a name in a single byte, so 255 is the longest that can be sent.
constexpr size_t ALPN_NAME_MAX = 255;

// A record has no name until the library context was made, and traces may run on such a half-built
// record.
const char *CredName(const xSSL_CTX *ctx) { return ctx->name != nullptr ? ctx->name : ""; }

// Also takes records whose creation stopped midway: they come from calloc, so members not yet
// filled are NULL. cs_in_use is borrowed and therefore not freed.
void FreeRecord(xSSL_CTX *ctx) {
    std::free(ctx->name);
    std::free(ctx->cs_given);
    if (ctx->ops != nullptr)
        ctx->ops->free(ctx->lib_ctx);
    std::free(ctx->alpn.buf);
    std::memset(ctx, 0, sizeof *ctx);
    std::free(ctx);
}

// Unlinks a record from the retired list: true when it was there.
bool TakeOffRetired(xSSL_CTX *ctx) {
    // Walks the links rather than the records, so the head and an inner record are unlinked by the
    // same assignment.
    for (xSSL_CTX **p = &retired_head; *p != &retired_end; p = &(*p)->free_link)
        if (*p == ctx) {
            *p = ctx->free_link;
            return true;
        }
    return false;
}

// Works on free entries as well, and leaves a zeroed entry, whose NULL ctx marks it as free. The
// record is deleted whatever its use count, so this fits only the layer's end.
void ReleaseEntry(QORSSL_CRED *e) {
    if (e->ctx != nullptr) {
        xSSL_CTX *ctx = e->ctx;
        QorISSLDeleteCTX(&ctx, 1);
    }
    std::free(e->pse_name);
    std::free(e->fallback);
    std::memset(e, 0, sizeof *e);
}

bool IsHexDigit(char c) { return QorISSLNibbleValueRAW(static_cast<unsigned char>(c)) >= 0; }

} // namespace

bool QorISSLValidCredHdl(CRED_HDL cred) {
    if (qorssl_cred_list == nullptr || cred < qorssl_cred_list || cred >= qorssl_cred_list + qorssl_cred_list_len)
        return false;
    // A pointer inside the array may still point into the middle of an entry; only offsets that
    // are a multiple of the entry size are handles.
    auto offset = reinterpret_cast<const char *>(cred) - reinterpret_cast<const char *>(qorssl_cred_list);
    return offset % static_cast<ptrdiff_t>(sizeof(QORSSL_CRED)) == 0;
}

void QorISSLLockCache() {
    if (qorssl_threads_available)
        ThrMtxLock(&qorssl_cache_mtx);
}

void QorISSLUnlockCache() {
    if (qorssl_threads_available)
        ThrMtxUnlock(&qorssl_cache_mtx);
}

// Builds the new list in a buffer of its own and replaces the old one only after the whole text
// was accepted, so a bad text leaves the list as it was. The result is a run of zero-terminated
// names: "a:b\:c\x41" becomes "a" and "b:cA", with len 7 and count 2.
SSSL_RC QorISSLParseAlpnList(const char *text, QORSSL_ALPN_LIST *list) {
    if (list == nullptr)
        return SSSLERR_INTERNAL_BUG;
    if (text == nullptr) {
        std::free(list->buf);
        *list = QORSSL_ALPN_LIST{};
        return QOR_O_K;
    }
    // The size of the text plus one is enough: a name's zero byte takes the room of its colon, or
    // of the text's own end, and an escape yields one byte from two or four.
    size_t size = std::strlen(text) + 1;
    char *buf = static_cast<char *>(std::malloc(size));
    if (buf == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    size_t out = 0, nameStart = 0;
    uint32_t count = 0;
    SSSL_RC rc = QOR_O_K;
    // Rewrites the text in place: each name ends with a zero byte.
    auto endName = [&] {
        // Empty names are dropped, so "a::b" gives two names and ":" gives none.
        if (out > nameStart) {
            buf[out++] = '\0';
            count++;
        }
        nameStart = out;
    };
    for (const char *p = text; *p != '\0' && rc == QOR_O_K; ++p) {
        char c = *p;
        if (c == ':') {
            endName();
            continue;
        }
        if (c == '\\') {
            // Checked before p[1] is used, because the loop would otherwise step past the end of
            // the text.
            if (p[1] == '\0') {
                rc = SSSLERR_BAD_ALPN_LIST;
                break;
            }
            if (p[1] == 'x') {
                // The order matters: when the text ends after "\x", p[2] is the zero byte, fails
                // the test, and p[3] is not read.
                if (!IsHexDigit(p[2]) || !IsHexDigit(p[3])) {
                    rc = SSSLERR_BAD_ALPN_LIST;
                    break;
                }
                // "\x41" gives 4 * 16 + 1 = 65, the letter A. The step of 3 plus the loop's own
                // step passes all four characters.
                c = static_cast<char>(QorISSLNibbleValueRAW(p[2]) * 16 + QorISSLNibbleValueRAW(p[3]));
                p += 3;
            } else {
                c = *++p;
            }
        }
        // Trips on the 256th byte of a name. That byte is still stored, which the buffer has room
        // for, and the loop then ends on rc.
        if (out - nameStart >= ALPN_NAME_MAX)
            rc = SSSLERR_NAME_TOO_LONG;
        buf[out++] = c;
    }
    if (rc != QOR_O_K) {
        std::free(buf);
        return rc;
    }
    // The last name has no colon behind it and is closed here.
    endName();
    std::free(list->buf);
    *list = QORSSL_ALPN_LIST{};
    // A text without any name leaves the same empty list as no text at all.
    if (count == 0) {
        std::free(buf);
        return QOR_O_K;
    }
    list->buf = buf;
    list->len = static_cast<int32_t>(out);
    list->count = count;
    return QOR_O_K;
}

// Makes a record with no users that is not yet in the list; the caller owns it until an entry
// takes it. Any failure frees what was built so far and leaves *out NULL. The library's create can
// be slow, so callers do not hold the cache mutex here.
SSSL_RC QorISSLCreateCTX(const ZuviRAR_CTXfuncs *ops, const char *pse, const char *fallback, SSSL_ROLE_T role,
                         const char *cs, int32_t cache_size, int32_t cache_lifetime, const QORSSL_ALPN_LIST *alpn,
                         uint8_t *fallback_used, xSSL_CTX **out) {
    *out = nullptr;
    *fallback_used = 0;
    auto *ctx = static_cast<xSSL_CTX *>(std::calloc(1, sizeof(xSSL_CTX)));
    if (ctx == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    ctx->ops = ops;
    ctx->role = role;
    ctx->cache_size = cache_size;
    ctx->cache_lifetime = cache_lifetime;
    ctx->created = qorssl_cache_clock();
    // One flag gathers the results of the optional copies, so that a single branch handles running
    // out of memory.
    bool copied = true;
    if (alpn != nullptr && alpn->buf != nullptr) {
        ctx->alpn.buf = static_cast<char *>(std::malloc(static_cast<size_t>(alpn->len)));
        if (ctx->alpn.buf != nullptr) {
            std::memcpy(ctx->alpn.buf, alpn->buf, static_cast<size_t>(alpn->len));
            ctx->alpn.len = alpn->len;
            ctx->alpn.count = alpn->count;
        }
        copied = ctx->alpn.buf != nullptr;
    }
    if (copied && cs != nullptr) {
        ctx->cs_given = QorISSLDupStringB7(cs, 0);
        copied = ctx->cs_given != nullptr;
    }
    if (!copied) {
        QorISSLDeleteCTX(&ctx, 1);
        return SSSLERR_OUT_OF_MEMORY;
    }
    // The library gets the record's own copies of the cipher suites and ALPN list, not the
    // caller's, so they live as long as the record does.
    SSSL_RC rc = ops->create(role, pse, fallback, ctx->cs_given, cache_size, cache_lifetime, &ctx->alpn, fallback_used,
                             &ctx->lib_ctx, &ctx->pvflags, &ctx->cs_in_use);
    if (rc == QOR_O_K) {
        // fallback_used was set by the create call above, so the name can only be chosen after it.
        const char *name = *fallback_used ? fallback : pse;
        ctx->name = QorISSLDupStringB7(name != nullptr ? name : "", 0);
        if (ctx->name == nullptr)
            rc = SSSLERR_OUT_OF_MEMORY;
    }
    if (rc != QOR_O_K) {
        QorISSLDeleteCTX(&ctx, 1);
        return rc;
    }
    // The outcome is not looked at: a certificate found to be outside its validity does not stop
    // the record from being made. Anonymous clients are left out.
    if (role != SSSL_ROLE_ANON_CLIENT) {
        int32_t secs;
        VkCertificate *cert;
        ops->check_lifetime(ctx->lib_ctx, role, ctx->name, &secs, &cert);
    }
    *out = ctx;
    return QOR_O_K;
}

// Does the slow work and all allocations first and takes the mutex only to claim an entry. When no
// entry can be had, the copies and the new record are freed again.
SSSL_RC QorISSLAddCredential(const ZuviRAR_CTXfuncs *ops, const char *pse, const char *fallback, SSSL_ROLE_T role,
                             const char *cs, int32_t cache_size, int32_t cache_lifetime, uint8_t *fallback_used,
                             CRED_HDL *out) {
    *out = nullptr;
    QorISSLVerifyCTXCacheParams(role, &cache_size, &cache_lifetime);
    xSSL_CTX *ctx = nullptr;
    SSSL_RC rc =
        QorISSLCreateCTX(ops, pse, fallback, role, cs, cache_size, cache_lifetime, nullptr, fallback_used, &ctx);
    if (rc != QOR_O_K) {
        const char *roleName = role == SSSL_ROLE_SERVER        ? "SERVER"
                               : role == SSSL_ROLE_ANON_CLIENT ? "ANONYMOUS-CLIENT"
                               : role == SSSL_ROLE_CLIENT      ? "CLIENT"
                                                               : "???";
        QORSSL_TRC_ERR("%s(): Error %.64s trying to create %.32s Credential\n        for \"%s\"\n",
                       "QorISSLAddCredential", QorISSLErrorName(rc), roleName, pse != nullptr ? pse : "");
        return rc;
    }
    char *pseCopy = QorISSLDupStringB7(pse != nullptr ? pse : "", 0);
    char *fallbackCopy = fallback != nullptr ? QorISSLDupStringB7(fallback, 0) : nullptr;
    if (pseCopy == nullptr || (fallback != nullptr && fallbackCopy == nullptr)) {
        std::free(pseCopy);
        std::free(fallbackCopy);
        QorISSLDeleteCTX(&ctx, 0);
        return SSSLERR_OUT_OF_MEMORY;
    }
    QorISSLLockCache();
    QORSSL_CRED *entry = nullptr;
    bool validRole = role == SSSL_ROLE_SERVER || role == SSSL_ROLE_CLIENT || role == SSSL_ROLE_ANON_CLIENT;
    // The extra 1 keeps one entry between the two sides free: a list of 256 holds at most 255
    // credentials.
    if (validRole && client_count + server_count + 1 < qorssl_cred_list_len) {
        if (role == SSSL_ROLE_SERVER)
            entry = &qorssl_cred_list[qorssl_cred_list_len - 1 - server_count++];
        else
            entry = &qorssl_cred_list[client_count++];
        *entry =
            QORSSL_CRED{ctx, pseCopy, fallbackCopy, role, static_cast<uint8_t>(fallback != nullptr), *fallback_used};
    }
    QorISSLUnlockCache();
    if (entry == nullptr) {
        QORSSL_TRC_ERR("%.64s(): max. number of creds in use (ssl/cred_cache_size=%d)\n", "QorISSLAddCredential",
                       qorssl_cred_list_len);
        std::free(pseCopy);
        std::free(fallbackCopy);
        QorISSLDeleteCTX(&ctx, 0);
        return SSSLERR_OUT_OF_MEMORY;
    }
    *out = entry;
    return QOR_O_K;
}

// Reading the entry's record and counting the use happen under one hold of the mutex; otherwise a
// reload could retire and delete the record in between. The caller must give the use back with
// QorISSLReleaseCTX.
SSSL_RC QorISSLUseCTXbyCredHdl(CRED_HDL cred, xSSL_CTX **out) {
    *out = nullptr;
    if (!QorISSLValidCredHdl(cred))
        return SSSLERR_BAD_CRED_HDL;
    QorISSLLockCache();
    xSSL_CTX *ctx = cred->ctx;
    if (ctx != nullptr)
        ctx->users++;
    QorISSLUnlockCache();
    if (ctx == nullptr)
        return SSSLERR_BAD_CRED_HDL;
    *out = ctx;
    return QOR_O_K;
}

// For a caller that already holds a use of the record; without one it could be deleted before the
// count is raised.
void QorISSLUseCTXwithMTX(xSSL_CTX *ctx) {
    QorISSLLockCache();
    ctx->users++;
    QorISSLUnlockCache();
}

// Clears the caller's slot first, so the same use cannot be dropped twice through it. A current
// record stays even at zero users, since its list entry still points to it.
SSSL_RC QorISSLReleaseCTX(xSSL_CTX **slot, int locked) {
    xSSL_CTX *ctx = *slot;
    *slot = nullptr;
    if (ctx == nullptr)
        return QOR_O_K;
    if (!locked)
        QorISSLLockCache();
    // A count already at zero is traced and left there, so it never becomes negative.
    if (ctx->users == 0)
        QORSSL_TRC_ERR("%.64s(): ref_count==0! for cred \"%.250s\"!\n", "QorISSLReleaseCTX", CredName(ctx));
    else
        ctx->users--;
    if (ctx->users == 0 && ctx->free_link != nullptr) {
        // The record must leave the retired list before it is freed, or the list would keep a
        // pointer to freed memory.
        if (!TakeOffRetired(ctx))
            QORSSL_TRC_ERR("%.64s(): didn't find free_list entry for cred \"%.250s\"!\n", "QorISSLReleaseCTX",
                           CredName(ctx));
        QorISSLDeleteCTX(&ctx, 1);
    }
    if (!locked)
        QorISSLUnlockCache();
    return QOR_O_K;
}

// Frees the record even when uses remain, which is only traced. It does not touch the retired list
// or any list entry, so callers unlink the record first; the second argument has no effect.
SSSL_RC QorISSLDeleteCTX(xSSL_CTX **slot, int) {
    xSSL_CTX *ctx = *slot;
    *slot = nullptr;
    if (ctx == nullptr)
        return QOR_O_K;
    if (ctx->users != 0)
        QORSSL_TRC_ERR("%.64s(): deleting SSL_CTX (cred \"%.250s\",refcount=%ld)\n", "QorISSLDeleteCTX", CredName(ctx),
                       static_cast<long>(ctx->users));
    else
        QorISSLTrc(3, "%.64s(): deleting SSL_CTX (cred \"%.250s\",refcount=%ld)\n", "QorISSLDeleteCTX", CredName(ctx),
                   0L);
    FreeRecord(ctx);
    return QOR_O_K;
}

// With 256 entries and 3 servers the server range is [253, 256). Both client roles share one
// range, so callers that care must compare the entry's role. Any other role gives the empty range
// [0, 0).
void QorISSLGetCredCountMTX(SSSL_ROLE_T role, int32_t *first, int32_t *end) {
    QorISSLLockCache();
    *first = *end = 0;
    if (role == SSSL_ROLE_SERVER) {
        *first = qorssl_cred_list_len - server_count;
        *end = qorssl_cred_list_len;
    } else if (role == SSSL_ROLE_CLIENT || role == SSSL_ROLE_ANON_CLIENT) {
        *end = client_count;
    }
    QorISSLUnlockCache();
}

// "x" and "x.pse" are equal, and so are "x.pse" and "x.pse.pse", but "x" and "x.pse.pse" are not.
// Equality therefore does not carry over from pair to pair, and the result is unfit for sorting.
// Neither name may be NULL.
int QorISSLCompareB7PseNames(const char *a, const char *b) {
    size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i])
        i++;
    if (a[i] == b[i])
        return 0;
    if ((a[i] == '\0' && std::strcmp(b + i, ".pse") == 0) || (b[i] == '\0' && std::strcmp(a + i, ".pse") == 0))
        return 0;
    return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
}

int QorISSLCompareB7Filenames(const char *a, const char *b) { return std::strcmp(a, b); }

// Returns a counted use of the first entry with the same role and an equal PSE name, adding a
// credential without fallback, cipher suites or ALPN list when there is none. The caller releases
// the use.
SSSL_RC QorISSLFindOrCreateCTX(SSSL_HDL hdl, const ZuviRAR_CTXfuncs *ops, const char *pse, SSSL_ROLE_T role,
                               xSSL_CTX **out) {
    *out = nullptr;
    if (role < SSSL_ROLE_CLIENT || role > SSSL_ROLE_ANON_CLIENT)
        return SSSLERR_BAD_ROLE;
    int32_t first, end;
    QorISSLGetCredCountMTX(role, &first, &end);
    CRED_HDL found = nullptr;
    for (int32_t i = first; i < end && found == nullptr; i++) {
        QORSSL_CRED *e = &qorssl_cred_list[i];
        if (e->ctx != nullptr && e->role == role && e->pse_name != nullptr &&
            QorISSLCompareB7PseNames(e->pse_name, pse) == 0)
            found = e;
    }
    if (found == nullptr) {
        uint8_t fallbackUsed;
        SSSL_RC rc = QorISSLAddCredential(ops, pse, nullptr, role, nullptr, -1, -1, &fallbackUsed, &found);
        if (rc != QOR_O_K)
            return rc;
    }
    SSSL_RC rc = QorISSLUseCTXbyCredHdl(found, out);
    // The session remembers the credential only once the use was obtained.
    if (rc == QOR_O_K && hdl != nullptr)
        hdl->cred_in_use = found;
    return rc;
}

// Puts a new record into the credential's entry, while sessions on the old one keep it until their
// last release. If the new record cannot be made, the entry keeps its current one. The method
// appears only in the trace.
SSSL_RC QorISSLReloadCredHdl(CRED_HDL cred, int method, const char *pse, const char *fallback, const char *cs,
                             int32_t cache_size, int32_t cache_lifetime, uint8_t *fallback_used, uint8_t *reloaded) {
    *reloaded = 0;
    *fallback_used = 0;
    xSSL_CTX *old = nullptr;
    SSSL_RC rc = QorISSLUseCTXbyCredHdl(cred, &old);
    if (rc != QOR_O_K)
        return rc;
    QorISSLTrc(3, "  %.64s(%.16s): \"%.250s\"\n", "QorISSLReloadCredHdl", QorISSLReloadMethod(method),
               pse != nullptr ? pse : "");
    // Points into the old record, which the use taken above keeps alive until the new record has
    // its own copy.
    if (cs == nullptr)
        cs = old->cs_given;
    // Only both values at -1 mean "keep the old settings"; a single -1 goes on to the parameter
    // check.
    if (cache_size == -1 && cache_lifetime == -1) {
        cache_size = old->cache_size;
        cache_lifetime = old->cache_lifetime;
    }
    QorISSLVerifyCTXCacheParams(old->role, &cache_size, &cache_lifetime);
    xSSL_CTX *fresh = nullptr;
    rc = QorISSLCreateCTX(old->ops, pse, fallback, old->role, cs, cache_size, cache_lifetime, &old->alpn, fallback_used,
                          &fresh);
    if (rc == QOR_O_K) {
        fresh->generation = old->generation + 1;
        QorISSLLockCache();
        cred->ctx = fresh;
        // Retired under the same hold of the mutex that swaps the entry, so the old record is
        // always reachable from the entry or from the retired list.
        old->free_link = retired_head;
        retired_head = old;
        QorISSLUnlockCache();
        *reloaded = 1;
        if (old->role == SSSL_ROLE_SERVER) {
            QorISSLTrc(3, "%s(): flushing srv cache for cred \"%.250s\"\n", "QorISSLReloadCredHdl", CredName(old));
            int32_t before, after;
            // Asks for size 0 together with a flush, so the replaced context's cached server
            // sessions are dropped.
            old->ops->modify_cache(old->lib_ctx, old->role, 0, 1, &before, &after);
            QorISSLTrc(3, "  %.64s(%.10s,%p,\"%.256s\"): Cache max/before/now = %d/%d/%d\n", "QorISSLReloadCredHdl",
                       QorISSLRoleAbbrev(old->role), static_cast<void *>(cred), CredName(old), old->cache_size, before,
                       after);
        } else {
            int32_t flushed = 0;
            QorISSLFlushCacheByCTX(old, 0, &flushed);
            QorISSLTrc(3, "%s(): flushed cli cache for cred \"%.250s\" (%d entries)\n", "QorISSLReloadCredHdl",
                       CredName(old), flushed);
        }
    }
    // Must stay last, since the flushes and traces above still read the old record. When no
    // session uses it, this call deletes it.
    QorISSLReleaseCTX(&old, 0);
    return rc;
}

// Goes on after a failed credential and returns the first error, while *count tells how many were
// reloaded. No match at all is only traced and gives 0. With all set, pse is not compared and may
// be NULL.
SSSL_RC QorISSLReloadCredential(const char *pse, int method, int all, int32_t *count) {
    *count = 0;
    SSSL_RC result = QOR_O_K, firstError = QOR_O_K;
    bool any = false;
    // The client range also holds the anonymous client entries, so two passes cover every
    // credential.
    for (SSSL_ROLE_T role : {SSSL_ROLE_SERVER, SSSL_ROLE_CLIENT}) {
        int32_t first, end;
        QorISSLGetCredCountMTX(role, &first, &end);
        for (int32_t i = first; i < end; i++) {
            QORSSL_CRED *e = &qorssl_cred_list[i];
            if (e->ctx == nullptr)
                continue;
            // The fallback's name counts only when the credential really runs on its fallback.
            bool match =
                all || (e->pse_name != nullptr && QorISSLCompareB7PseNames(e->pse_name, pse) == 0) ||
                (e->fallback_used && e->fallback != nullptr && QorISSLCompareB7PseNames(e->fallback, pse) == 0);
            if (!match)
                continue;
            any = true;
            uint8_t reloaded = 0;
            result = ZuviRAR_ReloadCredHdl(e, method, nullptr, -1, -1, &reloaded);
            if (result == QOR_O_K && reloaded)
                (*count)++;
            if (result != QOR_O_K && firstError == QOR_O_K)
                firstError = result;
        }
    }
    if (!any)
        QorISSLTrc(2, "  QorSSL_Reload(): No active SSSL credential matches name \"%.256s\"\n",
                   pse != nullptr ? pse : "");
    return firstError != QOR_O_K ? firstError : result;
}

// Empties the client cache before the records, because cache entries point to records. Records are
// freed whatever their use counts, so no session may still use one. The list array itself stays
// allocated.
void QorISSLCleanupCredsAndCTX(int locked) {
    if (!locked)
        QorISSLLockCache();
    QorISSLFlushClientCache(1);
    if (qorssl_cred_list != nullptr)
        for (int32_t i = 0; i < qorssl_cred_list_len; i++)
            ReleaseEntry(&qorssl_cred_list[i]);
    server_count = client_count = 0;
    while (retired_head != &retired_end) {
        xSSL_CTX *ctx = retired_head;
        // The next link is read before the record is deleted, and the loop leaves the head at the
        // marker, ready for new retired records.
        retired_head = ctx->free_link;
        QorISSLDeleteCTX(&ctx, 1);
    }
    if (!locked)
        QorISSLUnlockCache();
}
