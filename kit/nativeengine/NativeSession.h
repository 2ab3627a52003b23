#pragma once
// One bridge session handle, owned: every use of the handle happens under
// the session's lock, and closing takes the handle out, tells the bridge
// session to stop and releases it on a background queue, so that no caller
// ever waits the seconds the bridge may take to let go.
//
// The release function holds the engine whose address the bridge calls
// back with, so that engine lives until the bridge session is freed.
#include <functional>
#include <memory>

#include "foundation/Lock.h"
#include "nativeengine/NativeBridge.h"

namespace tolvane {

class NativeSession {
public:
    using Handle = NativeBridge::Handle;

    NativeSession(Handle handle, std::function<void(Handle)> stop, std::function<void(Handle)> free);
    // Closes the session when it is still open.
    ~NativeSession();
    NativeSession(const NativeSession&) = delete;
    NativeSession& operator=(const NativeSession&) = delete;

    // Runs body with the handle under the session's lock while the session
    // is open; false, and nothing run, once it is closed. The body only
    // queues work on the bridge: it must return at once.
    template <class F>
    bool use(F&& body) {
        return lock_.around([&] {
            if (!pointer_) return false;
            body(pointer_);
            return true;
        });
    }

    // Takes the handle out and signals the bridge session to stop; frees it
    // on the utility queue. A second close does nothing.
    void close();

    // Whether the bridge had let go of a closed session before `within`
    // seconds passed. A session never closed counts as let go.
    static bool waitFreed(const NativeSession& session, double within);

private:
    struct Freed;

    mutable UnfairLock lock_;
    Handle pointer_;
    std::function<void(Handle)> stop_;
    std::function<void(Handle)> free_;
    std::shared_ptr<Freed> freed_;
};

}  // namespace tolvane
