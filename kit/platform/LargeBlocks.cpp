#include "platform/LargeBlocks.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

#include "foundation/DispatchQueue.h"

namespace tolvane {

void keepLargeBlocksApart() {
#ifdef __GLIBC__
    // Setting the threshold also ends glibc's raising of it, and of the trim
    // threshold with it, for good.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockSize));
    // An arena that shrinks gives back its whole free top, from 32 KiB on.
    ::mallopt(M_TRIM_THRESHOLD, 32 << 10);
    ::mallopt(M_TOP_PAD, 0);
#endif
}

void giveBackFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void giveBackFreeMemorySoon() {
    static std::atomic<bool> pending{false};
    if (pending.exchange(true)) return;
    DispatchQueue::global().asyncAfter(std::chrono::seconds(1), [] {
        // Cleared first: what is freed while the walk runs asks for the next.
        pending = false;
        giveBackFreeMemory();
    });
}

}  // namespace tolvane
