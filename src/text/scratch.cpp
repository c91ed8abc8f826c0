// The process-wide ring of 40 scratch buffers.
#include "text/scratch.h"

#include <atomic>
#include <cstdlib>

namespace {

constexpr int kScratchSlots = 40;

struct ScratchSlot {
    void *block;  // owned by the ring, replaced only by a larger request
    int capacity; // bytes in block
};

ScratchSlot h_buf[kScratchSlots];
std::atomic<int> g_nextSlot{0};

// Claims the slot for this request and advances the ring.  The exchange
// keeps the index in 0..39, so two requests made at once never share a slot.
int ClaimSlot() {
    int slot = g_nextSlot.load(std::memory_order_relaxed);
    while (!g_nextSlot.compare_exchange_weak(slot, (slot + 1) % kScratchSlots, std::memory_order_relaxed)) {
    }
    return slot;
}

} // namespace

void *rscpuc_next_buff(int size) {
    ScratchSlot &slot = h_buf[ClaimSlot()];
    if (slot.capacity < size) {
        std::free(slot.block);
        slot.block = std::malloc(static_cast<std::size_t>(size));
        if (slot.block == nullptr)
            std::abort();
        slot.capacity = size;
    }
    return slot.block;
}
