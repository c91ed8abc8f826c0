// nihslinear.cpp - the shared table work of the buffers of names: the
// named mutex and the dump lock of every table buffer, and init, flush,
// the write index and the dump walk of the round-robin ones.
#include <ctime>
#include <new>

#include "ni/nixxi.h"

// Provides the table lifecycle and dump walk that the host and service buffers inherit. A start
// enters allocate with the mutex held and leaves it released; afterwards putAnswer asks owns
// whether a remembered slot may be reused and otherwise calls advance. Dropping or emptying the
// table raises mGeneration, which makes earlier Targets stale. A dump spans several calls:
// lockLineDump, repeated dumpEntry calls, then unlockLineDump.
template <typename Base, typename Entry> NiILinearBuf<Base, Entry>::NiILinearBuf(const char *mutexName) {
    ThrMtxInit(&mMutex, mutexName);
}

template <typename Base, typename Entry> NiILinearBuf<Base, Entry>::~NiILinearBuf() { ThrMtxDelete(&mMutex); }

// Returns with the mutex still held, so the same thread must not call flush or deallocate before
// unlockLineDump: both take this plain mutex again.
template <typename Base, typename Entry> int NiILinearBuf<Base, Entry>::lockLineDump() {
    ThrMtxLock(&mMutex);
    mCursor = 0;
    return QOR_O_K;
}

template <typename Base, typename Entry> int NiILinearBuf<Base, Entry>::unlockLineDump() {
    ThrMtxUnlock(&mMutex);
    return QOR_O_K;
}

template <typename Base, typename Entry>
NiIRoundRobinBuf<Base, Entry>::NiIRoundRobinBuf(const char *mutexName, const NiIRoundRobinTexts &texts)
    : NiILinearBuf<Base, Entry>(mutexName), mTexts(texts) {}

// Runs before the base destructor deletes the mutex, which deallocate still has to lock.
template <typename Base, typename Entry> NiIRoundRobinBuf<Base, Entry>::~NiIRoundRobinBuf() { deallocate(); }

template <typename Base, typename Entry> int NiIRoundRobinBuf<Base, Entry>::alreadyStarted() const {
    return NiICacheAlreadyStarted(mTexts.init);
}

template <typename Base, typename Entry> int NiIRoundRobinBuf<Base, Entry>::allocate(unsigned entries) {
    mWriteIndex = 0;
    ++mGeneration;
    if (entries == 0) {
        this->mIndexSize = 0;
        ThrMtxUnlock(&this->mMutex);
        NI_TRC(tf, 2, "%s: disable %s\n", mTexts.init, mTexts.table);
        return QOR_O_K;
    }
    this->mTable = new (std::nothrow) Entry[entries];
    // mTable stays null here, as it does for 0 entries, so a later init is not refused as a second
    // start.
    if (this->mTable == nullptr) {
        this->mIndexSize = 0;
        ThrMtxUnlock(&this->mMutex);
        return NiICacheAllocFailed(mTexts.init, entries, sizeof(Entry));
    }
    this->mIndexSize = entries;
    ThrMtxUnlock(&this->mMutex);
    NI_TRC(tf, 2, "%s: alloc %s (%d entries)\n", mTexts.init, mTexts.table, static_cast<int>(entries));
    return QOR_O_K;
}

template <typename Base, typename Entry> int NiIRoundRobinBuf<Base, Entry>::deallocate() {
    ThrMtxLock(&this->mMutex);
    this->mIndexSize = 0;
    delete[] this->mTable;
    this->mTable = nullptr;
    mWriteIndex = this->mCursor = 0;
    ++mGeneration;
    ThrMtxUnlock(&this->mMutex);
    return QOR_O_K;
}

template <typename Base, typename Entry> void NiIRoundRobinBuf<Base, Entry>::empty() {
    for (unsigned i = 0; i < this->mIndexSize; ++i)
        this->mTable[i] = Entry{};
    mWriteIndex = 0;
    ++mGeneration;
}

template <typename Base, typename Entry> int NiIRoundRobinBuf<Base, Entry>::flush() {
    ThrMtxLock(&this->mMutex);
    empty();
    this->mLastFlushTime = std::time(nullptr);
    ThrMtxUnlock(&this->mMutex);
    NI_TRC(tf, 2, "%s: %s flushed\n", mTexts.flush, mTexts.flushed);
    return QOR_O_K;
}

// With mWriteIndex 5 and generation 7, slot 3 of generation 7 is owned; after a flush the
// generation is 8 and the late answer goes to a new slot. A negative slot is never owned.
template <typename Base, typename Entry> bool NiIRoundRobinBuf<Base, Entry>::owns(Target target) const {
    return target.slot >= 0 && target.generation == mGeneration && static_cast<unsigned>(target.slot) < mWriteIndex;
}

// With 100 entries, filling slot 99 raises the index to 100 and the whole table is freed, the
// entry just written included; the next answer goes to slot 0.
template <typename Base, typename Entry> void NiIRoundRobinBuf<Base, Entry>::advance(const char *func) {
    if (++mWriteIndex < this->mIndexSize)
        return;
    empty();
    NI_TRC(tf, 2, "%s: %s overflow\n", func, mTexts.overflow);
}

template <typename Base, typename Entry>
const Entry *NiIRoundRobinBuf<Base, Entry>::dumpEntry(char *line, unsigned lineLen, unsigned char *done) {
    if (lineLen > 0)
        line[0] = '\0';
    Entry *table = this->mTable;
    // A reference to the member, so skipped free slots stay skipped in the next call. It rests on
    // the returned entry until the caller moves it on.
    unsigned &cursor = this->mCursor;
    while (table != nullptr && cursor < this->mIndexSize && table[cursor].state == 0)
        ++cursor;
    if (table == nullptr || cursor >= this->mIndexSize) {
        if (done != nullptr)
            *done = 1;
        return nullptr;
    }
    return &table[cursor];
}

// The template bodies are in this source, not in the header, so each pairing used elsewhere has to
// be instantiated here to link.
template class NiILinearBuf<NIHIMPL, NI_HOSTBUF4>;
template class NiILinearBuf<NIHIMPL, NI_HOSTBUF6>;
template class NiILinearBuf<NISIMPL, NI_SERVBUF>;
template class NiIRoundRobinBuf<NIHIMPL, NI_HOSTBUF4>;
template class NiIRoundRobinBuf<NISIMPL, NI_SERVBUF>;
