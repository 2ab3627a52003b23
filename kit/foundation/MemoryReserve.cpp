#include "foundation/MemoryReserve.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tolvane {

namespace {

// Room enough to unwind a call and answer it: taking apart the JSON values
// of a call, the answer that says it ran out.
constexpr std::size_t reserveSize = 8 << 20;

std::atomic<void*> reserve{nullptr};

// The new-handler: called when an allocation finds no room, which is asked
// again once this returns.
void giveReserve() {
    if (void* kept = reserve.exchange(nullptr)) {
        std::free(kept);
        return;
    }
    throw std::bad_alloc();
}

}  // namespace

void keepMemoryReserve() {
    refillMemoryReserve();
    std::set_new_handler(giveReserve);
}

void refillMemoryReserve() noexcept {
    if (reserve.load(std::memory_order_relaxed)) return;
    // Address space only: the pages are never touched.
    void* block = std::malloc(reserveSize);
    if (!block) return;
    void* none = nullptr;
    if (!reserve.compare_exchange_strong(none, block)) std::free(block);
}

}  // namespace tolvane
