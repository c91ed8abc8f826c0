// niselapi.cpp - the plain functions over NI select sets: creation with
// its parameter tests, and each operation behind a test of the set.
#include "ni/nisel_internal.h"

namespace {

constexpr int kDefaultMaxSockets = 2048;

// True (with the failure recorded) when there is no set.
bool NoSet(const NISEL *pSet, const char *name) {
    if (pSet != nullptr)
        return false;
    NI_PARAM_INVALID(name, "pSet == NULL");
    return true;
}

// Common path of the three creators. The parameter tests come before the first write to
// *pNewSelSet, so a rejected call leaves the caller's variable as it was. Once they pass, the
// variable is set to NULL and gets the set after init has succeeded. A maxSockets of 0 passes the
// test and goes on to init.
NI_RC NewSet(const char *name, NISEL **pNewSelSet, int maxSockets, unsigned char const *pImpl) {
    if (pNewSelSet == nullptr)
        return NI_PARAM_INVALID(name, "pNewSelSet == NULL");
    if (maxSockets < 0)
        return NI_PARAM_INVALID(name, "maxSockets < 0");
    if (pImpl != nullptr && *pImpl != SISEL_IMPL::POLL && *pImpl != SISEL_IMPL::SELECT && *pImpl != SISEL_IMPL::F_CONN)
        return NI_PARAM_INVALID(name, "pImpl != NULL && *pImpl != SISEL_IMPL::POLL && *pImpl != SISEL_IMPL::SELECT "
                                      "&& *pImpl != SISEL_IMPL::F_CONN");
    *pNewSelSet = nullptr;
    NISEL_IMPL *set = nullptr;
    NI_RC rc = NISEL_IMPL::createSet(pImpl, &set);
    if (rc != QOR_O_K)
        return rc;
    // Creation has two steps, and the set still belongs to this function until init succeeds; on
    // failure it is deleted here and the caller keeps NULL.
    rc = set->init(static_cast<unsigned int>(maxSockets));
    if (rc != QOR_O_K) {
        delete set;
        return rc;
    }
    *pNewSelSet = set;
    return QOR_O_K;
}

} // namespace

NI_RC NiSelNewSet(NISEL **pNewSelSet) { return NewSet("NiSelNewSet", pNewSelSet, kDefaultMaxSockets, nullptr); }

NI_RC NiSelNewSet2(NISEL **pNewSelSet, int maxSockets) {
    return NewSet("NiSelNewSet2", pNewSelSet, maxSockets, nullptr);
}

NI_RC NiSelNewSet3(NISEL **pNewSelSet, int maxSockets, unsigned char const *pImpl) {
    return NewSet("NiSelNewSet3", pNewSelSet, maxSockets, pImpl);
}

// Takes the address of the caller's pointer so that it can be set to NULL before the delete. A
// pointer that is already NULL is accepted and gives QOR_O_K, so a second call with the same
// variable does nothing.
NI_RC NiSelDestroySet(NISEL **pSelSet) {
    if (pSelSet == nullptr)
        return NI_PARAM_INVALID("NiSelDestroySet", "pSelSet == NULL");
    NISEL *set = *pSelSet;
    *pSelSet = nullptr;
    delete set;
    return QOR_O_K;
}

NI_RC NiSelSet(NISEL *pSet, NI_HDL hdl, unsigned char flags, void const *data) {
    if (NoSet(pSet, "NiSelSet"))
        return NIEINVAL;
    return pSet->set(hdl, flags, data, 0);
}

// Takes interest flags away from a member and removes the handle from the set once no flag is
// left. A handle that is not a member counts as already cleared and gives QOR_O_K.
NI_RC NiSelClear(NISEL *pSet, NI_HDL hdl, unsigned char flags) {
    const char *name = "NiSelClear";
    NITAB *pHdl;
    if (NoSet(pSet, name) || NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pSet->isMember(hdl) != 1)
        return QOR_O_K;
    // 0xFF means the whole entry and is tested before the flags are masked with those of the
    // handle's kind, since the masked value could no longer be told from an ordinary flag list.
    if (flags == 0xFF) {
        pSet->remove(hdl, 1);
        return QOR_O_K;
    }
    NI_RC rc = pSet->clear(hdl, flags & NiISelKindFlags(pHdl));
    if (rc != QOR_O_K)
        return rc;
    // An entry without any flag would stay a member with nothing to wait for. If getMode fails,
    // the entry stays and the call still succeeds.
    unsigned char left = 0;
    if (pSet->getMode(hdl, &left) == QOR_O_K && left == 0)
        pSet->remove(hdl, 1);
    return QOR_O_K;
}

NI_RC NiSelClearSet(NISEL *pSet) {
    if (NoSet(pSet, "NiSelClearSet"))
        return NIEINVAL;
    return pSet->removeAll(0);
}

NI_RC NiSelSelect(NISEL *pSet, int timeout) {
    if (NoSet(pSet, "NiSelSelect"))
        return NIEINVAL;
    unsigned int count = 0;
    NI_RC rc = pSet->select(timeout, &count);
    // A select that went well but found no handle becomes NIETIMEOUT, so QOR_O_K tells the caller
    // that NiSelNext has something to return.
    return rc == QOR_O_K && count == 0 ? NIETIMEOUT : rc;
}

NI_HDL NiSelNext(NISEL *pSet, unsigned char *read, unsigned char *write, unsigned char *connect, void const **data) {
    if (NoSet(pSet, "NiSelNext"))
        return -1;
    NI_HDL hdl = -1;
    return pSet->next(read, write, connect, &hdl, data) == QOR_O_K ? hdl : -1;
}

// There are three outcomes: 1, 0, or NIEINVAL for a bad handle or set, so compare the result with
// 1 instead of testing it as a truth value.
int NiSelIsMember(NISEL *pSet, NI_HDL hdl) {
    const char *name = "NiSelIsMember";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K || NoSet(pSet, name))
        return NIEINVAL;
    return pSet->isMember(hdl) == 1 ? 1 : 0;
}

unsigned int NiSelGetError(NISEL *pSet) { return NoSet(pSet, "NiSelGetError") ? 0 : pSet->getError(); }

const char *NiSelGetSelTypeNameString(NISEL *pSet) {
    return NoSet(pSet, "NiSelGetSelTypeNameString") ? nullptr : pSet->getClassName();
}

void NiSelDump(NISEL *pSet, FILE *pFile) {
    const char *name = "NiSelDump";
    if (NoSet(pSet, name))
        return;
    if (pFile == nullptr) {
        NI_PARAM_INVALID(name, "pFile == NULL");
        return;
    }
    pSet->dump(pFile);
}

unsigned int NiSelGetMaxSocketNoForSelectSetType(unsigned char const *pImpl) {
    return SiSelGetMaxSocketNoForSelectSetType(pImpl);
}
