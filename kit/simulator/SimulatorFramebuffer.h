#pragma once
// Turns a simulator display's change notifications into snapshots that
// receivers may keep: the live surface is copied into a pooled pixel buffer
// on the framebuffer's own queue, tagged with its colour space and handed on
// with the time the frame was drawn. Frames that arrive faster than copies
// finish merge into the next copy, which carries the newest draw time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/Clock.h"
#include "media/PixelBuffer.h"

namespace tolvane::priv {
class Surface;
}

namespace tolvane {

class SimulatorFramebuffer : public std::enable_shared_from_this<SimulatorFramebuffer> {
public:
    // Gets each finished copy and its draw time (nothing for an unstamped
    // copy), on the framebuffer's queue.
    using Deliver = std::function<void(std::shared_ptr<const PixelBuffer>, std::optional<double> drawnAt)>;

    static std::shared_ptr<SimulatorFramebuffer> make(Deliver deliver);

    // The display's surface changed (nothing: it has none now); asks for an
    // unstamped copy.
    void replaceSurface(std::shared_ptr<priv::Surface> surface);
    // The display drew (stamped) or the current picture is wanted again.
    void frameArrived(bool stamped);

    // "tolvane.simulator.framebuffer", where copies run.
    DispatchQueue& queue() { return queue_; }
    // How many pools were made: one per size and format in a row.
    int poolsMade() const { return poolsMade_; }

private:
    explicit SimulatorFramebuffer(Deliver deliver);
    void copyFrame();

    Deliver deliver_;
    UnfairLock lock_;
    std::shared_ptr<priv::Surface> surface_;  // guarded by lock_
    std::shared_ptr<priv::Surface> source_;   // guarded by lock_: the surface, once wrapped
    bool pending_ = false;                     // guarded by lock_
    std::optional<double> drawnAt_;            // guarded by lock_
    // Only on queue_.
    std::shared_ptr<PixelBufferPool> pool_;
    struct PoolKey {
        int width, height;
        std::uint32_t format;
        bool operator==(const PoolKey&) const = default;
    };
    std::optional<PoolKey> poolKey_;
    int poolsMade_ = 0;
    DispatchQueue queue_{"tolvane.simulator.framebuffer"};
};

}  // namespace tolvane
