// niselselect.cpp - waiting on an NI select set and walking its ready
// handles: the implementation's ready sockets are mapped back to handles
// through the position records into the sel list, buffered handles are
// handed to the buffered layer, and a select whose ready sockets were all
// skipped is called again, a bounded number of times.
#include "ni/nisel_internal.h"

namespace {

constexpr unsigned int kMaxRecalls = 20000;
constexpr int kNone = NISEL_IMPL::LIST_NULL_VAL;

// How often select ran out of recalls in a row, and when that is traced
// at level 1 next (then less often: 1000, 100000, 1000000 times).
unsigned int recallCnt;
unsigned int recallNextTrace = 1000;
unsigned int recallMode;
unsigned int recallCntTotal;

void NoteRecallsExhausted(const char *name) {
    if (recallCnt == recallNextTrace) {
        NI_TRC(tf, 1, "%s: select recall after %d tries (%x)\n", name, static_cast<int>(kMaxRecalls), recallMode);
        if (recallNextTrace == 1000) {
            recallNextTrace = 100000;
            recallMode = 1;
        } else if (recallNextTrace == 100000) {
            recallNextTrace = 1000000;
            recallMode = 2;
        } else {
            recallMode = 3;
        }
    } else {
        NI_TRC(tf, 2, "%s: select recall after %d tries (%x/%x/%x)\n", name, static_cast<int>(kMaxRecalls), recallMode,
               recallCnt, recallCntTotal);
    }
    ++recallCnt;
    ++recallCntTotal;
}

void NoteSelectDone() {
    recallCnt = 0;
    recallNextTrace = 1000;
    recallMode = 0;
}

constexpr unsigned char kSelectErrorMark = 0x04;

char Flag(const unsigned char *out, char letter) { return out != nullptr ? letter : '-'; }

void DumpToTrace(NISEL_IMPL &set) {
    FILE *fp = ct_level >= 1 ? CTrcFp(tf) : nullptr;
    if (fp != nullptr)
        set.dump(fp);
}

} // namespace

NI_RC NISEL_IMPL::select(int timeout, unsigned int *count) {
    const char *name = "NiSelISelect";
    m_statusErrors = 0;
    NI_TRC(tf, 3, ">>> %s: Start (timeout %d)\n", name, timeout);
    NI_RC rc = QOR_O_K;
    unsigned char recall = 1;
    for (m_callNo = 0; m_callNo < kMaxRecalls && recall == 1; ++m_callNo)
        rc = selectInt(timeout, count, &recall);
    if (recall == 1)
        NoteRecallsExhausted(name);
    else
        NoteSelectDone();
    NI_TRC(tf, 3, "<<< %s: End rc = %d\n", name, rc);
    return rc;
}

void NISEL_IMPL::emptySelList() {
    for (int pos = m_selList.head; validPos(pos);) {
        int next = m_recs[pos].next;
        m_recs[pos].next = m_recs[pos].prev = kNone;
        pos = next;
    }
    m_selList = LIST{};
    m_cursor = kNone;
}

NI_RC NISEL_IMPL::selectInt(int timeout, unsigned int *count, unsigned char *recall) {
    const char *name = "NiSelISelectInt";
    *recall = 0;
    NI_TRC(tf, 3, ">>> %s: Start\n", name);
    emptySelList();
    if (m_bufList.head != kNone) {
        NI_TRC(tf, 2, "%s: handles ready; reset timeout\n", name);
        timeout = 0;
    }
    unsigned int ready = 0;
    int64_t start = NiINowSeconds();
    SI_RC sirc = m_impl->select(timeout, &ready);
    NiIOverrunGuard(start, timeout);
    if (sirc == SI_EINTERN)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: select failed; internal error", name);
    if (sirc != SI_OK)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: select failed; unknown error %d", name, sirc);

    for (;;) {
        unsigned char read = 0, readPri = 0, write = 0;
        SI_SOCK const *sock = nullptr;
        void const *data = nullptr;
        sirc = m_impl->next(&read, &readPri, &write, &sock, &data);
        if (sock == nullptr)
            break;
        processReady(sirc, m_selPos, read | readPri, write);
    }

    unsigned int total = m_selList.count + m_bufList.count;
    if (total == 0 && ready > 0) {
        *recall = 1;
        if (count != nullptr)
            *count = 0;
        NI_TRC(tf, 2, "<<< %s: End with RECALL\n", name);
        return QOR_O_K;
    }
    if (count != nullptr)
        *count = total;
    startLoop();
    NI_TRC(tf, 3, "<<< %s: End %d handles selected (%d buffered)\n", name, static_cast<int>(total),
           static_cast<int>(m_bufList.count));
    return QOR_O_K;
}

// One ready socket of the implementation at pos, with the result of its
// next(): 2 the descriptor was closed, 1 hang-up and 14 error (which are
// reported as readiness, so that the caller's next call meets them).
void NISEL_IMPL::processReady(SI_RC sirc, int pos, unsigned char readable, unsigned char writable) {
    const char *name = "NiSelISelectInt";
    if (!validPos(pos))
        return;
    int sockNo = static_cast<int>(m_impl->getSocketNo(static_cast<unsigned int>(pos)));
    NI_HDL hdl = m_recs[pos].hdl;
    NITAB *pHdl = hdl != kNone ? NiISelSlot(hdl) : nullptr;
    if (pHdl != nullptr && m_callNo == 0)
        pHdl->mFlags &= static_cast<unsigned char>(~kSelectErrorMark);

    char what[48];
    if (hdl != kNone)
        std::snprintf(what, sizeof what, "hdl %d/sock %d", hdl, sockNo);
    else
        std::snprintf(what, sizeof what, "sock %d", sockNo);
    if (sirc == SI_EINVAL_SOCK) {
        NI_TRC(tf, 1, "%s: remove closed %s\n", name, what);
        SI_SOCK gone{sockNo, 0, 0, 0};
        m_impl->remove(&gone, 0);
        return;
    }
    bool failed = sirc == SI_EINVAL || sirc == SI_EINTERN;
    if (failed)
        NI_TRC(tf, 2, "%s: error detected on %s\n", name, what);

    if (hdl == kNone) {
        listInsert(m_selList, pos);
        return;
    }
    if (pHdl == nullptr || !NiISelOwnsSocket(pHdl, sockNo)) {
        skipMismatch(pHdl, hdl, sockNo);
        return;
    }
    if (NiISelKindOf(pHdl) != NiSelKind::BUFFERED) {
        listInsert(m_selList, pos);
        return;
    }
    if (failed)
        NiBufISelError(pHdl, pHdl->mpXhdl, this);
    else
        NiBufISelProcess(pHdl, pHdl->mpXhdl, this, static_cast<uint32_t>(pos), readable != 0 ? 1 : 0,
                         writable != 0 ? 1 : 0);
}

// A ready socket whose handle no longer holds it (or is gone): counted
// and traced once per select, never handed out.
void NISEL_IMPL::skipMismatch(NITAB *pHdl, NI_HDL hdl, int sockNo) {
    const char *name = "NiSelISelectInt";
    if (pHdl != nullptr && (pHdl->mFlags & kSelectErrorMark) != 0)
        return;
    if (pHdl == nullptr) {
        // A closed handle has no mark to set: its entry counts in the
        // first call of the select only.
        if (m_callNo == 0) {
            NI_TRC(tf, 1, "%s: internal status error (hdl %d/sock %d !e [sock %d])\n", name, hdl, sockNo,
                   NI_INVALID_SOCK);
            ++m_statusErrors;
        }
        return;
    }
    pHdl->mFlags |= kSelectErrorMark;
    if (NiISelKindOf(pHdl) == NiSelKind::LISTEN)
        NI_TRC(tf, 1, "%s: internal status error (hdl %d/sock %d !e [sock %d, sock %d])\n", name, hdl, sockNo,
               pHdl->lis.mIPSocket.socketNo, pHdl->lis.mUDSocket.socketNo);
    else
        NI_TRC(tf, 1, "%s: internal status error (hdl %d/sock %d !e [sock %d])\n", name, hdl, sockNo,
               NiISelPrimarySocket(pHdl)->socketNo);
    ++m_statusErrors;
    if (NiISelKindOf(pHdl) == NiSelKind::BUFFERED)
        DumpToTrace(*this);
}

// The readiness of the entry at the cursor in NISEL flags.
NI_RC NISEL_IMPL::statusOf(NI_HDL hdl, SI_SOCK const *sock, unsigned char *stat) {
    NITAB *pHdl = NiISelSlot(hdl);
    NiSelKind kind = pHdl != nullptr ? NiISelKindOf(pHdl) : NiSelKind::PLAIN;
    if (kind == NiSelKind::BUFFERED)
        return NiBufISelGetStat(pHdl, pHdl->mpXhdl, this, stat);
    // An error shows as the flags asked for: the caller's next read or
    // write meets it.
    if (kind != NiSelKind::LISTEN && (*stat & SISEL::SOCK_ERROR) != 0)
        m_impl->getMode(sock, stat);
    if (kind == NiSelKind::LISTEN || kind == NiSelKind::RI_LISTEN)
        *stat = NiISelFromSocketFlags(kind, *stat);
    return QOR_O_K;
}

NI_RC NISEL_IMPL::next2(unsigned char *read, unsigned char *readPri, unsigned char *write, unsigned char *connect,
                        SI_SOCK const **sock, NI_HDL *hdl, void const **data) {
    const char *name = "NiSelINext2";
    for (;;) {
        if (m_cursor == kNone) {
            *sock = nullptr;
            *hdl = kNone;
            return QOR_O_K;
        }
        int pos = m_cursor;
        *hdl = m_recs[pos].hdl;
        int sockNo = static_cast<int>(m_impl->getSocketNo(static_cast<unsigned int>(pos)));
        SI_SOCK probe{sockNo, 0, 0, 0};
        unsigned char stat = 0;
        SI_RC sirc = m_impl->getStatEx(&probe, &stat, sock, data);
        // The cursor moves on either way, so that no entry stops the walk.
        incNext();
        if (sirc == SI_EINVAL || sirc == SI_EINTERN) {
            NI_TRC(tf, 1, "%s: getStatEx failed (sirc=%d) for pos=%d; hdl %d; sock %d\n", name, sirc, pos, *hdl,
                   sockNo);
            DumpToTrace(*this);
            return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: next failed; internal error", name);
        }
        if (sirc != SI_OK)
            return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: next failed; unknown error %d", name, sirc);
        NI_RC rc = statusOf(*hdl, *sock, &stat);
        if (rc != QOR_O_K)
            return rc;

        bool interested = false;
        const struct {
            unsigned char *out;
            unsigned char bit;
        } outs[] = {{read, SISEL::READ}, {readPri, SISEL::READ_PRI}, {write, SISEL::WRITE}, {connect, NISEL::CONNECT}};
        for (const auto &o : outs) {
            if (o.out == nullptr)
                continue;
            *o.out = (stat & o.bit) != 0 ? 1 : 0;
            interested = interested || *o.out == 1;
        }
        if (interested)
            return QOR_O_K;
        NI_TRC(tf, 2, "%s: not interested in event on hdl %d (%c|%c|%c|%c %x)\n", name, *hdl, Flag(read, 'r'),
               Flag(readPri, 'p'), Flag(write, 'w'), Flag(connect, 'c'), stat);
    }
}

NI_RC NISEL_IMPL::next(unsigned char *read, unsigned char *write, unsigned char *connect, NI_HDL *hdl,
                       void const **data) {
    // Urgent data counts as readable.
    unsigned char urgent = 0;
    SI_SOCK const *sock = nullptr;
    NI_RC rc;
    do {
        rc = next2(read, read != nullptr ? &urgent : nullptr, write, connect, &sock, hdl, data);
    } while (rc == QOR_O_K && *hdl == kNone && sock != nullptr);
    if (read != nullptr && urgent == 1)
        *read = 1;
    return rc;
}
