#include "foundation/MemoryReserve.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace tolvane {

namespace {

// Room enough to unwind a call and answer it: taking apart the JSON values
// of a call, the answer that says it ran out.
constexpr std::size_t reserveSize = 8 << 20;

std::atomic<void*> reserve{nullptr};
std::atomic<bool> reserveKept{false};

// The new-handler: called when an allocation finds no room, which is asked
// again once this returns.
void giveReserve() {
    if (void* kept = reserve.exchange(nullptr)) {
        ::munmap(kept, reserveSize);
        return;
    }
    throw std::bad_alloc();
}

}  // namespace

void keepMemoryReserve() {
    reserveKept = true;
    refillMemoryReserve();
    std::set_new_handler(giveReserve);
}

void refillMemoryReserve() noexcept {
    if (!reserveKept.load(std::memory_order_relaxed) || reserve.load(std::memory_order_relaxed)) return;
    // Address space only, a mapping of its own outside the allocator's
    // arenas: its pages are never touched.
    void* block = ::mmap(nullptr, reserveSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return;
    void* none = nullptr;
    if (!reserve.compare_exchange_strong(none, block)) ::munmap(block, reserveSize);
}

}  // namespace tolvane
