#pragma once
// For the tests of this folder: makes one allocation of the calling thread
// find no room, as when the address space runs out (the program's
// new-handler is called, and without one std::bad_alloc is thrown), so a
// test can see what one failed allocation in a call leaves behind. The
// program's operator new is replaced for that.
#include <cstdint>

namespace tolvane::testing {

// The `n`th allocation on this thread from now on (1: the next) finds no
// room once; those after it find room again. 0 fails none.
void failAllocation(std::int64_t n);
// Whether the allocation asked for still waits to fail.
bool allocationFailurePending();

}  // namespace tolvane::testing
