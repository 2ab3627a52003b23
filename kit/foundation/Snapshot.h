#pragma once
// A value that one thread makes anew and many threads read at once (agents'
// threads reading the device list, or what the app knows of its sessions,
// several times a call): readers share the lock, so they never wait for one
// another, only for the moment a new value is put in its place. A value once
// read stays as it was (the type holds it const: nobody can change it in
// place); a new one replaces it whole.
//
//   Snapshot<Listing> listing{std::make_shared<const Listing>()};
//   listing.set(std::make_shared<const Listing>(made));   // the maker
//   auto now = listing.get();                              // any thread
#include <pthread.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace tolvane {

template <class T>
class Snapshot {
    static_assert(!std::is_const_v<T>, "name the value's own type: a Snapshot holds it const");

public:
    explicit Snapshot(std::shared_ptr<const T> initial) : value_(std::move(initial)) {
        // A maker waiting goes before readers that come after it: the maker
        // is the main thread, and agents reading without a pause would
        // otherwise keep it waiting for as long as they call.
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~Snapshot() { pthread_rwlock_destroy(&lock_); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    std::shared_ptr<const T> get() const {
        pthread_rwlock_rdlock(&lock_);
        auto value = value_;
        pthread_rwlock_unlock(&lock_);
        return value;
    }
    void set(std::shared_ptr<const T> value) {
        pthread_rwlock_wrlock(&lock_);
        value_.swap(value);
        pthread_rwlock_unlock(&lock_);
        // The value replaced goes, when it was the last hold on it, outside the lock.
    }

private:
    mutable pthread_rwlock_t lock_;
    std::shared_ptr<const T> value_;
};

}  // namespace tolvane
