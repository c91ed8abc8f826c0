// nihdl.cpp - the handle table: slots, their free list (an Ft table, last
// freed first reused) and active list, handle numbers with a 3-bit reuse
// counter, the public handle check, state changes and closing.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/fi/ft.h"
#include "ni/niacl.h"
#include "ni/nial.h"
#include "ni/nibuf.h"
#include "ni/nitransport.h"
#include "ni/nixxi.h"

// Hands out slots of one array of NITAB and takes them back. NiICreateHandle takes a slot from the
// Ft free list, numbers it and chains it into the active list; callers then move its state on with
// NiISetStat. The public number leads back to the slot through NiICheckHdl, and NiICloseHandle
// stops the transport, closes the sockets of the handle's kind and returns the slot. Taking and
// returning slots happens under hdl_section, and NiIHdlTableInit has to run before the first slot
// can be taken.
NITAB *nitab;
// Number of slots in nitab. It is 0 while there is no table, so NiICheckHdl turns down every
// number before it touches nitab.
unsigned ni_max_hdls;
// Newest handle first, chained through mpNext and mpPrev; initial handles are in it too.
NITAB *g_pActiveHdlList;
// Has to be recursive: NiCloseAll holds it while NiICloseHandle takes it again, and NiIWalkNitab
// holds it across its callback.
THR_RECMTX hdl_section;

namespace {

// The entries' data is not used here; only the links and the position count, because the position
// is the slot number.
constexpr uint32_t kFtEntrySize = 4;
void *nitab_free;         // the Ft block
FT_TABLE *nitab_free_hdl; // its handle

// Offsets in the Ft lists are bytes from this address, and offset 0 ends a list.
unsigned char *FtBase() { return reinterpret_cast<unsigned char *>(nitab_free_hdl); }

FT_LINKS *FtLinks(FI_OFFSET off) { return reinterpret_cast<FT_LINKS *>(FtBase() + off); }

// firstData is the offset of slot 0's data, and each entry's links lie right before its data. With
// firstData 100, links of 8 bytes and a stride of 12, slot 2 has its links at 100 - 8 + 24 = 116.
FI_OFFSET FtOffsetOf(unsigned slot) {
    return nitab_free_hdl->firstData - sizeof(FT_LINKS) + slot * static_cast<FI_OFFSET>(nitab_free_hdl->stride);
}

// The inverse of FtOffsetOf: with the same numbers, (116 + 8 - 100) / 12 gives slot 2 again.
unsigned FtSlotOf(FI_OFFSET off) {
    return (off + sizeof(FT_LINKS) - nitab_free_hdl->firstData) / static_cast<FI_OFFSET>(nitab_free_hdl->stride);
}

// Moves the front free entry to the front of the used list; -1 when none.
int TakeFreeSlot() {
    FI_OFFSET off = nitab_free_hdl->freeHead;
    if (off == 0)
        return -1;
    FT_LINKS *links = FtLinks(off);
    // The free list's successor must be read before links->next is reused for the used list below.
    nitab_free_hdl->freeHead = links->next;
    // A previous of 0 marks the front of the used list, which ReturnSlot relies on; it also
    // replaces the free mark.
    links->previous = 0;
    links->next = nitab_free_hdl->usedHead;
    if (links->next != 0)
        FtLinks(links->next)->previous = off;
    nitab_free_hdl->usedHead = off;
    return static_cast<int>(FtSlotOf(off));
}

// Unlinks the slot's entry from the used list and pushes it on the free list.
void ReturnSlot(unsigned slot) {
    FI_OFFSET off = FtOffsetOf(slot);
    FT_LINKS *links = FtLinks(off);
    // Without a predecessor the entry is the front one, so the list head has to move instead.
    if (links->previous != 0)
        FtLinks(links->previous)->next = links->next;
    else
        nitab_free_hdl->usedHead = links->next;
    if (links->next != 0)
        FtLinks(links->next)->previous = links->previous;
    // The free list is chained through next alone, which leaves previous to hold the mark.
    links->previous = FT_FREE_MARK;
    links->next = nitab_free_hdl->freeHead;
    nitab_free_hdl->freeHead = off;
}

// The caller holds hdl_section, as for UnlinkActive. The null mpPrev is how UnlinkActive
// recognises the head.
void LinkActive(NITAB *pHdl) {
    pHdl->mpPrev = nullptr;
    pHdl->mpNext = g_pActiveHdlList;
    if (g_pActiveHdlList != nullptr)
        g_pActiveHdlList->mpPrev = pHdl;
    g_pActiveHdlList = pHdl;
}

void UnlinkActive(NITAB *pHdl) {
    if (pHdl->mpPrev != nullptr)
        pHdl->mpPrev->mpNext = pHdl->mpNext;
    else
        g_pActiveHdlList = pHdl->mpNext;
    if (pHdl->mpNext != nullptr)
        pHdl->mpNext->mpPrev = pHdl->mpPrev;
    pHdl->mpNext = pHdl->mpPrev = nullptr;
}

unsigned SlotIndex(const NITAB *pHdl) { return static_cast<unsigned>(pHdl - nitab); }

// Closes one socket of the slot, repeating on SI_EINTR; 0 or the funnel's
// code.  The socket number becomes -1 either way.
NI_RC CloseSocket(NITAB *pHdl, SI_SOCK *sock, bool report) {
    // A socket never opened or already closed counts as success, so callers need not test for it.
    if (sock->socketNo == NI_INVALID_SOCK)
        return QOR_O_K;
    SI_RC sirc;
    do {
        sirc = SiClose(sock);
    } while (sirc == SI_EINTR);
    NI_RC rc = QOR_O_K;
    // With report false a failed close leaves neither a code nor an error record.
    if (sirc != SI_OK && report)
        rc = NiISocketError(sirc, SI_FUNC_CLOSE, pHdl, sock, "NiICloseHandle");
    // Done after the error report, which is given sock and with it the old number.
    sock->socketNo = NI_INVALID_SOCK;
    return rc;
}

// The result is that of the IP socket alone; a failure to close the Unix-domain socket is dropped.
NI_RC CloseListen(NITAB *pHdl, unsigned char removeFile) {
    if (pHdl->lis.mAcl != nullptr)
        NiIAclDelete(pHdl);
    NI_RC rc = CloseSocket(pHdl, &pHdl->lis.mIPSocket, true);
    SI_SOCK *uds = &pHdl->lis.mUDSocket;
    char path[SI_UDS_PATH_LEN] = {};
    // The path is asked from the socket, so this must come before the close below. Only the value
    // 1 removes the file.
    if (removeFile == 1 && NiIUdsBoundPath(uds, path, sizeof path))
        NiIUdsRemove(pHdl, path);
    CloseSocket(pHdl, uds, false);
    return rc;
}

NI_RC CloseConnection(NITAB *pHdl) {
    // The extension is closed while the socket is still open. An mpXhdl that is set requires a
    // valid mpOps.
    if (pHdl->mpXhdl != nullptr)
        pHdl->mpOps->close(pHdl, pHdl->mpXhdl);
    NiIAlUncount(pHdl);
    NI_RC rc = CloseSocket(pHdl, &pHdl->con.mSocket, true);
    pHdl->con.mPendDataLenToRead = 0;
    pHdl->con.mPendDataLenToWrite = 0;
    pHdl->con.mPendHdrLenToRead = 0;
    pHdl->con.mPendHdrLenToWrite = 0;
    pHdl->mpXhdl = nullptr;
    pHdl->mpOps = nullptr;
    return rc;
}

// Must run before anything is closed, since CloseSocket overwrites the socket numbers shown here.
// A handle in NI_CONN_WAIT gets two lines, the second from the last branch.
void TraceClosing(NITAB *pHdl) {
    const char *name = "NiICloseHandle";
    if (pHdl->mType == NI_CONN_WAIT)
        NI_HTRC(pHdl, 2, "%s: called for hdl %d while waiting for connection\n", name, pHdl->mHdl);
    if (pHdl->mType < NI_FIRST_PUBLIC_STAT)
        NI_HTRC(pHdl, 2, "%s: closing initial hdl %d\n", name, pHdl->mHdl);
    else if (pHdl->mType == NI_LISTEN)
        NI_HTRC(pHdl, 2, "%s: shutdown and close hdl %d/sock %d/UDS sock %d\n", name, pHdl->mHdl,
                pHdl->lis.mIPSocket.socketNo, pHdl->lis.mUDSocket.socketNo);
    else if (pHdl->mType == NI_RI_LISTEN)
        NI_HTRC(pHdl, 2, "%s: shutdown and close pseudo listen hdl %d/sock %d\n", name, pHdl->mHdl,
                pHdl->ril.mSocket.socketNo);
    else
        NI_HTRC(pHdl, 2, "%s: shutdown and close hdl %d/sock %d\n", name, pHdl->mHdl, pHdl->con.mSocket.socketNo);
}

} // namespace

NI_RC NiIHdlTableInit(unsigned maxHandles) {
    const char *name = "NiIInit";
    ni_max_hdls = maxHandles;
    // Serves the messages only; calloc multiplies for itself.
    size_t bytes = static_cast<size_t>(maxHandles) * sizeof(NITAB);
    // Zeroed, so that the reuse counters of unused slots start at 0.
    nitab = static_cast<NITAB *>(std::calloc(maxHandles == 0 ? 1 : maxHandles, sizeof(NITAB)));
    // A table for 0 handles still asks for one entry, so nullptr can only mean that memory ran
    // out.
    if (nitab == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(bytes));
        NI_SYSERR(tf, "%s: malloc failed for %d bytes (%d)\n", name, static_cast<int>(bytes), errno);
        ni_max_hdls = 0;
        return NIEINTERN;
    }
    NI_TRC(tf, 2, "%s: allocated nitab (%d at %p)\n", name, static_cast<int>(maxHandles), static_cast<void *>(nitab));
    size_t ftBytes = FtGetAdmSize(0, static_cast<int>(maxHandles), kFtEntrySize);
    // At least 16 bytes, because the memset below clears that many whatever size Ft asks for.
    nitab_free = std::malloc(ftBytes < 16 ? 16 : ftBytes);
    if (nitab_free == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(ftBytes));
        NI_SYSERR(tf, "%s: malloc failed for %d bytes\n", name, static_cast<int>(ftBytes));
        NiIHdlTableRelease();
        return NIEINTERN;
    }
    std::memset(nitab_free, 0, 16);
    // Sets nitab_free_hdl, which is null until then; NiICreateHandle takes null as having no free
    // slot.
    FI_RC frc = FtInit(nitab_free, "NITAB_FREE", 0, static_cast<int>(maxHandles), kFtEntrySize, &nitab_free_hdl);
    if (frc != FI_OK) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: FtInit failed (rc=%d)", name, frc);
        NiIHdlTableRelease();
        return NIEINTERN;
    }
    return QOR_O_K;
}

// Also cleans up after a failed init, when nitab_free may still be null, which free accepts. It
// closes no sockets, so open handles have to be closed first.
void NiIHdlTableRelease() {
    std::free(nitab_free);
    nitab_free = nullptr;
    nitab_free_hdl = nullptr;
    if (nitab != nullptr)
        NI_TRC(tf, 2, "%s: free nitab %p\n", "NiIExit", static_cast<void *>(nitab));
    std::free(nitab);
    nitab = nullptr;
    ni_max_hdls = 0;
    // Both lists point into the array just freed.
    g_pActiveHdlList = nullptr;
    g_pTcHdlList = nullptr;
}

// Delivers a handle in an initial state without a socket; NiICheckHdl refuses its number until the
// state becomes a public one. *ppHdl is set on success only.
NI_RC NiICreateHandle(NITAB **ppHdl, NI_STAT type, CTRC_HDL trc) {
    const char *name = "NiICreateHandle";
    if (!NiIIsInitialized()) {
        NI_RC rc = NiInit();
        if (rc != QOR_O_K) {
            NI_ERR(trc, "%s: NiInit failed (rc=%d)\n", name, rc);
            return rc;
        }
    }
    // Only traced: creation goes on and success overwrites the pointer.
    if (*ppHdl != nullptr)
        NI_ERR(trc, "%s: *ppHdl should be NULL\n", name);
    if (type != NI_INITIAL_LIS && type != NI_INITIAL_RIL && type != NI_INITIAL_CON)
        return NI_FAIL(NIEINVAL, trc, NI_LINE_WARN, "%s: invalid type (%d)", name, type);

    ThrRecMtxLock(&hdl_section);
    int slot = nitab_free_hdl == nullptr ? -1 : TakeFreeSlot();
    if (slot < 0) {
        if (nitab_free_hdl == nullptr)
            NI_WARN(trc, "%s: nitab_free_hdl=NULL; niIsInitialized=%d\n", name, NiIIsInitialized() ? 1 : 0);
        ThrRecMtxUnlock(&hdl_section);
        return NI_FAIL(NIEINVAL, trc, NI_LINE_WARN, "%s: no more free handles (%d)", name,
                       static_cast<int>(ni_max_hdls));
    }
    NITAB *pHdl = &nitab[slot];
    // Must be read before the memset; closing leaves mHdl in the slot for this purpose. Slot 5
    // starts with mHdl 0, so its first number is 5 * 8 + 1 = 41 and the next 42; after 47 the
    // counter wraps to 0 and gives 40.
    int counter = (pHdl->mHdl & 7) + 1;
    std::memset(static_cast<void *>(pHdl), 0, sizeof *pHdl);
    pHdl->mHdl = slot * 8 + (counter & 7);
    // Set before the slot joins the active list, because NiIWalkNitab stops at an entry that is
    // NI_FREE.
    pHdl->mType = type;
    NiISetTransport(pHdl, nullptr);
    LinkActive(pHdl);
    ThrRecMtxUnlock(&hdl_section);

    pHdl->mStartTime = static_cast<int64_t>(std::time(nullptr));
    pHdl->mTrace = nip_trace_all;
    pHdl->mpTrcFile = trc;
    pHdl->mBlockMode = 1;
    // The memset left the socket numbers at 0, which is a valid descriptor; without -1 here,
    // closing an unopened handle would close descriptor 0.
    switch (type) {
    case NI_INITIAL_LIS:
        pHdl->lis.mIPSocket.socketNo = NI_INVALID_SOCK;
        pHdl->lis.mUDSocket.socketNo = NI_INVALID_SOCK;
        pHdl->lis.mAcl = nullptr;
        NiIUdsDisown(pHdl);
        break;
    case NI_INITIAL_RIL:
        pHdl->ril.mSocket.socketNo = NI_INVALID_SOCK;
        pHdl->ril.mAddr = NI_ADDR_ANY_INIT;
        pHdl->ril.mLocalAddr = NI_ADDR_ANY_INIT;
        break;
    default:
        pHdl->con.mSocket.socketNo = NI_INVALID_SOCK;
        pHdl->con.mPeerAddr = NI_ADDR_ANY_INIT;
        break;
    }
    NI_HTRC(pHdl, 2, "%s: hdl %d state %s\n", name, pHdl->mHdl, NiIStateText(type));
    *ppHdl = pHdl;
    return QOR_O_K;
}

// The slot is given back even when closing a socket fails; the result then carries that failure.
// The third parameter is ignored.
NI_RC NiICloseHandle(NITAB *pHdl, unsigned char removeFile, unsigned char) {
    TraceClosing(pHdl);
    // The transport is stopped first, while the sockets are still open.
    pHdl->mpTransport->stop(pHdl);
    NI_RC rc;
    // The kind bits tell which member holds the sockets: 1 is lis, 2 is ril, and anything else is
    // con.
    switch (pHdl->mType & NI_KIND_MASK) {
    case 1:
        rc = CloseListen(pHdl, removeFile);
        break;
    case 2:
        // Reverse invoke is never active: its pseudo socket is all there is.
        rc = CloseSocket(pHdl, &pHdl->ril.mSocket, true);
        break;
    default:
        rc = CloseConnection(pHdl);
        break;
    }
    if (pHdl->mInTcList)
        NiITcDelHdl(pHdl);
    ThrRecMtxLock(&hdl_section);
    // Tested again under the lock: if another thread closed the handle first, returning the slot
    // twice would corrupt both lists.
    if (pHdl->mType != NI_FREE) {
        pHdl->mType = NI_FREE;
        ReturnSlot(SlotIndex(pHdl));
        UnlinkActive(pHdl);
    } else {
        NI_WARN(pHdl->mpTrcFile, "%s: hdl %d closed in the meantime; race? (old rc=%d)\n", "NiICloseHandle", pHdl->mHdl,
                rc);
        rc = NIEINVAL;
    }
    ThrRecMtxUnlock(&hdl_section);
    return rc;
}

NI_RC NiICheckHdl(NI_HDL hdl, const char *func, NITAB **ppHdl) {
    if (hdl < 0) {
        NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: invalid hdl %d", func, hdl);
        // -1 is the value for no handle, as NiSockToHdl sets it, so it gets a plain trace line and
        // no warning.
        if (hdl == -1)
            NI_TRC(tf, 2, "%s: invalid hdl %d\n", func, hdl);
        else
            NI_WARN(tf, "%s: invalid hdl %d\n", func, hdl);
        return NIEINVAL;
    }
    unsigned slot = static_cast<unsigned>(hdl) >> 3;
    // The slot must exist, be in a public state and carry exactly this number. If 41 was closed
    // and slot 5 reopened as 42, then 41 still leads to slot 5 but no longer matches. A number
    // returns after eight creations in the same slot.
    if (slot >= ni_max_hdls || nitab[slot].mType < NI_FIRST_PUBLIC_STAT || nitab[slot].mHdl != hdl)
        return NI_FAIL(NIEINVAL, tf, NI_LINE_WARN, "%s: invalid hdl %d", func, hdl);
    *ppHdl = &nitab[slot];
    return QOR_O_K;
}

// The texts are literals, so the result stays valid and must not be freed.
const char *NiIStateText(NI_STAT stat) {
    switch (stat) {
    case NI_FREE:
        return "NI_FREE";
    case NI_INITIAL_LIS:
        return "NI_INITIAL_LIS";
    case NI_INITIAL_RIL:
        return "NI_INITIAL_RIL";
    case NI_INITIAL_CON:
        return "NI_INITIAL_CON";
    case NI_LISTEN:
        return "NI_LISTEN";
    case NI_RI_LISTEN:
        return "NI_RI_LISTEN";
    case NI_CONN_WAIT:
        return "NI_CONN_WAIT";
    case NI_CONNECTED:
        return "NI_CONNECTED";
    case NI_ACCEPTED:
        return "NI_ACCEPTED";
    case NI_DG_CONNECTED:
        return "NI_DG_CONNECTED";
    case NI_DG_UNCONNECTED:
        return "NI_DG_UNCONNECTED";
    default:
        return "INVALID";
    }
}

void NiISetStat(NITAB *pHdl, NI_STAT stat, const char *caller) {
    const char *text = NiIStateText(stat);
    NI_HTRC(pHdl, 2, "%s: state of hdl %d %s\n", caller, pHdl->mHdl, std::strcmp(text, "INVALID") == 0 ? "???" : text);
    pHdl->mType = stat;
}

NI_RC NiCloseAll() {
    if (!NiIIsInitialized() || nitab == nullptr)
        return QOR_O_K;
    ThrRecMtxLock(&hdl_section);
    // Goes by slot and not along the active list, which each close changes. Initial handles are
    // closed too, and single results are dropped.
    for (unsigned i = 0; i < ni_max_hdls; ++i) {
        if (nitab[i].mType != NI_FREE)
            NiICloseHandle(&nitab[i], 1, 0);
    }
    ThrRecMtxUnlock(&hdl_section);
    return QOR_O_K;
}

namespace {

// Datagram handles are refused here and stay open; initial ones already fail in NiICheckHdl.
NI_RC ClosePublic(NI_HDL hdl, unsigned char removeFile, const char *name) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pHdl->mType == NI_DG_UNCONNECTED)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_DG_UNCONNECTED");
    if (pHdl->mType == NI_DG_CONNECTED)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_DG_CONNECTED");
    return NiICloseHandle(pHdl, removeFile, 0);
}

} // namespace

NI_RC NiCloseHandle(NI_HDL hdl) { return ClosePublic(hdl, 1, "NiCloseHandle"); }

// The 0 keeps the file of a listen handle's Unix-domain socket; for other kinds this equals
// NiCloseHandle.
NI_RC NiCloseHandleKP(NI_HDL hdl) { return ClosePublic(hdl, 0, "NiCloseHandleKP"); }
