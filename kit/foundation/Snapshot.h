#pragma once
// A value that one thread makes anew and many threads read at once (agents'
// threads reading the device list, or what the app knows of its sessions,
// several times a call): readers share the lock, so they never wait for one
// another, only for the moment a new value is put in its place. A value once
// read stays as it was; a new one replaces it whole.
//
//   Snapshot<const Listing> listing{std::make_shared<const Listing>()};
//   listing.set(std::make_shared<const Listing>(made));   // the maker
//   auto now = listing.get();                              // any thread
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tolvane {

template <class T>
class Snapshot {
public:
    explicit Snapshot(std::shared_ptr<T> initial) : value_(std::move(initial)) {}
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    std::shared_ptr<T> get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        {
            std::unique_lock lock(mutex_);
            value_.swap(value);
        }
        // The value replaced goes, when it was the last hold on it, outside the lock.
    }

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace tolvane
