#pragma once
// The sinks a frame producer hands its frames to, in the order they were
// added. Every operation may be called from any thread, also while frames
// are being sent and from within a sink's own append.
//
//   FrameSinks sinks;
//   sinks.add(recorder);
//   sinks.send(frame);      // the recorder's append(frame)
//   sinks.remove(recorder); // once it returns, the recorder gets no frame
//
// Sending takes no lock that adding or removing waits for, except the one
// sink being called: remove() waits for a call of that sink in progress on
// another thread to return (on the thread of the call, from within it, it
// returns at once, and that call is the sink's last). The list lets go of a
// removed sink before remove() returns.
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane {

class FrameSink;
struct MirrorFrame;

class FrameSinks {
public:
    FrameSinks();
    ~FrameSinks();
    FrameSinks(const FrameSinks&) = delete;
    FrameSinks& operator=(const FrameSinks&) = delete;

    // Adds a sink after those held; a sink held already, or none, changes nothing.
    void add(std::shared_ptr<FrameSink> sink);
    // Removes a sink; one not held changes nothing.
    void remove(const std::shared_ptr<FrameSink>& sink);
    // The sinks held now, in order.
    std::vector<std::shared_ptr<FrameSink>> sinks() const;

    // Hands the frame to each sink in turn.
    void send(const MirrorFrame& frame) const;

private:
    struct Entry;
    using Entries = std::vector<std::shared_ptr<Entry>>;

    std::shared_ptr<const Entries> entries() const;

    mutable std::mutex mutex_;  // guards entries_, never held while a sink runs
    std::shared_ptr<const Entries> entries_;
};

}  // namespace tolvane
