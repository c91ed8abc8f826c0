// paths.cpp - the paths from a PSE's identity up through the issuers that
// the PSE holds: one to each of the PSE's roots, shortest first, for a
// signature to carry; the path of the first issuers that reach a root, for
// a TLS context to send; where none reaches a root, the path of first
// issuers.
//
// A root is a self-signed certificate that the PSE holds: one whose own
// signature verifies, whatever its key usage.  The search goes breadth
// first from the identity, so that each certificate is looked into once,
// at the fewest links that reach it, and each look is one pass over the
// PSE: a PSE of n certificates costs in proportion to n squared, whatever
// circles, dead ends or copies of one name its certificates make.
#include "provider/engine/internal.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <vector>

namespace vke {

namespace {

// Whether `cert` issued itself and its own signature verifies: a root,
// whatever its key usage.
bool SelfSigned(X509 *cert) {
    // A signature that does not verify is an answer, not an error to leave
    // behind for the caller's next check of the queue.
    ERR_set_mark();
    const bool self = X509_self_signed(cert, 1) == 1;
    ERR_pop_to_mark();
    return self;
}

// Whether `candidate` issued `cert`: names and key identifiers agree.  An
// issuer whose key usage leaves out keyCertSign still issued it, as
// verification links it, and the judgement of the chain names that fault.
bool Issued(X509 *candidate, X509 *cert) {
    const int link = X509_check_issued(candidate, cert);
    return link == X509_V_OK || link == X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
}

bool ValidNow(X509 *cert) {
    return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

// The links a path takes at most: a store that certifies in a circle ends
// at the depth a verifier takes.
constexpr int kMaxLinks = 10;
// Where a certificate of the PSE was reached from: the identity, or none.
constexpr int kFromIdentity = -1;
constexpr int kNotReached = -2;

// The certificates of `held` once each, by index, the first copy of each in
// the PSE's order, copies of the identity left out: the identity starts
// every path.
std::vector<int> Distinct(STACK_OF(X509) * held, X509 *identity) {
    std::vector<int> distinct;
    for (int i = 0; i < sk_X509_num(held); i++) {
        X509 *cert = sk_X509_value(held, i);
        const auto same = [held, cert](int j) { return X509_cmp(cert, sk_X509_value(held, j)) == 0; };
        if (X509_cmp(cert, identity) != 0 && std::none_of(distinct.begin(), distinct.end(), same))
            distinct.push_back(i);
    }
    return distinct;
}

// The issuers of `cert` among the indexes `candidates` of `held` for which
// `open` holds, in the order verification takes them: those valid now in
// the PSE's order, then the others, the one valid longest first.
template <typename Open>
std::vector<int> IssuersOf(X509 *cert, STACK_OF(X509) * held, const std::vector<int> &candidates, Open open) {
    std::vector<int> issuers, notNow;
    for (int i : candidates) {
        X509 *candidate = sk_X509_value(held, i);
        if (open(i) && Issued(candidate, cert))
            (ValidNow(candidate) ? issuers : notNow).push_back(i);
    }
    std::stable_sort(notNow.begin(), notNow.end(), [held](int a, int b) {
        return ASN1_TIME_compare(X509_get0_notAfter(sk_X509_value(held, a)),
                                 X509_get0_notAfter(sk_X509_value(held, b))) > 0;
    });
    issuers.insert(issuers.end(), notNow.begin(), notNow.end());
    return issuers;
}

// The breadth-first search from `identity` through `held`: each
// certificate that a path of at most kMaxLinks links reaches, with the one
// it was first reached from, and the roots among them in the order they
// were reached: by links, then in the order verification takes issuers at
// each link from the identity up.  A root ends its path: a verifier stops
// at a self-signed certificate.
struct Reached {
    std::vector<int> from; // by index in held: kFromIdentity, an index, or kNotReached
    std::vector<int> roots;
};
Reached SearchUp(STACK_OF(X509) * held, X509 *identity) {
    Reached reached;
    reached.from.assign(static_cast<size_t>(sk_X509_num(held)), kNotReached);
    const std::vector<int> distinct = Distinct(held, identity);
    const auto open = [&reached](int i) { return reached.from[static_cast<size_t>(i)] == kNotReached; };
    std::vector<int> level = {kFromIdentity};
    for (int links = 1; links <= kMaxLinks && !level.empty(); links++) {
        std::vector<int> next;
        for (int at : level) {
            X509 *cert = at == kFromIdentity ? identity : sk_X509_value(held, at);
            for (int i : IssuersOf(cert, held, distinct, open)) {
                reached.from[static_cast<size_t>(i)] = at;
                (SelfSigned(sk_X509_value(held, i)) ? reached.roots : next).push_back(i);
            }
        }
        level = std::move(next);
    }
    return reached;
}

// The path from the identity up to the index `top` of `held`, as `reached`
// found it; NULL when memory runs out.
CertStack PathTo(STACK_OF(X509) * held, X509 *identity, const Reached &reached, int top) {
    std::vector<X509 *> down;
    for (int at = top; at != kFromIdentity; at = reached.from[static_cast<size_t>(at)])
        down.push_back(sk_X509_value(held, at));
    down.push_back(identity);
    CertStack path = NewCertStack();
    for (auto cert = down.rbegin(); path && cert != down.rend(); ++cert)
        if (!PushCert(path.get(), *cert))
            return nullptr;
    return path;
}

// The fewest links from each certificate of `held` up to a root that it
// holds, by index: 0 for a root, kNotReached where none is within
// kMaxLinks - 1.  A search breadth first down from the roots, each
// certificate looked into once, costs as SearchUp does.
std::vector<int> LinksToRoot(STACK_OF(X509) * held, const std::vector<int> &distinct) {
    std::vector<int> links(static_cast<size_t>(sk_X509_num(held)), kNotReached);
    std::vector<int> level;
    for (int i : distinct)
        if (SelfSigned(sk_X509_value(held, i))) {
            links[static_cast<size_t>(i)] = 0;
            level.push_back(i);
        }
    for (int depth = 1; depth < kMaxLinks && !level.empty(); depth++) {
        std::vector<int> next;
        for (int issuer : level)
            for (int i : distinct)
                if (links[static_cast<size_t>(i)] == kNotReached &&
                    Issued(sk_X509_value(held, issuer), sk_X509_value(held, i))) {
                    links[static_cast<size_t>(i)] = depth;
                    next.push_back(i);
                }
        level = std::move(next);
    }
    return links;
}

// The identity, `identity` of the PSE `held`, and at each link the first
// issuer in verification's order that the PSE holds and the path does not,
// for at most kMaxLinks links.  With `linksToRoot` (LinksToRoot's) only an
// issuer whose own path reaches a root within the links left is taken, and
// the walk ends at that root: `walked` stays empty where it reaches none.
// Without it, the walk ends at a certificate whose issuer the PSE does not
// hold.  False when memory runs out.
bool WalkFirstIssuers(STACK_OF(X509) * held, X509 *identity, const std::vector<int> &distinct,
                      const std::vector<int> *linksToRoot, CertStack *walked) {
    CertStack path = NewCertStack();
    if (!path || !PushCert(path.get(), identity))
        return false;
    std::vector<bool> onPath(static_cast<size_t>(sk_X509_num(held)), false);
    X509 *at = identity;
    bool atRoot = false;
    for (int left = kMaxLinks; left > 0 && !atRoot; left--) {
        const auto open = [&](int i) {
            if (onPath[static_cast<size_t>(i)])
                return false;
            const int toRoot = linksToRoot ? (*linksToRoot)[static_cast<size_t>(i)] : 0;
            return toRoot != kNotReached && toRoot < left;
        };
        const std::vector<int> issuers = IssuersOf(at, held, distinct, open);
        if (issuers.empty())
            break;
        const int next = issuers.front();
        onPath[static_cast<size_t>(next)] = true;
        at = sk_X509_value(held, next);
        if (!PushCert(path.get(), at))
            return false;
        atRoot = linksToRoot && (*linksToRoot)[static_cast<size_t>(next)] == 0;
    }
    if (!linksToRoot || atRoot)
        *walked = std::move(path);
    return true;
}

// A self-signed identity: a path of its own, to itself.
CertStack IdentityAlone(X509 *identity) {
    CertStack alone = NewCertStack();
    return alone && PushCert(alone.get(), identity) ? std::move(alone) : nullptr;
}

} // namespace

bool PathsToRoots(const Pse &pse, std::vector<CertStack> *paths) {
    paths->clear();
    X509 *identity = pse.identity.get();
    if (!identity)
        return true;
    STACK_OF(X509) *held = pse.certificates.get();
    if (SelfSigned(identity)) {
        paths->push_back(IdentityAlone(identity));
        return paths->back() != nullptr;
    }
    const Reached reached = SearchUp(held, identity);
    for (int root : reached.roots) {
        CertStack path = PathTo(held, identity, reached, root);
        if (!path)
            return false;
        paths->push_back(std::move(path));
    }
    return true;
}

CertStack PathOfFirstIssuers(const Pse &pse) {
    X509 *identity = pse.identity.get();
    if (!identity)
        return nullptr;
    STACK_OF(X509) *held = pse.certificates.get();
    CertStack path;
    WalkFirstIssuers(held, identity, Distinct(held, identity), nullptr, &path);
    return path;
}

CertStack IssuingChain(const Pse &pse, bool *toRoot) {
    *toRoot = false;
    X509 *identity = pse.identity.get();
    if (!identity)
        return nullptr;
    if (SelfSigned(identity)) {
        *toRoot = true;
        return IdentityAlone(identity);
    }
    STACK_OF(X509) *held = pse.certificates.get();
    const std::vector<int> distinct = Distinct(held, identity);
    const std::vector<int> linksToRoot = LinksToRoot(held, distinct);
    CertStack chain;
    if (!WalkFirstIssuers(held, identity, distinct, &linksToRoot, &chain))
        return nullptr;
    if (chain) {
        *toRoot = true;
        return chain;
    }
    // A web that certifies in circles can close the walk in on itself where
    // a path leads on: the shortest path is one.
    std::vector<CertStack> paths;
    if (!PathsToRoots(pse, &paths))
        return nullptr;
    *toRoot = !paths.empty();
    return *toRoot ? std::move(paths.front()) : PathOfFirstIssuers(pse);
}

} // namespace vke
