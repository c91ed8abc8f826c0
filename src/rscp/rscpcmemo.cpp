// rscpcmemo.cpp - the table method's memos: a few per thread, taken over
// in turn when a call needs one for other tables.
#include "rscp/rscpcmemo.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kMemosPerThread = 4;

struct ThreadMemos {
    std::unique_ptr<rscpTabMemo_t> memo[kMemosPerThread];
    int next = 0; // the one taken over next
};

thread_local ThreadMemos t_memos;

bool Holds(const rscpTabMemo_t &m, const rscpCCC_t *area, uint32_t inNo, uint32_t outNo) {
    return m.area == area && m.inNo == inNo && m.outNo == outNo && m.version == area->reorg_version &&
           m.reorgs == area->noof_reorgs && m.highest == area->max_intern_uchar;
}

// Empties a memo for new tables; the rows are cleared when they are taken.
void Start(rscpTabMemo_t &m, const rscpCCC_t *area, uint32_t inNo, uint32_t outNo) {
    m.area = area;
    m.version = area->reorg_version;
    m.reorgs = area->noof_reorgs;
    m.inNo = inNo;
    m.outNo = outNo;
    m.highest = area->max_intern_uchar;
    m.asciiSame = -1;
    m.rowsTaken = 0;
    std::memset(m.rowOf, 0, sizeof m.rowOf);
    std::memset(m.one, 0, sizeof m.one);
}

} // namespace

rscpTabMemo_t *rscpITabMemo(uint32_t inNo, uint32_t outNo) {
    const rscpCCC_t *area = rscpmp;
    ThreadMemos &memos = t_memos;
    for (const std::unique_ptr<rscpTabMemo_t> &m : memos.memo)
        if (m != nullptr && Holds(*m, area, inNo, outNo))
            return m.get();
    std::unique_ptr<rscpTabMemo_t> &slot = memos.memo[memos.next];
    if (slot == nullptr) {
        // Left uninitialised: Start and the row handout clear what is read.
        slot.reset(new (std::nothrow) rscpTabMemo_t);
        if (slot == nullptr)
            return nullptr;
    }
    memos.next = (memos.next + 1) % kMemosPerThread;
    Start(*slot, area, inNo, outNo);
    return slot.get();
}

uint32_t *rscpITabMemoNewRow(rscpTabMemo_t &memo, unsigned char first) {
    if (memo.rowsTaken == RSCP_MEMO_ROWS)
        return nullptr;
    uint32_t *row = memo.rows[memo.rowsTaken];
    std::memset(row, 0, sizeof memo.rows[0]);
    memo.rowOf[first] = ++memo.rowsTaken;
    return row;
}
