#pragma once
// The threads that answer the requests of the system's own HTTP servers. A
// fixed number of places bounds them, however many requests arrive at once:
// a burst of strangers answered at once costs no thread each. Work that
// waits on the owner for long (a tool call, an event stream that stays open)
// marks that wait, and once it has held its place longer than a moment it
// gives the place to a new thread, so that it never holds up the quick
// answers of others; the thread that gave its place up finishes its work
// and then ends, or takes a place that is free again.
//
// So the pool's threads are at most its places, the one that watches for
// long waits while work is queued, and one for each long wait in progress,
// which only the owner's handlers make.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class HTTPServingPool {
public:
    HTTPServingPool(std::string label, int places, std::chrono::nanoseconds handOff);
    // Its threads end once the work handed to them has run.
    ~HTTPServingPool();
    HTTPServingPool(const HTTPServingPool&) = delete;
    HTTPServingPool& operator=(const HTTPServingPool&) = delete;

    // The pool the HTTP connections share; never destroyed.
    static HTTPServingPool& shared();

    // Runs `work` on a thread of the pool. Work that throws is dropped.
    void submit(std::function<void()> work);

    // For as long as it lives, on a thread of a pool: the thread waits on
    // the owner, and gives its place up once the wait has lasted longer than
    // the pool's hand-off time while other work is queued. On other threads
    // it does nothing.
    class LongWait {
    public:
        LongWait();
        ~LongWait();
        LongWait(const LongWait&) = delete;
        LongWait& operator=(const LongWait&) = delete;
    };

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace tolvane
