// The public calls for credentials, bundles, caches and parameters: the
// argument and state checks, the provider operation or bundle code that
// does the work, and the entry and exit trace lines.
#include "ssl/ssslxxcred.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "ssl/ssslprov.h"

namespace {

// Only states 0 and 1 are below STATE_STARTING, so the test state >= STATE_STARTING refuses every
// state from 2 up. A new state must keep this order, or credentials could be changed after the
// start.
constexpr int STATE_READY = 0, STATE_NO_CRED = 1, STATE_STARTING = 2, STATE_ESTABLISHED = 4, STATE_FAILED = 7;
// These parameter numbers, like the credential one below, only decide whether the exit trace shows
// a value as text or as a pointer. The parameter itself reaches the provider as the caller gave
// it.
constexpr int SPARAM_SNI_HOSTNAME = 1, SPARAM_ALPN_LIST = 4, SPARAM_ALPN_RESULT = 5, SPARAM_CIPHERSUITES = 6;
constexpr int CPARAM_ALPN_LIST = 4;

// Item types of the exit trace beyond the shared ones: signed numbers.
constexpr unsigned ITEM_IN_INT = 34, ITEM_OUT_INT = 36;
constexpr unsigned ITEM_BITS = 6;

// Packs up to five item types into one number, six bits each, the first in the lowest bits.
// Items(34, 36) is 34 + 36 * 64 = 2338. A type must stay below 64 or it spills into its neighbour,
// and five types use 30 bits. The trace call must then pass one label, pointer and number for each
// type, in the same order.
constexpr unsigned Items(unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0) {
    return a | b << ITEM_BITS | c << 2 * ITEM_BITS | d << 3 * ITEM_BITS | e << 4 * ITEM_BITS;
}

// A negative value wraps here, so -1 becomes the largest unsigned long. It is still readable as -1
// because the item types 34 and 36 mark the number as signed.
unsigned long Num(long value) { return static_cast<unsigned long>(value); }

// Tests the low three address bits: 0x1004 leaves 4 and is misaligned, 0x1008 leaves 0 and is not.
// NULL also leaves 0 and so counts as aligned, which is why callers test for NULL separately.
bool Misaligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 7) != 0; }
// Judges the pointer value alone and reads nothing through it, so it can run on whatever the
// caller passed. Whether the handle is a known one is a different question, answered by
// QorISSLValidCredHdl.
bool BadCredHdl(CRED_HDL cred) { return cred == nullptr || Misaligned(cred); }
bool BadBundle(const CRED_BUNDLE *bundle) { return bundle == nullptr || Misaligned(bundle); }
bool NoText(const char *text) { return text == nullptr || text[0] == '\0'; }

// The checks every call with a session starts with.
SSSL_RC SessionCheck(SSSL_HDL hdl) {
    // The start of the layer is tested before the handle, so before initialisation the answer is
    // SSSLERR_INIT_FIRST whatever the handle is. Callers may read fields of hdl only after this
    // function has returned QOR_O_K.
    if (!qorssl_initialised)
        return SSSLERR_INIT_FIRST;
    return QorISSLValidHdl(hdl) ? QOR_O_K : SSSLERR_BAD_SSSL_HDL;
}

// The checks every call with a credential handle starts with.
SSSL_RC CredCheck(CRED_HDL cred) {
    if (!qorssl_initialised)
        return SSSLERR_INIT_FIRST;
    return BadCredHdl(cred) ? SSSLERR_BAD_CRED_HDL : QOR_O_K;
}

// A credential assignment after the session and argument checks (argRc
// the latter's answer): only before the start, and its outcome moves the
// session between "ready" and "no credential".
template <class Assign> SSSL_RC AssignCred(SSSL_HDL hdl, SSSL_RC argRc, Assign assign) {
    // argRc was worked out before this call, yet the session's own error wins. A bad session
    // handle together with an empty credential name answers SSSLERR_BAD_SSSL_HDL, not
    // SSSLERR_FUNC_ARGS.
    SSSL_RC rc = SessionCheck(hdl);
    if (rc != QOR_O_K || argRc != QOR_O_K)
        return rc != QOR_O_K ? rc : argRc;
    if (hdl->state >= STATE_STARTING)
        return SSSLERR_SESSION_ALREADY_STARTED;
    // The assignment runs only once hdl has passed its check, so the callers' lambdas can use
    // fields of hdl, such as auth_type, without testing it again.
    rc = assign();
    // Only the outcome of the assignment itself moves the state; the early returns above leave it
    // alone. Success takes 1 to 0, failure takes 0 to 1, and a second failure in state 1 or a
    // second success in state 0 changes nothing. A failed replacement therefore also costs a ready
    // session its ready state.
    if (rc == QOR_O_K && hdl->state == STATE_NO_CRED)
        hdl->state = STATE_READY;
    else if (rc != QOR_O_K && hdl->state == STATE_READY)
        hdl->state = STATE_NO_CRED;
    return rc;
}

// The PSE name of a credential for trace texts; only a list entry is read.
const char *CredName(CRED_HDL cred) {
    // Trace lines are written for failed calls too, so cred may be NULL or no credential at all
    // here. The list check has to come before pse_name is read, and the placeholder keeps the text
    // format usable without a name.
    if (!QorISSLValidCredHdl(cred) || cred->pse_name == nullptr)
        return "!?!";
    return cred->pse_name;
}

// parg as a text of iarg characters, or as a pointer when it is none.
void TraceParg(SSSL_HDL hdl, const char *self, SSSL_RC rc, unsigned first, bool text, const void *parg, int32_t iarg,
               unsigned textType, unsigned ptrType, const char *paramName) {
    // The length travels with the text, so parg need not end in a zero byte. With a NULL parg, or
    // with iarg zero or negative, there is no usable length, and the pointer form is used so that
    // the memory is not read as text.
    if (text && parg != nullptr && iarg > 0)
        QorPSSLApiTrace(hdl, self, rc, Items(first, textType), "param", paramName, 0UL, "parg", parg, Num(iarg));
    else
        QorPSSLApiTrace(hdl, self, rc, Items(first, ptrType), "param", paramName, 0UL, "parg", parg, 0UL);
}

} // namespace

SSSL_RC QorSSLSetSessionCredential(SSSL_HDL hdl, const char *cred_name) {
    static const char self[] = "QorSSLSetSessionCredential";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &cred_name=%p)\n", self, static_cast<void *>(hdl),
               static_cast<const void *>(cred_name));
    // The name is judged here, but the lambda is run by AssignCred only after the session,
    // argument and state checks. Taking the address of hdl->auth_type inside the lambda keeps a
    // bad hdl from being touched.
    SSSL_RC rc = AssignCred(hdl, NoText(cred_name) ? SSSLERR_FUNC_ARGS : QOR_O_K,
                            [&] { return qorssl_provider->SetSessionCred(hdl, cred_name, &hdl->auth_type); });
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_IN_TEXT, "cred_name", cred_name, 0UL);
    return rc;
}

SSSL_RC QorSSLSetSessionCredHdl(SSSL_HDL hdl, CRED_HDL cred) {
    static const char self[] = "QorSSLSetSessionCredHdl";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, cred_hdl=%p)\n", self, static_cast<void *>(hdl), static_cast<void *>(cred));
    // Only NULL and alignment are tested before the provider gets the handle. The session's
    // auth_type is passed by address, so the provider can fill it in during the assignment.
    SSSL_RC rc = AssignCred(hdl, BadCredHdl(cred) ? SSSLERR_BAD_CRED_HDL : QOR_O_K,
                            [&] { return qorssl_provider->SetSessionCredHdl(hdl, cred, &hdl->auth_type); });
    char input[300];
    // The name is cut at 200 characters, which with the fixed words and a pointer stays below the
    // 300 bytes of the buffer. The text is built after the assignment and also for a refused
    // handle, so the name has to come through CredName.
    std::snprintf(input, sizeof input, "cred_hdl=%p  (cred_name=%.200s)", static_cast<void *>(cred), CredName(cred));
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_IN_TEXT, "input", input, 0UL);
    return rc;
}

SSSL_RC QorSSLGetSessionCredHdl(SSSL_HDL hdl, CRED_HDL *cred) {
    static const char self[] = "QorSSLGetSessionCred";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &cred_hdl=%p)\n", self, static_cast<void *>(hdl), static_cast<void *>(cred));
    // Clearing comes before the checks so that each error path leaves NULL behind. The trace below
    // relies on it too, as it reads *cred whatever the outcome.
    if (cred != nullptr)
        *cred = nullptr;
    SSSL_RC rc = SessionCheck(hdl);
    // Each branch repeats the test of rc so that an earlier error passes through the chain
    // untouched. The state is tested before cred_in_use, so a session in state 2 answers
    // SSSLERR_SESSION_NOT_STARTED even if no credential is set. The stored pointer is handed out
    // as it is, and no use count is raised here.
    if (rc == QOR_O_K && cred == nullptr)
        rc = SSSLERR_FUNC_ARGS;
    else if (rc == QOR_O_K && hdl->state != STATE_ESTABLISHED && hdl->state != STATE_FAILED)
        rc = SSSLERR_SESSION_NOT_STARTED;
    else if (rc == QOR_O_K && hdl->cred_in_use == nullptr)
        rc = SSSLERR_CRED_NOT_FOUND;
    else if (rc == QOR_O_K)
        *cred = static_cast<CRED_HDL>(hdl->cred_in_use);
    // After the clearing at entry, *cred is either NULL or the handle just found, so a failed call
    // shows NULL and the placeholder name.
    CRED_HDL shown = cred != nullptr ? *cred : nullptr;
    char output[300];
    std::snprintf(output, sizeof output, "cred_hdl=%p (cred_name=%.200s)", static_cast<void *>(shown), CredName(shown));
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_OUT_TEXT, "output", output, 0UL);
    return rc;
}

SSSL_RC QorSSLCreateCredHdl(const char *cred_name, SSSL_ROLE_T role, const char *ciphersuites, int32_t cache_size,
                            int32_t cache_lifetime, CRED_HDL *cred) {
    static const char self[] = "QorSSLCreateCredHdl";
    QorISSLTrc(3, "->> %.64s(&cred_name=%p, role=%.32s, csize=%d, cltime=%d, csuites=%p, &cred_hdl=%p)\n", self,
               static_cast<const void *>(cred_name), QorISSLRoleName(role), cache_size, cache_lifetime,
               static_cast<const void *>(ciphersuites), static_cast<void *>(cred));
    if (cred != nullptr)
        *cred = nullptr;
    // Only the name, the output place and the role are judged here. The cipher suites, which may
    // be NULL, and both cache numbers go to the provider unchecked, so their rules are its own.
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (NoText(cred_name) || cred == nullptr)
        rc = SSSLERR_FUNC_ARGS;
    else if (role < SSSL_ROLE_CLIENT || role > SSSL_ROLE_ANON_CLIENT)
        rc = SSSLERR_BAD_ROLE;
    else
        rc = qorssl_provider->CreateCredHdl(cred_name, role, ciphersuites, cache_size, cache_lifetime, cred);
    // This call uses all five places that Items can hold, so a further value would need a wider
    // packing. The handle is read after the provider call and shows what was created, or NULL on
    // failure.
    QorPSSLApiTrace(nullptr, self, rc,
                    Items(QORSSL_ITEM_IN_TEXT, QORSSL_ITEM_IN_TEXT, ITEM_IN_INT, ITEM_IN_INT, QORSSL_ITEM_OUT_PTR),
                    "cred_name     ", cred_name, 0UL, "ciphersuites  ", ciphersuites, 0UL, "cache_size    ", nullptr,
                    Num(cache_size), "cache_lifetime", nullptr, Num(cache_lifetime), "cred_hdl      ",
                    cred != nullptr ? static_cast<void *>(*cred) : nullptr, 0UL);
    return rc;
}

SSSL_RC QorSSLReloadCredential(const char *cred_name, uint32_t when, int32_t *count) {
    static const char self[] = "QorSSLReloadCredential";
    QorISSLTrc(3, "->> %.64s(&cred_name=%p, when=%.32s, &count=%p)\n", self, static_cast<const void *>(cred_name),
               QorISSLReloadMethod(static_cast<int>(when)), static_cast<void *>(count));
    if (count != nullptr)
        *count = 0;
    // when is unsigned, so the upper bound is the only range test needed: 0 and 1 pass, while 2 or
    // a converted -1 (4294967295) is refused. The test also comes before the cast to int, so the
    // provider sees only 0 or 1.
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (count == nullptr || NoText(cred_name) || when > SSSL_RELOAD_UNCONDITIONAL)
        rc = SSSLERR_FUNC_ARGS;
    else
        rc = qorssl_provider->ReloadCred(cred_name, static_cast<int>(when), count);
    // count may be NULL here, since that is one of the refused cases, and is then shown as 0.
    // Otherwise the value the provider left is shown, or the 0 set at entry.
    QorPSSLApiTrace(nullptr, self, rc, Items(QORSSL_ITEM_IN_TEXT, QORSSL_ITEM_IN_TEXT, ITEM_OUT_INT), "cred_name",
                    cred_name, 0UL, "when     ", QorISSLReloadMethod(static_cast<int>(when)), 0UL, "count    ", nullptr,
                    Num(count != nullptr ? *count : 0));
    return rc;
}

SSSL_RC QorSSLReloadCredHdl(CRED_HDL cred, uint32_t when, const char *ciphersuites, int32_t cache_size,
                            int32_t cache_lifetime, uint8_t *reloaded) {
    static const char self[] = "QorSSLReloadCredHdl";
    QorISSLTrc(3, "->> %.64s(cred_hdl=%p, when=%.32s, csize=%d, cltime=%d, &csuites=%p, &reloaded=%p)\n", self,
               static_cast<void *>(cred), QorISSLReloadMethod(static_cast<int>(when)), cache_size, cache_lifetime,
               static_cast<const void *>(ciphersuites), static_cast<void *>(reloaded));
    if (reloaded != nullptr)
        *reloaded = 0;
    // The handle is judged before the other arguments, so a NULL cred with a NULL reloaded answers
    // SSSLERR_BAD_CRED_HDL. The cipher suites and cache values are not checked here and go on to
    // the provider.
    SSSL_RC rc = CredCheck(cred);
    if (rc == QOR_O_K && (reloaded == nullptr || when > SSSL_RELOAD_UNCONDITIONAL))
        rc = SSSLERR_FUNC_ARGS;
    else if (rc == QOR_O_K)
        rc = qorssl_provider->ReloadCredHdl(cred, static_cast<int>(when), ciphersuites, cache_size, cache_lifetime,
                                            reloaded);
    QorPSSLApiTrace(nullptr, self, rc, Items(QORSSL_ITEM_IN_PTR, QORSSL_ITEM_IN_TEXT, ITEM_OUT_INT), "cred_hdl",
                    static_cast<void *>(cred), 0UL, "when    ", QorISSLReloadMethod(static_cast<int>(when)), 0UL,
                    "reloaded", nullptr, Num(reloaded != nullptr ? *reloaded : 0));
    return rc;
}

SSSL_RC QorSSLModifyCacheByCredHdl(CRED_HDL cred, uint8_t flush, int32_t cache_size, int32_t cache_lifetime) {
    static const char self[] = "QorSSLModifyCacheByCredHdl";
    QorISSLTrc(3, "->> %.64s(cred_hdl=%p, flush=%d, csize=%ld, cltime=%ld)\n", self, static_cast<void *>(cred), flush,
               static_cast<long>(cache_size), static_cast<long>(cache_lifetime));
    // The handle is the only argument judged here. flush and both cache numbers reach the provider
    // unchanged, negative ones included.
    SSSL_RC rc = CredCheck(cred);
    if (rc == QOR_O_K)
        rc = qorssl_provider->ModifyCacheByCredHdl(cred, flush, cache_size, cache_lifetime);
    QorPSSLApiTrace(nullptr, self, rc, Items(QORSSL_ITEM_IN_PTR, ITEM_IN_INT, ITEM_IN_INT, ITEM_IN_INT), "cred_hdl ",
                    static_cast<void *>(cred), 0UL, "flush    ", nullptr, Num(flush), "new_size ", nullptr,
                    Num(cache_size), "new_ltime", nullptr, Num(cache_lifetime));
    return rc;
}

SSSL_RC QorSSLAddCredHdlToCredBundle(CRED_HDL cred, const char *server_name, CRED_BUNDLE **bundle, int32_t *match,
                                     int32_t *lifetime) {
    static const char self[] = "QorSSLAddCredHdlToCredBundle";
    QorISSLTrc(3, "->> %.64s(cred_hdl=%p, &server_name=%p, &cred_bundle=%p, &match=%p)\n", self,
               static_cast<void *>(cred), static_cast<const void *>(server_name), static_cast<void *>(bundle),
               static_cast<void *>(match));
    if (match != nullptr)
        *match = -1;
    if (lifetime != nullptr)
        *lifetime = -1;
    // bundle and server_name must be tested first because *bundle is read further down. A NULL
    // cred (remove the entry) and a NULL *bundle (make a new one) are valid and skip their tests.
    // A given cred must be aligned and on the list before its role is read, so the role test has
    // to stay last.
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (bundle == nullptr || server_name == nullptr)
        rc = SSSLERR_FUNC_ARGS;
    else if (cred != nullptr && (Misaligned(cred) || !QorISSLValidCredHdl(cred)))
        rc = SSSLERR_BAD_CRED_HDL;
    else if (*bundle != nullptr && Misaligned(*bundle))
        rc = SSSLERR_BAD_CRED_BUNDLE;
    else if (cred != nullptr && cred->role != SSSL_ROLE_SERVER)
        rc = SSSLERR_SERVER_ONLY;
    // The bundle code writes into locals, so it gets valid places even when the caller passed NULL
    // for match or lifetime. The trace can then show both values in any case, with -1 where the
    // bundle code was not reached.
    int32_t srvidMatch = -1, secsLeft = -1;
    if (rc == QOR_O_K)
        rc = QorISSLAddCredHdlToCredBundle(cred, server_name, bundle, &srvidMatch, &secsLeft);
    // The results are copied out only on success. If the bundle code fails after setting a local,
    // the caller still sees the -1 from entry.
    if (rc == QOR_O_K && match != nullptr)
        *match = srvidMatch;
    if (rc == QOR_O_K && lifetime != nullptr)
        *lifetime = secsLeft;
    // *bundle is read after the call, so a bundle made by this call appears in the trace with its
    // new address.
    QorPSSLApiTrace(nullptr, self, rc,
                    Items(QORSSL_ITEM_IN_PTR, QORSSL_ITEM_IN_TEXT, QORSSL_ITEM_OUT_PTR, ITEM_OUT_INT, ITEM_OUT_INT),
                    "cred_hdl     ", static_cast<void *>(cred), 0UL, "server_name  ", server_name, 0UL, "cred_bundle  ",
                    bundle != nullptr ? static_cast<void *>(*bundle) : nullptr, 0UL, "srvid_match  ", nullptr,
                    Num(srvidMatch), "cred_lifetime", nullptr, Num(secsLeft));
    return rc;
}

SSSL_RC QorSSLSetSessionCredBundle(SSSL_HDL hdl, CRED_BUNDLE *bundle) {
    static const char self[] = "QorSSLSetSessionCredBundle";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, cred_bundle=%p)\n", self, static_cast<void *>(hdl),
               static_cast<void *>(bundle));
    // The bundle pointer is judged before the session's state and role. A NULL bundle on a started
    // client session therefore answers SSSLERR_BAD_CRED_BUNDLE.
    SSSL_RC rc = SessionCheck(hdl);
    if (rc == QOR_O_K && BadBundle(bundle))
        rc = SSSLERR_BAD_CRED_BUNDLE;
    else if (rc == QOR_O_K && hdl->state >= STATE_STARTING)
        rc = SSSLERR_SESSION_ALREADY_STARTED;
    else if (rc == QOR_O_K && hdl->role != SSSL_ROLE_SERVER)
        rc = SSSLERR_SERVER_ONLY;
    else if (rc == QOR_O_K) {
        // The bundle code chooses the credential by the client's server
        // name, which only the record engine of block mode 1 reads.
        hdl->block_mode = 1;
        // The field is not declared as a CRED_BUNDLE pointer, so a typed local stands in for it
        // while the bundle code works on it. It is written back whatever rc says, so the session
        // always holds what the bundle code left in the slot.
        auto *slot = static_cast<CRED_BUNDLE *>(hdl->cred_bundle);
        rc = QorISSLUseCredBundle(bundle, &slot);
        hdl->cred_bundle = slot;
        // If the bundle could not be taken, neither the state nor the provider is touched, though
        // block mode 1 stays set.
        if (rc == QOR_O_K) {
            hdl->state = STATE_READY;
            // The NULL handle means the session has no fixed credential of its own, since the
            // bundle supplies it later by server name. The state was set to ready just before, and
            // the result of this call is returned without changing it again.
            rc = qorssl_provider->SetSessionCredHdl(hdl, nullptr, &hdl->auth_type);
        }
    }
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_IN_PTR, "cred_bundle", static_cast<void *>(bundle), 0UL);
    return rc;
}

SSSL_RC QorSSLReleaseCredBundle(CRED_BUNDLE **bundle) {
    static const char self[] = "QorSSLReleaseCredBundle";
    QorISSLTrc(3, "->> %.64s(&cred_bundle=%p)\n", self, static_cast<void *>(bundle));
    // A release sets *bundle to NULL, so the pointer is kept here for the exit trace, which would
    // otherwise have nothing to show.
    CRED_BUNDLE *given = bundle != nullptr ? *bundle : nullptr;
    SSSL_RC rc = QOR_O_K;
    // A missing place and an empty place get different answers: bundle NULL is SSSLERR_FUNC_ARGS,
    // *bundle NULL is SSSLERR_BAD_CRED_BUNDLE. Releasing twice through the same variable ends in
    // the second case, because the first release left NULL there.
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (bundle == nullptr)
        rc = SSSLERR_FUNC_ARGS;
    else if (BadBundle(*bundle))
        rc = SSSLERR_BAD_CRED_BUNDLE;
    else
        rc = QorISSLReleaseCredBundle(bundle, 1);
    QorPSSLApiTrace(nullptr, self, rc, QORSSL_ITEM_IN_PTR, "cred_bundle", static_cast<void *>(given), 0UL);
    return rc;
}

SSSL_RC QorSSLGetDefaultCredName(SSSL_ROLE_T role, const char **active_cred, const char **orig_cred,
                                 const char **fallback_cred, const char **pse_dir) {
    static const char self[] = "QorSSLGetDefaultCredName";
    QorISSLTrc(3, "->> %.64s(role=%.32s, &acred=%p, &ocred=%p, &fbcred=%p, &psedir=%p)\n", self, QorISSLRoleName(role),
               static_cast<void *>(active_cred), static_cast<void *>(orig_cred), static_cast<void *>(fallback_cred),
               static_cast<void *>(pse_dir));
    // Each output may be NULL when the caller does not want it. Those given are cleared before the
    // checks, so an error leaves no old pointer in them and the trace can read them.
    for (const char **out : {active_cred, orig_cred, fallback_cred, pse_dir})
        if (out != nullptr)
            *out = nullptr;
    bool namesWanted = active_cred != nullptr || orig_cred != nullptr || fallback_cred != nullptr;
    // Role 0 belongs to no credential, so it passes only when none of the three names is asked
    // for. Role 0 with just pse_dir is accepted; role 0 with active_cred answers SSSLERR_BAD_ROLE,
    // and so does role 4.
    bool roleValid = (role >= SSSL_ROLE_CLIENT && role <= SSSL_ROLE_ANON_CLIENT) || (role == 0 && !namesWanted);
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised) {
        rc = SSSLERR_INIT_FIRST;
    } else if (!roleValid) {
        QorISSLTrc(1, "%.64s(role=%d) -- invalid role specified!\n", self, role);
        rc = SSSLERR_BAD_ROLE;
    } else {
        rc = qorssl_provider->GetDefCredName(role, active_cred, orig_cred, fallback_cred, pse_dir);
    }
    // Reads an output place only if the caller gave one, so wanted and unwanted names can go
    // through the same trace call.
    auto shown = [](const char **out) { return out != nullptr ? *out : nullptr; };
    QorPSSLApiTrace(nullptr, self, rc,
                    Items(QORSSL_ITEM_IN_TEXT, QORSSL_ITEM_OUT_TEXT, QORSSL_ITEM_OUT_TEXT, QORSSL_ITEM_OUT_TEXT,
                          QORSSL_ITEM_OUT_TEXT),
                    "role         ", QorISSLRoleName(role), 0UL, "active_cred  ", shown(active_cred), 0UL,
                    "orig_cred    ", shown(orig_cred), 0UL, "fallback_cred", shown(fallback_cred), 0UL, "sslpse_dir   ",
                    shown(pse_dir), 0UL);
    return rc;
}

SSSL_RC QorSSLSetParam(uint32_t param, int32_t iarg, const void *parg) {
    static const char self[] = "QorSSLSetParam";
    int p = static_cast<int>(param);
    QorISSLTrc(3, "->> %.64s(gparam=%.64s, iarg=%d, parg=%p)\n", self, QorISSLParamName(p), iarg, parg);
    // Beyond the start of the layer nothing is checked here: an unknown parameter number or a bad
    // value is for the provider to answer.
    SSSL_RC rc =
        qorssl_initialised ? qorssl_provider->SetParam(p, iarg, static_cast<const char *>(parg)) : SSSLERR_INIT_FIRST;
    // Only for the blocklist parameters is parg traced as text; for others the pointer alone is
    // shown and the memory is not read as text. Unlike in TraceParg no length is passed along, so
    // the text must end in a zero byte.
    bool text = p == SSSL_PARAM_ADD_SNI_BLOCKLIST || p == SSSL_PARAM_REPLACE_SNI_BLOCKLIST ||
                p == SSSL_PARAM_SEARCH_SNI_BLOCKLIST;
    QorPSSLApiTrace(nullptr, self, rc,
                    Items(QORSSL_ITEM_IN_TEXT, ITEM_IN_INT, text ? QORSSL_ITEM_IN_TEXT : QORSSL_ITEM_IN_PTR), "gparam",
                    QorISSLParamName(p), 0UL, "iarg", nullptr, Num(iarg), "parg", parg, 0UL);
    return rc;
}

SSSL_RC QorSSLSearchSniBlocklist(const char *hostname) {
    static const char self[] = "QorSSLSearchSniBlocklist";
    QorISSLTrc(3, "->> %.64s(&hostname=%p)\n", self, static_cast<const void *>(hostname));
    // The search is a provider parameter operation of its own, so this call and QorSSLSetParam
    // with the search parameter reach the same code. The difference is that a NULL or empty name
    // is refused here first. The answers -400 and -401 are findings about the host, passed on as
    // return codes.
    SSSL_RC rc = QOR_O_K;
    if (!qorssl_initialised)
        rc = SSSLERR_INIT_FIRST;
    else if (NoText(hostname))
        rc = SSSLERR_FUNC_ARGS;
    else
        rc = qorssl_provider->SetParam(SSSL_PARAM_SEARCH_SNI_BLOCKLIST, 0, hostname);
    QorPSSLApiTrace(nullptr, self, rc, QORSSL_ITEM_IN_TEXT, "hostname", hostname, 0UL);
    return rc;
}

SSSL_RC QorSSLSetCredParam(CRED_HDL cred, uint32_t param, int32_t iarg, const void *parg) {
    static const char self[] = "QorSSLSetCredParam";
    int p = static_cast<int>(param);
    QorISSLTrc(3, "->> %.64s(cred_hdl=%p, sparam=%.64s, iarg=%d, parg=%p)\n", self, static_cast<void *>(cred),
               QorISSLCredParamName(p), iarg, parg);
    SSSL_RC rc = CredCheck(cred);
    if (rc == QOR_O_K)
        rc = qorssl_provider->SetCredParam(cred, p, iarg, static_cast<const char *>(parg));
    // Only the ALPN list is text, and a NULL one falls back to the pointer form.
    bool text = p == CPARAM_ALPN_LIST && parg != nullptr;
    QorPSSLApiTrace(nullptr, self, rc, Items(QORSSL_ITEM_IN_TEXT, text ? QORSSL_ITEM_IN_TEXT : QORSSL_ITEM_IN_PTR),
                    "cparam", QorISSLCredParamName(p), 0UL, "parg", parg, 0UL);
    return rc;
}

SSSL_RC QorSSLSetSessionParam(SSSL_HDL hdl, uint32_t param, int32_t iarg, const void *parg) {
    static const char self[] = "QorSSLSetSessionParam";
    int p = static_cast<int>(param);
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, sparam=%.64s, iarg=%d, parg=%p)\n", self, static_cast<void *>(hdl),
               QorISSLSessionParamName(p), iarg, parg);
    SSSL_RC rc = SessionCheck(hdl);
    // The block mode is a field of the session and is settled here without the provider. The state
    // is tested first, so a started session answers SSSLERR_SESSION_ALREADY_STARTED even for an
    // invalid mode such as 7.
    if (rc == QOR_O_K && param == SSSL_SPARAM_BLOCKING_TYPE) {
        if (hdl->state >= STATE_STARTING) {
            rc = SSSLERR_SESSION_ALREADY_STARTED;
        } else if (iarg == 2 && hdl->cred_bundle != nullptr) {
            QorISSLTrc(1, "  Session is using CredBundle -- OLD Blocking mode impossible!\n");
            // Taking a bundle switched the session to mode 1, and this branch keeps it there: with
            // a bundle, 1 is accepted again and 2 is refused. Without it the server name would not
            // be read and the bundle could not choose.
            rc = SSSLERR_BLOCKMODE_MISMATCH;
        } else if (iarg == 1 || iarg == 2) {
            // Only 1 and 2 get this far, so the narrowing to eight bits loses nothing.
            hdl->block_mode = static_cast<uint8_t>(iarg);
        } else {
            rc = SSSLERR_BLOCKMODE_MISMATCH;
        }
    } else if (rc == QOR_O_K) {
        // For the other parameters no state test is made here, so whether one may still change
        // after the start is up to the provider.
        rc = qorssl_provider->SetSessionParam(hdl, p, iarg, static_cast<const char *>(parg));
    }
    bool text = p == SPARAM_SNI_HOSTNAME || p == SPARAM_ALPN_LIST || p == SPARAM_CIPHERSUITES;
    TraceParg(hdl, self, rc, QORSSL_ITEM_IN_TEXT, text, parg, iarg, QORSSL_ITEM_IN_TEXT, QORSSL_ITEM_IN_PTR,
              QorISSLSessionParamName(p));
    return rc;
}

SSSL_RC QorSSLGetSessionParam(SSSL_HDL hdl, uint32_t param, int32_t *iarg, void *parg) {
    static const char self[] = "QorSSLGetSessionParam";
    int p = static_cast<int>(param);
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, sparam=%.64s, &iarg=%p, parg=%p)\n", self, static_cast<void *>(hdl),
               QorISSLSessionParamName(p), static_cast<void *>(iarg), parg);
    SSSL_RC rc = SessionCheck(hdl);
    // iarg carries the size in and the length out, so it is required for every parameter. parg is
    // not tested here and goes to the provider even when NULL.
    if (rc == QOR_O_K && iarg == nullptr)
        rc = SSSLERR_FUNC_ARGS;
    else if (rc == QOR_O_K)
        rc = qorssl_provider->GetSessionParam(hdl, p, iarg, parg);
    // The tls-unique value is binary: shown as a pointer.
    bool text = p == SPARAM_SNI_HOSTNAME || p == SPARAM_ALPN_RESULT || p == SPARAM_CIPHERSUITES;
    // *iarg is read after the provider call, so on success it is the length of the returned value
    // and bounds the text shown. A NULL iarg gives 0, which makes TraceParg use the pointer form.
    TraceParg(hdl, self, rc, QORSSL_ITEM_IN_TEXT, text, parg, iarg != nullptr ? *iarg : 0, QORSSL_ITEM_OUT_TEXT,
              QORSSL_ITEM_OUT_PTR, QorISSLSessionParamName(p));
    return rc;
}
