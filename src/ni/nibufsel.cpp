// nibufsel.cpp - buffered handles in NI select sets.  A buffered handle may
// be ready while its socket is not (a complete message in memory, a
// received handle) and its socket may need waiting for although the
// application asked nothing of it (queued output, a message half received,
// a handshake).  The update computes both from the handle's queues and
// status: the flags its socket is waited for (mSetMode) and the readiness
// reported to the application (mUserStat); a handle reported ready stays on
// the set's buf list, which keeps the set's select from waiting.
#include "ni/nibuf.h"
#include "ni/nitransport.h"
#include "ni/nisel.h"

namespace {

// Bits of the user mode, the set mode and the status. kReadPri is added only when flags are given
// to the socket-level set; mSetMode never holds it.
constexpr unsigned char kRead = 1, kWrite = 2, kConnect = 4, kReadPri = 8;

// A handle with mTrace set has these lines written at level 1 whatever level was asked for.
int Level(const NITAB *pHdl, int level) { return pHdl->mTrace ? 1 : level; }

bool Connecting(const NITAB *pHdl) { return pHdl->mType == NI_CONN_WAIT; }

// True while the transport is not ready for application data. This is a different state from
// x->mHandshake, which belongs to the buffered layer, and the two are tested separately.
bool HandshakeOpen(const NITAB *pHdl) { return !pHdl->mpTransport->ready(pHdl); }

bool TransportWaits(const NITAB *pHdl, unsigned char direction) {
    return (pHdl->mpTransport->waitsFor(pHdl) & direction) != 0;
}

char Flag(unsigned char mode, unsigned char bit, char c) { return (mode & bit) != 0 ? c : '-'; }

// Called before and after the flags are computed, so that a trace shows the state that led to
// them.
void DumpXhdl(const NITAB *pHdl, const NI_XHDL *x, const char *name) {
    NI_TRC(pHdl->mpTrcFile, 3,
           "%s: hdl %d stat %s talkmode %d handshake %d readyIn %p fragIn %p outQueue %p currOut %p nextUser %p "
           "userQueue %u writable %d acceptedHdl %p set %p\n",
           name, pHdl->mHdl, NiBufIStatusText(x->mStat, pHdl->mpTrcFile), x->mTalkmode, x->mHandshake,
           static_cast<void *>(x->mpReadyIn), static_cast<void *>(x->mpFragIn), static_cast<void *>(x->mpOutQueue),
           static_cast<void *>(x->mpCurrOut), static_cast<void *>(x->mpNextUser), x->mUserQueueLen, x->mWritable,
           static_cast<void *>(x->mpAcceptedHdl), static_cast<void *>(x->mpSelSet));
}

// Whether the socket is waited for writing.
bool WantWrite(const NITAB *pHdl, const NI_XHDL *x, const char *name) {
    // Output in mpCurrOut has to go out even during a handshake, while the rest of the out-queue
    // is held back until it ends.
    bool readyPart = x->mpCurrOut != nullptr;
    bool want;
    // In this mode mWritable plays no part: the socket is waited for as long as the application
    // asks for write, and an unfinished transport handshake does not suppress it.
    if (nibuf_newWriteFlagModeOff == 1) {
        if (readyPart || Connecting(pHdl))
            want = true;
        else if (x->mHandshake != 0)
            want = false;
        else
            want = x->mpOutQueue != nullptr || (x->mUserMode & kWrite) != 0;
        return want || TransportWaits(pHdl, NI_WRITE);
    }
    // The order matters. A pending connect or ready output wins over a handshake, and a handshake
    // holds back the queue. With nothing queued, a socket known to be writable is not waited for,
    // since the handle is then reported through the buf list instead.
    if (readyPart || Connecting(pHdl))
        want = true;
    else if (x->mHandshake != 0)
        want = false;
    else if (x->mpOutQueue != nullptr)
        want = true;
    else if (x->mWritable == 1)
        want = false;
    else
        want = (x->mUserMode & kWrite) != 0;
    // Application data cannot go out before the transport handshake is done. Until then only the
    // transport's own need to write, added in the return below, makes the socket wait.
    if (want && HandshakeOpen(pHdl)) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: want WRITE but SSL HS ongoing\n", name);
        want = false;
    }
    return want || TransportWaits(pHdl, NI_WRITE);
}

// Whether the handle is reported writable.
bool Writable(const NITAB *pHdl, const NI_XHDL *x, const char *name) {
    // Writable means that a write event was seen, nothing is queued and neither a handshake nor a
    // connect is open. New output would otherwise only lengthen the queue.
    if (x->mWritable != 1 || x->mpOutQueue != nullptr || x->mHandshake != 0 || Connecting(pHdl))
        return false;
    if (!HandshakeOpen(pHdl))
        return true;
    NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl not writable, SSL HS ongoing\n", name);
    return false;
}

// Steps of the update that need no set: the socket's flags and the
// readiness the application sees.
void Compute(const NITAB *pHdl, NI_XHDL *x, const char *name) {
    // Example: user mode 3 (read and write), nothing received, no queue, no handshake and
    // mWritable 1. The mode becomes 1, as only reading is waited for, and the status becomes 2.
    // The handle is reported writable at once while its socket waits for input.
    unsigned char mode = 0, stat = 0;
    if (x->mStat == NI_BUFSTAT_ERR) {
        // A broken handle is reported ready so that the application calls in and gets the error.
        // The mode stays 0: its socket is not waited for any more.
        stat = Connecting(pHdl) ? static_cast<unsigned char>(kWrite | (x->mUserMode & kRead)) : kRead | kWrite;
    } else {
        // While a message or handle waits to be fetched, the buffered layer asks for no further
        // input. A received handle shows as connect (4), not as read (1).
        if (x->mpReadyIn != nullptr)
            stat |= x->mpAcceptedHdl != nullptr ? kConnect : kRead;
        else if (x->mpFragIn != nullptr || x->mHandshake != 0 || (x->mUserMode & (kRead | kConnect)) != 0)
            mode |= kRead;
        // The transport may need input even when the application and the queues do not, so this is
        // tested apart from the chain above.
        if (TransportWaits(pHdl, NI_READ))
            mode |= kRead;
        if (WantWrite(pHdl, x, name))
            mode |= kWrite;
        if (Writable(pHdl, x, name))
            stat |= kWrite;
    }
    x->mSetMode = mode;
    // Masked with what the application asked for. A waiting message (1) under user mode 2 gives 0,
    // and the handle is not put on the buf list for it.
    x->mUserStat = stat & x->mUserMode;
}

// Gives the socket of the handle its new flags in the socket-level set.
NI_RC ApplyMode(NITAB *pHdl, NI_XHDL *x, const void *data, unsigned char forceSet, unsigned char oldMode,
                const char *name) {
    NISEL_IMPL *set = x->mpSelSet;
    // An unchanged mode needs no call, except for a handle just added: its socket has to enter the
    // set even if the mode is the same as before.
    if (x->mSetMode == oldMode && forceSet != 1)
        return QOR_O_K;
    NI_TRC(pHdl->mpTrcFile, 2, "%s: new MODE %c%c (%c%c) for hdl %d in set%s\n", name, Flag(x->mSetMode, kRead, 'r'),
           Flag(x->mSetMode, kWrite, 'w'), Flag(oldMode, kRead, 'r'), Flag(oldMode, kWrite, 'w'), pHdl->mHdl,
           set->name());
    unsigned char mode = x->mSetMode;
    if ((mode & kRead) != 0)
        mode |= kReadPri;
    // The qualified name calls the socket-level set of the base class directly and not the
    // handle-level one, so mUserMode is left alone.
    SI_RC sirc = set->SISEL_IMPL::set(&pHdl->con.mSocket, mode, data, 1);
    if (sirc != SI_OK) {
        set->setError(sirc, "NiBufISelUpdate", pHdl->mHdl);
        return NIEINTERN;
    }
    return QOR_O_K;
}

// Puts the handle on the set's buf list or takes it off.
NI_RC ApplyStat(NITAB *pHdl, NI_XHDL *x, unsigned char forceSet, unsigned char forceRemove, unsigned char oldStat,
                const char *name) {
    unsigned char stat = x->mUserStat;
    // Only a change between zero and non-zero matters for the list: 0 to 1 inserts, 1 to 2 does
    // nothing, 1 to 0 removes. With forceSet a ready handle is inserted whatever its old status
    // was, because it may have become ready before it was in this set.
    bool insert = (forceSet == 1 && stat != 0) || (oldStat == 0 && stat != 0);
    bool remove = !insert && ((forceRemove == 1 && oldStat != 0) || (oldStat != 0 && stat == 0));
    NI_TRC(pHdl->mpTrcFile, 2, "%s: update status: statChange %x insertBuf %x removeBuf %x\n", name,
           oldStat != stat ? 1 : 0, insert ? 1 : 0, remove ? 1 : 0);
    DumpXhdl(pHdl, x, name);
    if (!insert && !remove)
        return QOR_O_K;
    NISEL_IMPL *set = x->mpSelSet;
    if (forceRemove != 1)
        NI_TRC(pHdl->mpTrcFile, 2, "%s: new STAT %c%c%c (%c%c%c) for hdl %d in set%s\n", name, Flag(stat, kRead, 'r'),
               Flag(stat, kWrite, 'w'), Flag(stat, kConnect, 'c'), Flag(oldStat, kRead, 'r'),
               Flag(oldStat, kWrite, 'w'), Flag(oldStat, kConnect, 'c'), pHdl->mHdl, set->name());
    unsigned int pos = 0;
    // The list holds socket positions within the set, not handles, so the position is looked up
    // for each change.
    SI_RC sirc = set->spec()->getSocketPos(&pHdl->con.mSocket, &pos);
    if (sirc != SI_OK) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: getSocketPos failed for hdl %d (rc=%d)", name, pHdl->mHdl, sirc);
        NI_ERR(pHdl->mpTrcFile, "%s: getSocketPos failed (sirc=%d;hdl %d)\n", name, sirc, pHdl->mHdl);
        return NIEINTERN;
    }
    if (insert)
        set->listInsert(set->bufList(), static_cast<int>(pos));
    else
        set->listRemove(set->bufList(), static_cast<int>(pos));
    return QOR_O_K;
}

// Refuses a set other than the handle's own.
NI_RC WrongSet(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set, const char *name) {
    NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s:  invalid set (%p<>%p)", name, static_cast<void *>(set),
            static_cast<void *>(x->mpSelSet));
    NI_ERR(pHdl->mpTrcFile, "%s: invalid set (%p<>%p) for hdl %d\n", name, static_cast<void *>(set),
           static_cast<void *>(x->mpSelSet), pHdl->mHdl);
    return NIEINVAL;
}

// The out-queue of a handle gone into error: both parts released.
void FreeOutQueue(NITAB *pHdl, NI_XHDL *x, const char *name) {
    if (x->mpOutQueue == nullptr)
        return;
    NI_TRC(pHdl->mpTrcFile, 2, "%s handle in error state -> free OutQueues\n", name);
    NiBufIFreeOutQueue(pHdl, x, name);
}

// A write event: a pending connect completes, queued output goes out.
// False when the event put the handle into error or left it connecting.
bool ProcessWrite(NITAB *pHdl, NI_XHDL *x, const char *name) {
    if (Connecting(pHdl)) {
        // Asks for the result of the connect without waiting. NIETIMEOUT means that it is still
        // open, and the update below has the socket waited for again.
        NI_RC rc = NiICheckPendConnection(pHdl, 0, 1);
        if (rc == NIETIMEOUT) {
            NI_WARN(pHdl->mpTrcFile, "%s: hdl %d connection still in progress after write event\n", name, pHdl->mHdl);
            NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
            return false;
        }
        if (rc != QOR_O_K) {
            // The application sees a refused connection, not the code of the lower layer.
            NiBufISetError(pHdl, x, rc == NIESERV_USED ? NIECONN_REFUSED : rc);
            return false;
        }
    }
    // The event belonged to the transport handshake. mWritable is not set, so the handle is not
    // reported writable on account of it.
    if (HandshakeOpen(pHdl))
        return true;
    if (x->mpOutQueue != nullptr) {
        NI_RC rc = NiBufIEmptyOutQueue(pHdl, x, 0);
        // A timeout only says that part of the queue is left, which the next write event
        // continues.
        if (rc != QOR_O_K && rc != NIETIMEOUT) {
            NI_TRC(pHdl->mpTrcFile, 2, "%s: NiBufIEmptyOutQueue rc %d\n", name, rc);
            // What is still queued can no longer be sent on a broken connection, so it is released
            // along with setting the error.
            NiBufISetError(pHdl, x, rc);
            FreeOutQueue(pHdl, x, name);
            return false;
        }
    }
    // Set even if part of the queue is left. Both Writable and WantWrite look at mpOutQueue first,
    // so the handle is not reported writable until the queue is empty.
    x->mWritable = 1;
    return true;
}

} // namespace

// Has to run after each change of queues, status, handshake or user mode, because the set knows
// only what was last computed here. forceSet is for a handle just added, forceRemove for one about
// to leave.
NI_RC NiBufISelUpdate(NITAB *pHdl, NI_XHDL *x, const void *data, unsigned char forceSet, unsigned char forceRemove) {
    const char *name = "NiBufISelUpdate";
    // Kept before Compute overwrites both fields; what the set has to be told follows from
    // comparing old and new.
    unsigned char oldMode = x->mSetMode, oldStat = x->mUserStat;
    NI_TRC(pHdl->mpTrcFile, 2,
           ">>> %s: hdl %d mStat %x SetMode %x UserStat %x UserMode %x forceSet %x forceRemove %x SSLState %x\n", name,
           pHdl->mHdl, x->mStat, oldMode, oldStat, x->mUserMode, forceSet, forceRemove, pHdl->mSSLState);
    DumpXhdl(pHdl, x, name);
    Compute(pHdl, x, name);
    DumpXhdl(pHdl, x, name);
    NI_RC rc = QOR_O_K;
    if (x->mpSelSet == nullptr) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: skip setting mode/stat, handle not in select set\n", name);
        // Without a set no socket is waited for, so the computed flags must not be kept as if they
        // had been applied.
        x->mSetMode = 0;
    } else {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: update mode: oldMode %x mSetMode %x\n", name, oldMode, x->mSetMode);
        // A handle that is leaving gets no new socket flags; only its entry on the buf list is
        // taken off.
        if (forceRemove != 1)
            rc = ApplyMode(pHdl, x, data, forceSet, oldMode, name);
        if (rc == QOR_O_K)
            rc = ApplyStat(pHdl, x, forceSet, forceRemove, oldStat, name);
    }
    NI_TRC(pHdl->mpTrcFile, Level(pHdl, 2), "<<< %s: hdl %d(%d, %s) SetMode %x UserStat %x UserMode %x\n", name,
           pHdl->mHdl, rc, NiErrStr(rc), x->mSetMode, x->mUserStat, x->mUserMode);
    return rc;
}

// Adds the handle to the set or changes its flags there. The data pointer is used only when the
// handle is added; a later change passes none.
NI_RC NiBufISelSet(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set, unsigned char flags, const void *data,
                   unsigned char absolute) {
    const char *name = "NiBufISelSet";
    NI_TRC(pHdl->mpTrcFile, 2, "%s: flags %x (abs %x) for hdl %d\n", name, flags, absolute, pHdl->mHdl);
    if (x->mpSelSet == set) {
        // With user mode 1 and flags 2 the result is 3, but 2 if absolute is 1.
        x->mUserMode = absolute == 1 ? flags : static_cast<unsigned char>(x->mUserMode | flags);
        return NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
    }
    // A handle can be in one set at a time, since the extension holds a single set pointer, mode
    // and status.
    if (x->mpSelSet != nullptr)
        return WrongSet(pHdl, x, set, name);
    NI_TRC(pHdl->mpTrcFile, Level(pHdl, 3), "%s: add hdl %d to set%s\n", name, pHdl->mHdl, set->name());
    // Has to be set before the update, which skips everything that concerns the set while this
    // pointer is null.
    x->mpSelSet = set;
    x->mUserMode = flags;
    return NiBufISelUpdate(pHdl, x, data, 1, 0);
}

// Clearing the last flag leaves the handle in the set with user mode 0; only NiBufISelRemove takes
// it out.
NI_RC NiBufISelClear(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set, unsigned char flags) {
    const char *name = "NiBufISelClear";
    NI_TRC(pHdl->mpTrcFile, 2, "%s: flags %x for hdl %d\n", name, flags, pHdl->mHdl);
    if (x->mpSelSet != set)
        return WrongSet(pHdl, x, set, name);
    x->mUserMode = static_cast<unsigned char>(x->mUserMode & ~flags);
    return NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
}

NI_RC NiBufISelRemove(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set, unsigned char) {
    const char *name = "NiBufISelRemove";
    NI_TRC(pHdl->mpTrcFile, 2, "%s: all flags %x for hdl %d\n", name, x->mUserMode, pHdl->mHdl);
    if (x->mpSelSet != set)
        return WrongSet(pHdl, x, set, name);
    NI_TRC(pHdl->mpTrcFile, Level(pHdl, 3), "%s: remove hdl %d from set%s\n", name, pHdl->mHdl, set->name());
    x->mUserMode = 0;
    // The set pointer must still be there for this call, as the buf list is reached through it.
    // With user mode 0 the new status is 0, so an entry is taken off and none is added.
    NI_RC rc = NiBufISelUpdate(pHdl, x, nullptr, 0, 1);
    if (rc == QOR_O_K)
        x->mpSelSet = nullptr;
    return rc;
}

NI_RC NiBufISelGetMode(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set, unsigned char *mode) {
    if (x->mpSelSet != set)
        return WrongSet(pHdl, x, set, "NiBufISelGetMode");
    *mode = x->mUserMode;
    return QOR_O_K;
}

// Returns the readiness of the last update and does not look at the socket.
NI_RC NiBufISelGetStat(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set, unsigned char *stat) {
    if (x->mpSelSet != set)
        return WrongSet(pHdl, x, set, "NiBufISelGetStat");
    *stat = x->mUserStat;
    return QOR_O_K;
}

int NiBufISelIsMember(NITAB *, NI_XHDL *x, NISEL_IMPL *set) { return x->mpSelSet == set ? 1 : 0; }

void NiBufISelDump(NITAB *, NI_XHDL *, FILE *stream) { std::fputs(" buf", stream); }

// Handles the events of one socket: first the transport, then writing, then reading, and at the
// end the new flags. Errors are stored in the handle and not returned, so one broken connection
// does not fail the select for the others.
NI_RC NiBufISelProcess(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *, uint32_t, unsigned char readable,
                       unsigned char writable) {
    const char *name = "NiBufISelProcess";
    NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d process %c%c\n (mType=%x, mStat=%x, SSLState %x mpOutQueue %p)\n", name,
           pHdl->mHdl, readable ? 'r' : '-', writable ? 'w' : '-', pHdl->mType, x->mStat, pHdl->mSSLState,
           static_cast<void *>(x->mpOutQueue));
    // Either event may be the one a running handshake waits for.
    NI_RC rc = pHdl->mpTransport->advance(pHdl, name, __LINE__);
    // NIETIMEOUT means that the transport handshake needs further events, which is no error.
    if (rc != QOR_O_K && rc != NIETIMEOUT) {
        NiBufISetError(pHdl, x, rc);
        return QOR_O_K;
    }
    if (writable && !ProcessWrite(pHdl, x, name))
        return QOR_O_K;
    // While the transport handshake is open, readable input belongs to it and must not be parsed
    // as messages.
    if (readable && !HandshakeOpen(pHdl) && !NiBufIReadEvent(pHdl, x, name))
        return QOR_O_K;
    return NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
}

// Handles an error event as readable and writable at once, so that the connect check, the write or
// the read brings up the actual error and stores it in the handle.
NI_RC NiBufISelError(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set) {
    NI_RC rc = NiBufISelProcess(pHdl, x, set, 0, 1, 1);
    NiBufICheckRemoveBrokenHandle(pHdl, x);
    return rc;
}

// Called when the buffered layer leaves a handle that may stay in its set. The set must then hold
// plain socket flags again and no buf list entry.
void NiBufISelLeave(NITAB *pHdl, NI_XHDL *x) {
    const char *name = "NiBufIClose";
    NISEL_IMPL *set = x->mpSelSet;
    if (set == nullptr)
        return;
    unsigned int pos = 0;
    // Only a handle with a non-zero status is on the list.
    if (x->mUserStat != 0 && set->spec()->getSocketPos(&pHdl->con.mSocket, &pos) == SI_OK)
        set->listRemove(set->bufList(), static_cast<int>(pos));
    // Example: the user mode is 3, but the socket waits only for read (1) because the handle was
    // known to be writable. Without the buffered layer nothing would report the write, so the
    // socket gets the full user mode back.
    if (x->mUserMode != x->mSetMode) {
        unsigned char mode = x->mUserMode;
        if ((mode & kRead) != 0)
            mode |= kReadPri;
        SI_RC sirc = set->SISEL_IMPL::set(&pHdl->con.mSocket, mode, nullptr, 1);
        if (sirc != SI_OK)
            NI_ERR(pHdl->mpTrcFile, "%s: flags of hdl %d in set%s not restored (sirc=%d)\n", name, pHdl->mHdl,
                   set->name(), sirc);
    }
    x->mUserStat = 0;
    x->mSetMode = x->mUserMode;
    x->mpSelSet = nullptr;
}

// Takes a broken handle out of its set when neither the application nor the layer waits for
// anything on it. If the application still asks for an event, the handle stays, so that the error
// can be reported.
void NiBufICheckRemoveBrokenHandle(NITAB *pHdl, NI_XHDL *x) {
    const char *name = "NiBufICheckRemoveBrokenHandle";
    if (x->mStat == NI_BUFSTAT_ERR && x->mUserMode == 0 && x->mSetMode == 0 && x->mpSelSet != nullptr) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d err, no evt -> rem from set\n", name, pHdl->mHdl);
        NI_RC rc = x->mpSelSet->remove(pHdl->mHdl, 1);
        NI_TRC(pHdl->mpTrcFile, 2, "%s: handle removed %d set\n", name, rc);
        return;
    }
    NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d stat %x evt %x/%x set %p\n", name, pHdl->mHdl, x->mStat, x->mUserMode,
           x->mSetMode, static_cast<void *>(x->mpSelSet));
}
