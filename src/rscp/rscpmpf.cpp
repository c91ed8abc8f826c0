// rscpmpf.cpp - runs of the area's pages taken in with
// madvise(MADV_POPULATE_WRITE), a run ahead of each region's growth.
#include "rscp/rscpmpf.h"

#include <sys/mman.h>
#include <unistd.h>

#include "rscp/rscpccc.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace {

constexpr uint32_t kRun = 64 * 1024;

// What is taken in of the area formatted last: [0, low) and [high, end_t2).
const rscpCCC_t *h_area = nullptr;
uint32_t h_low = 0;
uint32_t h_high = 0;

bool SameArea() {
    if (h_area == rscpmp)
        return true;
    rscpIPrefaultReset();
    return false;
}

// Pages that hold a byte of [from, to) of the area; refusals are left to
// the first touch.
void TakeIn(uint32_t from, uint32_t to) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(rscpmp);
    const uintptr_t first = (base + from) & ~(page - 1);
    const uintptr_t last = (base + to + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
}

} // namespace

void rscpIPrefaultReset() {
    h_area = rscpmp;
    h_low = 0;
    h_high = rscpmp != nullptr ? rscpmp->end_t2 : 0;
}

void rscpIPrefaultLow(uint32_t end) {
    if (rscpmp == nullptr || (SameArea() && end <= h_low))
        return;
    const uint32_t limit = rscpmp->first_t2;
    const uint32_t to = end < limit && limit - end > kRun ? end + kRun : limit;
    if (to > h_low) {
        TakeIn(h_low, to);
        h_low = to;
    }
}

void rscpIPrefaultT2(uint32_t start) {
    if (rscpmp == nullptr || (SameArea() && start >= h_high))
        return;
    const uint32_t limit = rscpmp->end_t1;
    const uint32_t from = start > limit && start - limit > kRun ? start - kRun : limit;
    if (from < h_high) {
        TakeIn(from, h_high);
        h_high = from;
    }
}
