#pragma once
// One thread watches every listening socket of the device: a thread of each
// service's own, blocked in accept, held thirty threads a device that
// serves nobody, where a test machine runs several devices a core.
#include <functional>

namespace tolvane::appledevice {

class AcceptLoop {
public:
    // The device's one loop, started with its first socket.
    static AcceptLoop& shared();

    // Calls `ready` on the loop's thread whenever `fd` can be read (a
    // connection waits, or an event descriptor was written). `ready` must
    // not block: a listening socket is made non-blocking here, and it
    // accepts what waits, then returns.
    void add(int fd, std::function<void()> ready);
    // Once this returns, `ready` of `fd` is not running and never runs
    // again; called from within `ready` itself, it just forgets it.
    void remove(int fd);

    struct Impl;

private:
    AcceptLoop();
    Impl* impl_;
};

}  // namespace tolvane::appledevice
