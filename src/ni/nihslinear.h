// nihslinear.h - what the table buffers of names share.  NiILinearBuf: a
// table of entries searched linearly, guarded by a plain named mutex, and
// the dump cursor; a dump holds the mutex from lockLineDump to
// unlockLineDump.  NiIRoundRobinBuf: the discipline of the IPv4 host
// buffer and of the service buffer: a new entry goes to the slot at the
// write index, the entries in use fill the slots below it, and a full
// table is emptied at once.  Base is the abstract buffer (NIHIMPL or
// NISIMPL); an entry is free while its state is 0.
#ifndef NI_NIHSLINEAR_H
#define NI_NIHSLINEAR_H

#include <cstdint>

#include "base/thr/thr.h"

template <typename Base, typename Entry> class NiILinearBuf : public Base {
  public:
    NiILinearBuf(const NiILinearBuf &) = delete;
    NiILinearBuf &operator=(const NiILinearBuf &) = delete;
    int lockLineDump() override;
    int unlockLineDump() override;

  protected:
    explicit NiILinearBuf(const char *mutexName);
    ~NiILinearBuf() override;

    Entry *mTable = nullptr;
    unsigned mCursor = 0;
    THR_MTX mMutex{};
};

// The words of a round-robin buffer's lines: the function names of init
// and flush, and how init's lines ("%s: disable %s\n", "%s: alloc %s (%d
// entries)\n"), the flush line ("%s: %s flushed\n") and the overflow line
// ("%s: %s overflow\n") name the table.
struct NiIRoundRobinTexts {
    const char *init;
    const char *table;
    const char *flush;
    const char *flushed;
    const char *overflow;
};

template <typename Base, typename Entry> class NiIRoundRobinBuf : public NiILinearBuf<Base, Entry> {
  public:
    int flush() override;

  protected:
    // Where the answer of a system lookup goes: the slot of an entry that
    // was found too old, in the table of that generation.
    struct Target {
        int slot;
        uint64_t generation;
    };

    NiIRoundRobinBuf(const char *mutexName, const NiIRoundRobinTexts &texts);
    ~NiIRoundRobinBuf() override;

    // init: under the lock a second start fails (NIECALL); otherwise
    // setTimeouts stores the timeouts and the table of `entries` free slots
    // is made (none for 0).
    template <typename SetTimeouts> int start(unsigned entries, SetTimeouts setTimeouts) {
        ThrMtxLock(&this->mMutex);
        if (this->mTable != nullptr) {
            ThrMtxUnlock(&this->mMutex);
            return alreadyStarted();
        }
        setTimeouts();
        return allocate(entries);
    }
    // Under the lock: index size 0, no table, write index and cursor 0; 0.
    int deallocate();
    // The slot at i as the target of an answer to come (under the lock).
    Target targetAt(unsigned i) const { return Target{static_cast<int>(i), mGeneration}; }
    // Under the lock: fill writes an answer into the target's slot while
    // that is still in use in the table it was found in and holds still
    // accepts its entry; otherwise into the new slot at the write index,
    // which then moves on (a full table is emptied at once, with the
    // overflow line under func).
    template <typename Holds, typename Fill> void putAnswer(Target target, Holds holds, Fill fill, const char *func) {
        bool reuse = owns(target) && holds(this->mTable[target.slot]);
        unsigned slot = reuse ? static_cast<unsigned>(target.slot) : mWriteIndex;
        if (slot < this->mIndexSize)
            fill(this->mTable[slot]);
        if (!reuse)
            advance(func);
    }
    // The entry at the dump cursor, past free slots; null and *done 1 when
    // none is left.  The line's first byte becomes NUL.
    const Entry *dumpEntry(char *line, unsigned lineLen, unsigned char *done);

    unsigned mWriteIndex = 0;

  private:
    bool owns(Target target) const;
    void advance(const char *func);
    int alreadyStarted() const;
    // Under the lock, which it releases: the table of init.
    int allocate(unsigned entries);
    // Every slot free, write index 0.
    void empty();

    NiIRoundRobinTexts mTexts;
    // Raised whenever the table is dropped or emptied, so that an answer
    // that arrives afterwards is not stored into a slot it no longer owns.
    uint64_t mGeneration = 0;
};

#endif
