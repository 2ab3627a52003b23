#pragma once
// The screen stream's receive tasks. The video task reads the device's RTP
// and RTCP, puts packets in order, assembles access units and hands each one
// to the video callback, while answering the device with RTCP (frame
// acknowledgements, receiver-control and liveness reports, key-frame
// requests after a loss or when asked). The audio task only keeps the audio
// leg alive. Both run on the session's runtime until their socket fails or
// their task is ended.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "protocols/quellink/Async.h"
#include "Callbacks.h"
#include "StreamFrames.h"
#include "StreamHealth.h"
#include "StreamReorder.h"

namespace tolvane::bridge {

class Udp;

namespace stream {

// Key-frame requests from the engine to the video task: an unbounded
// channel of empty messages, closed when the last sender has gone.
class KeyframeSender;
class KeyframeRequests {
public:
    // A sender and the receiving end on the session's executor.
    static std::pair<KeyframeSender, KeyframeRequests> make(asio::any_io_executor executor);

    // True for the next request; false once every sender has gone and no
    // request is left.
    quellink::Awaitable<bool> next();

    struct State;

private:
    explicit KeyframeRequests(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class KeyframeSender {
public:
    KeyframeSender() = default;
    // Never waits; nothing when the receiving end has gone.
    void request() const;

private:
    friend class KeyframeRequests;
    struct Token;
    explicit KeyframeSender(std::shared_ptr<Token> token) : token_(std::move(token)) {}
    std::shared_ptr<Token> token_;
};

// Whether TOLVANE_RTCP leaves frame acknowledgements and receiver-control
// reports on (all but exactly "0").
bool rtcpEnabled();

// The video task; ends only when the socket fails (or the task is ended).
quellink::Awaitable<void> receiveVideo(Udp socket, Callbacks callbacks, KeyframeRequests keyframes,
                                       std::shared_ptr<Health> health, std::uint32_t ownSsrc, bool h264);
// The audio task: answers the audio leg with a liveness report every 2 s
// once the device has sent anything; ends silently when the socket fails.
quellink::Awaitable<void> drainAudio(Udp socket, std::uint32_t ownSsrc);

// Feeds released packets to the assembler in order: the timestamps of the
// access units their markers completed, and whether any carried the lost
// mark.
struct Delivered {
    std::vector<std::uint32_t> completed;
    bool lost = false;
};
Delivered deliver(std::vector<reorder::Released>& released, Frames& frames, const FrameSink& sink);

}  // namespace stream
}  // namespace tolvane::bridge
