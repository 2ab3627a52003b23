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
// Work comes in two lanes: the owner's (requests that bear the server's
// credentials) and strangers'. Strangers' work takes only some of the
// places, and the owner's goes first, so however much strangers ask, a
// place is free for the owner's next request at once.
//
// So the pool's threads are at most its places, the one that watches for
// long waits while work is queued, and one for each long wait in progress,
// which only the owner's handlers make. A thread with nothing to do ends
// after a while; one the system refuses to make is asked for again, the
// work waiting meanwhile.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class HTTPServingPool {
public:
    enum class Lane { owner, stranger };

    // `strangerPlaces` of the `places` take strangers' work (at least one).
    HTTPServingPool(std::string label, int places, int strangerPlaces, std::chrono::nanoseconds handOff);
    // Its threads end once the work handed to them has run.
    ~HTTPServingPool();
    HTTPServingPool(const HTTPServingPool&) = delete;
    HTTPServingPool& operator=(const HTTPServingPool&) = delete;

    // The pool the HTTP connections share; never destroyed. Enough places
    // for the answers of many agents at once, a quarter of them kept from
    // strangers.
    static HTTPServingPool& shared();
    static constexpr int sharedPlaces = 16;
    static constexpr int sharedStrangerPlaces = 12;

    // Runs `work` on a thread of the pool, in strangers' lane unless it is
    // said to be the owner's. Work that throws is dropped. Handed over by
    // work of the pool that ends as it hands it over (the next turn of a
    // connection), it runs after the work queued before it, on the thread
    // that handed it over unless another is free first.
    void submit(std::function<void()> work, Lane lane = Lane::stranger);

    // How long a thread with a place and nothing to do stays for more work.
    void setIdleStay(std::chrono::nanoseconds stay);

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
