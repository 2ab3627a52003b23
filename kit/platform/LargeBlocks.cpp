#include "platform/LargeBlocks.h"

#include <malloc.h>

namespace tolvane {

void keepLargeBlocksApart() {
#ifdef __GLIBC__
    // Setting the threshold also ends glibc's raising of it, and of the trim
    // threshold with it, for good.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockSize));
#endif
}

void giveBackFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace tolvane
