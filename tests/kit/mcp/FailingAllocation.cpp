#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations of this thread left before the one that fails; 0: none fails.
thread_local std::int64_t allocationsBeforeFailure = 0;

void* allocateOrFailOnce(std::size_t size) {
    const bool refused = allocationsBeforeFailure > 0 && --allocationsBeforeFailure == 0;
    void* memory = refused ? nullptr : std::malloc(size ? size : 1);
    // As the standard allocation does when it finds no room: the program's
    // new-handler may make some, else the allocation fails.
    while (!memory) {
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
        memory = std::malloc(size ? size : 1);
    }
    return memory;
}

}  // namespace

namespace tolvane::testing {

void failAllocation(std::int64_t n) {
    allocationsBeforeFailure = n;
}

bool allocationFailurePending() {
    return allocationsBeforeFailure > 0;
}

}  // namespace tolvane::testing

void* operator new(std::size_t size) {
    return allocateOrFailOnce(size);
}
void* operator new[](std::size_t size) {
    return allocateOrFailOnce(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocateOrFailOnce(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocateOrFailOnce(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
