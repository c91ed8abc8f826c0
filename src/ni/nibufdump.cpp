// nibufdump.cpp - trace dumps of a buffered handle: its extension's
// settings, select state and queues, and its out-queue element by element
// with the consistency of the links checked on the way.
#include "ni/nibuf.h"

namespace {

void MiscLines(const NITAB *pHdl, const NI_XHDL *x, int level) {
    NI_TRC(pHdl->mpTrcFile, level,
           "  Misc: mType 0x%x mStat 0x%x mTalkmode 0x%x mHandshake 0x%x mWritable 0x%x\n        mpAcceptedHdl %p\n"
           "        mMaxMsgLen %u mMaxUserQueLen %u mWarnUserQueLen %u\n",
           pHdl->mType, x->mStat, x->mTalkmode, x->mHandshake, x->mWritable, static_cast<void *>(x->mpAcceptedHdl),
           x->mMaxMsgLen, x->mMaxUserQueLen, x->mWarnUserQueLen);
}

void InOutLines(const NITAB *pHdl, const NI_XHDL *x, int level) {
    NI_TRC(pHdl->mpTrcFile, level,
           "  IN:   mpFragIn %p mpReadyIn %p\n  OUT:  mUserQueueLen %u\n        mpOutQueue %p mpNextUser %p mpCurrOut "
           "%p\n",
           static_cast<void *>(x->mpFragIn), static_cast<void *>(x->mpReadyIn), x->mUserQueueLen,
           static_cast<void *>(x->mpOutQueue), static_cast<void *>(x->mpNextUser), static_cast<void *>(x->mpCurrOut));
}

} // namespace

// A nonzero flag selects its part; the select state line is written regardless of the flags.
void NiBufIDumpHdlInfo(NITAB *pHdl, NI_XHDL *x, int level, unsigned char misc, unsigned char inOut,
                       unsigned char outQueue) {
    NI_TRC(pHdl->mpTrcFile, level, "\n%s: hdl %d\n", "NiBufIDumpHdlInfo", pHdl->mHdl);
    if (misc != 0)
        MiscLines(pHdl, x, level);
    NI_TRC(pHdl->mpTrcFile, level, "  M/S:  mSetMode 0x%x mUserStat 0x%x mUserMode 0x%x\n", x->mSetMode, x->mUserStat,
           x->mUserMode);
    if (inOut != 0)
        InOutLines(pHdl, x, level);
    if (outQueue != 0)
        NiBufIDumpOutQueue(pHdl, x, level);
}

// From the newest element along next: '_' marks the oldest user message,
// '>' the message being written.  The user part is counted against
// mUserQueueLen.
void NiBufIDumpOutQueue(NITAB *pHdl, NI_XHDL *x, int level) {
    // Leaves before the walk when the queue is empty or the trace level would suppress the lines
    // anyway.
    if (x->mpOutQueue == nullptr || ct_level < level)
        return;
    CTRC_HDL trc = pHdl->mpTrcFile;
    NI_TRC(trc, level, "\n%s: mpOutQueue for hdl %d\n", "NiBufIDumpOutQueue", pHdl->mHdl);
    MiscLines(pHdl, x, level);
    InOutLines(pHdl, x, level);
    // Without an mpNextUser the whole queue is the ready part and the user count stays 0.
    bool inUserPart = x->mpNextUser != nullptr, metNextUser = false;
    uint32_t userCount = 0;
    const NIBUFFER *newer = nullptr;
    for (const NIBUFFER *b = x->mpOutQueue; b != nullptr; newer = b, b = b->next) {
        // Each element's prev must be the one just visited, null for the first. This also ends a
        // walk over links that run in a circle, since the element met again still names its
        // earlier neighbour.
        if (b->prev != newer) {
            NI_TRC(trc, level, ", prev %p, break loop\n", static_cast<void *>(b->prev));
            break;
        }
        // An element that is both current and next user shows '>', as this test comes first.
        if (b == x->mpCurrOut)
            NI_TRC(trc, level, ">%p (%d)\n", static_cast<const void *>(b), static_cast<int>(b->len));
        else
            NI_TRC(trc, level, "%c%p (%d)\n", b == x->mpNextUser ? '_' : ' ', static_cast<const void *>(b),
                   static_cast<int>(b->len));
        // The count comes before the flag is dropped, so the oldest user message is included. For
        // D C B A from newest to oldest with mpNextUser at C, D and C give 2, while B and A are
        // the ready part.
        if (inUserPart)
            ++userCount;
        if (b == x->mpNextUser) {
            metNextUser = true;
            inUserPart = false;
        }
    }
    if (x->mpNextUser != nullptr && !metNextUser)
        NI_TRC(trc, level, "mpNextUser %p: prev %p, next %p\n", static_cast<void *>(x->mpNextUser),
               static_cast<void *>(x->mpNextUser->prev), static_cast<void *>(x->mpNextUser->next));
    // After a broken link the count covers just the elements reached, so a difference here may
    // follow from the break above.
    if (userCount != x->mUserQueueLen)
        NI_TRC(trc, level, "mUserQueueLen %d<>%d\n", static_cast<int>(x->mUserQueueLen), static_cast<int>(userCount));
    NI_TRC(trc, level, "\n");
}
