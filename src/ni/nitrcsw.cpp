// nitrcsw.cpp - the trace switches of the network interface: the two masks
// that decide which failures are logged, the trace flag of every handle, and
// the peers whose connections are traced.
#include <cstring>

#include "ni/nixxi.h"

// Holds the trace masks and the list of traced peers, and the calls that change them. The mask
// calls update a global at once, and the failure funnel reads it on its next call. The peer calls
// work on a packed array under trcPeerMutex: setting appends an entry, clearing closes the gaps it
// makes, and the list call copies entries out.
uint64_t niTraceMask = 0x3004018000000000ULL; // bits 39, 40, 50, 60, 61
// Bits 0 to 15, which are all the bits the socket-layer result table uses.
uint64_t siTraceMask = 0xffff;
NI_TRC_PEER niTrcPeerList[NI_MAX_TRC_PEERS];
// Entries 0 to niTrcPeerNo - 1 are in use, without gaps.
int niTrcPeerNo;

namespace {

NI_RC NewMask(const char *name, uint64_t mask) {
    NI_TRC(tf, 2, "%s: new mask %016lx\n", name, static_cast<unsigned long>(mask));
    return QOR_O_K;
}

void SetAllFlags(unsigned char flag) { NiIWalkNitab(NiIHdlResetTrace, &flag); }

// Stands in for a missing mask, so that all 128 bits of the address count.
const NI_NODEADDR kAllOnes = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

void MaskText(const NI_NODEADDR *addr, const NI_NODEADDR *mask, char *text) {
    if (NiAddrMaskToStr(addr, mask, text, NI_ADDRMASK_STR_LEN) != QOR_O_K)
        std::strcpy(text, NI_ERROR_STR);
}

// An entry goes when every bit of the mask m is set in its mask and its
// address bit there equals a's.
bool Covers(const NI_TRC_PEER &e, const NI_NODEADDR &a, const NI_NODEADDR &m) {
    for (int i = 0; i < 16; ++i) {
        // Relies on stored addresses being masked already. For a = 0x0A and m = 0xFF, an entry
        // with mask 0xFF and address 0x0A gives 0 and matches; one with mask 0xF0 and address 0x00
        // gives 0x0F and stays. An m of all zeros matches every entry.
        if ((((~e.mask.addr[i] | a.addr[i]) ^ e.addr.addr[i]) & m.addr[i]) != 0)
            return false;
    }
    return true;
}

} // namespace

// The assignment is evaluated first, so NewMask traces the mask as it stands after the change.
NI_RC NiEnableTrace(uint64_t mask) { return NewMask("NiEnableTrace", niTraceMask |= mask); }

NI_RC NiDisableTrace(uint64_t mask) { return NewMask("NiDisableTrace", niTraceMask &= ~mask); }

NI_RC NiEnableSiTrace(uint64_t mask) { return NewMask("NiEnableSiTrace", siTraceMask |= mask); }

NI_RC NiDisableSiTrace(uint64_t mask) { return NewMask("NiDisableSiTrace", siTraceMask &= ~mask); }

NI_RC NiSetSiTrace(uint64_t mask) { return NewMask("NiSetSiTrace", siTraceMask = mask); }

uint64_t NiGetSiTrace() { return siTraceMask; }

void NiSetTraceAll() { SetAllFlags(1); }

void NiClearTraceAll() { SetAllFlags(0); }

NI_RC NiSetTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *pPeerAddrMask) {
    const char *name = "NiSetTraceForPeer";
    if (pPeerAddr == nullptr)
        return NI_PARAM_INVALID(name, "pPeerAddr == NULL");
    const NI_NODEADDR &mask = pPeerAddrMask != nullptr ? *pPeerAddrMask : kAllOnes;
    ThrMtxLock(&trcPeerMutex);
    if (niTrcPeerNo >= NI_MAX_TRC_PEERS) {
        ThrMtxUnlock(&trcPeerMutex);
        return NI_FAIL(NIETOO_SMALL, tf, NI_LINE_WARN, "%s: no more free slots (%d)", name, NI_MAX_TRC_PEERS);
    }
    // Duplicates are not looked for: the same peer set twice takes two slots, and one clear
    // removes both.
    NI_TRC_PEER &e = niTrcPeerList[niTrcPeerNo++];
    // Bits outside the mask are dropped because Covers expects them to be 0.
    for (int i = 0; i < 16; ++i)
        e.addr.addr[i] = pPeerAddr->addr[i] & mask.addr[i];
    e.mask = mask;
    if (ct_level >= 2) {
        char text[NI_ADDRMASK_STR_LEN];
        MaskText(&e.addr, &e.mask, text);
        NI_TRC(tf, 2, "%s: new address %s\n", name, text);
    }
    ThrMtxUnlock(&trcPeerMutex);
    return QOR_O_K;
}

NI_RC NiClearTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *pPeerAddrMask) {
    const char *name = "NiClearTraceForPeer";
    if (pPeerAddr == nullptr)
        return NI_PARAM_INVALID(name, "pPeerAddr == NULL");
    const NI_NODEADDR &mask = pPeerAddrMask != nullptr ? *pPeerAddrMask : kAllOnes;
    ThrMtxLock(&trcPeerMutex);
    if (niTrcPeerNo == 0) {
        ThrMtxUnlock(&trcPeerMutex);
        return NI_FAIL(NIEINVAL, tf, NI_LINE_WARN, "%s: no occupied slots", name);
    }
    char text[NI_ADDRMASK_STR_LEN];
    if (ct_level >= 2) {
        MaskText(pPeerAddr, &mask, text);
        NI_TRC(tf, 2, "%s: remove address(es) %s\n", name, text);
    }
    int i = 0;
    while (i < niTrcPeerNo) {
        if (!Covers(niTrcPeerList[i], *pPeerAddr, mask)) {
            ++i;
            continue;
        }
        if (ct_level >= 2) {
            MaskText(&niTrcPeerList[i].addr, &niTrcPeerList[i].mask, text);
            NI_TRC(tf, 2, "    %s removed\n", text);
        }
        // The following entries slide down, so i stays put to judge the one that arrives there.
        // Removing index 1 of 5 moves 3 entries; removing the last moves none.
        std::memmove(&niTrcPeerList[i], &niTrcPeerList[i + 1], (niTrcPeerNo - i - 1) * sizeof(NI_TRC_PEER));
        --niTrcPeerNo;
    }
    ThrMtxUnlock(&trcPeerMutex);
    // Success is also returned when no entry matched; only an empty list is an error.
    return QOR_O_K;
}

NI_RC NiGetTraceForPeerList(NI_NODEADDR *pPeerAddrList, NI_NODEADDR *pPeerAddrMaskList, uint32_t listSize,
                            uint32_t *pFound) {
    const char *name = "NiGetTraceForPeerList";
    if (pPeerAddrList == nullptr)
        return NI_PARAM_INVALID(name, "pPeerAddrList == NULL");
    if (pPeerAddrMaskList == nullptr)
        return NI_PARAM_INVALID(name, "pPeerAddrMaskList == NULL");
    if (pFound == nullptr)
        return NI_PARAM_INVALID(name, "pFound == NULL");
    ThrMtxLock(&trcPeerMutex);
    // Copies at most listSize entries, while *pFound receives the full count, so a larger *pFound
    // tells the caller that its arrays were too short.
    for (uint32_t i = 0; i < listSize && i < static_cast<uint32_t>(niTrcPeerNo); ++i) {
        pPeerAddrList[i] = niTrcPeerList[i].addr;
        pPeerAddrMaskList[i] = niTrcPeerList[i].mask;
    }
    *pFound = static_cast<uint32_t>(niTrcPeerNo);
    ThrMtxUnlock(&trcPeerMutex);
    return QOR_O_K;
}
