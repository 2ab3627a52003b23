#include "VideoReceive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "protocols/displaystream/Rtcp.h"
#include "protocols/displaystream/Rtp.h"
#include "protocols/quellink/IoError.h"
#include "Link.h"

namespace tolvane::bridge::stream {

namespace rtcp = quellink::displaystream::rtcp;
using quellink::displaystream::rtp::RtpPacket;

namespace {

constexpr std::uint8_t h264PayloadType = 123;
constexpr std::uint8_t hevcPayloadType = 100;
constexpr Clock::duration releasePeriod = std::chrono::milliseconds(20);
constexpr Clock::duration controlPeriod = std::chrono::milliseconds(50);
constexpr Clock::duration livenessPeriod = std::chrono::seconds(1);
constexpr Clock::duration audioPeriod = std::chrono::seconds(2);
constexpr std::size_t nalSampleSize = 16;

std::span<const std::uint8_t> cnameOf() { return {reinterpret_cast<const std::uint8_t*>(cname), sizeof(cname) - 1}; }

// True when the task itself is being ended (its socket's failure is then
// the cancellation, not the device's).
quellink::Awaitable<bool> ending() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Waits on a timer until `when`; a wait cut short by the timer's own
// cancellation returns early, one of the task's end goes on as a failure.
quellink::Awaitable<void> waitUntil(asio::steady_timer& timer, Clock::time_point when) {
    timer.expires_at(when);
    std::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (error && co_await ending()) throw std::system_error(error);
}

std::string sampleText(const std::vector<std::uint8_t>& types) {
    std::string text = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(types[i]);
    }
    return text + "]";
}

// A sequence tracker of the audio leg: only the extended highest number.
struct AudioTracker {
    std::optional<std::uint16_t> highest;
    std::uint32_t cycles = 0;

    void track(std::uint16_t sequence) {
        if (!highest) {
            highest = sequence;
            return;
        }
        if (static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - *highest)) <= 0) return;
        if (sequence < *highest) cycles += 65536;
        highest = sequence;
    }
};

// Everything the video task keeps, shared by its branches on the one thread.
struct VideoTask {
    VideoTask(Udp socket, Callbacks callbacks, std::shared_ptr<Health> health, std::uint32_t ownSsrc, bool h264)
        : socket(std::move(socket)),
          callbacks(std::move(callbacks)),
          health(std::move(health)),
          h264(h264),
          frames(h264) {
        feedback.ownSsrc = ownSsrc;
        sink = [this](std::span<const std::uint8_t> accessUnit, std::uint32_t timestamp) {
            this->callbacks.video(accessUnit, timestamp, this->h264 ? 2 : 1);
            this->health->frame(lateness.frame(timestamp, Clock::now()));
        };
    }

    Udp socket;
    Callbacks callbacks;
    std::shared_ptr<Health> health;
    bool h264;
    bool rtcp = rtcpEnabled();
    Clock::time_point start = Clock::now();
    Frames frames;
    reorder::Reorder reorder;
    Feedback feedback;
    Lateness lateness{start};
    FrameSink sink;
    bool anyDatagram = false;
    bool payloadTypeWarned = false;
    std::vector<std::uint8_t> nalSample;
    // Wakes the ticks when the control or liveness reports become due.
    std::optional<asio::steady_timer> ticks;

    // Sends the acknowledgements (and a key-frame request after a loss or a
    // dropped access unit).
    quellink::Awaitable<void> answer(Delivered delivered) {
        if (std::uint64_t dropped = frames.takeDropped()) {
            health->lost += static_cast<std::int64_t>(dropped);
            delivered.lost = true;
        }
        if (delivered.completed.empty() && !delivered.lost) co_return;
        co_await acknowledge(delivered.completed, socket, feedback, rtcp, delivered.lost);
    }

    void senderReport(std::span<const std::uint8_t> datagram, Clock::time_point now) {
        auto report = rtcp::SenderReport::parseFirst(datagram);
        if (!report) return;
        feedback.lastSenderReport.emplace(report->ntpMiddle, now);
        if (!report->rtpTimestamp) return;
        double ntp = report->ntpSeconds + report->ntpFraction / 4294967296.0;
        auto rate = lateness.senderReport(*report->rtpTimestamp, ntp);
        if (!rate) return;
        callbacks.log(fmt::format("the device's RTP clock runs at {} Hz", std::llround(*rate)));
        callbacks.event(TB_EVENT_DEVICE_CLOCK, std::llround(*rate), "");
    }

    quellink::Awaitable<void> datagram(const netstack::Datagram& received) {
        Clock::time_point now = Clock::now();
        health->lastPacket = now;
        feedback.peerPort = received.sourcePort;
        if (!anyDatagram) {
            anyDatagram = true;
            if (ticks) ticks->cancel();
        }
        std::span<const std::uint8_t> bytes = received.payload;
        if (rtcp::isRtcp(bytes)) {
            senderReport(bytes, now);
            co_return;
        }
        auto packet = RtpPacket::parse(bytes);
        if (!packet) co_return;
        std::uint8_t expected = h264 ? h264PayloadType : hevcPayloadType;
        if (packet->payloadType != expected) {
            if (!payloadTypeWarned) {
                payloadTypeWarned = true;
                callbacks.log(fmt::format("ignoring RTP payload type {}", packet->payloadType));
            }
            co_return;
        }
        bool controlWasOff = !feedback.remoteSsrc;
        feedback.remoteSsrc = packet->ssrc;
        feedback.track(packet->sequenceNumber, *health);
        if (controlWasOff && rtcp && ticks) ticks->cancel();
        if (h264 && nalSample.size() < nalSampleSize && !packet->payload.empty()) {
            nalSample.push_back(packet->payload[0] & 0x1F);
            if (nalSample.size() == nalSampleSize)
                callbacks.log("H.264 stream: the first packets' NAL unit types " + sampleText(nalSample));
        }
        Delivered delivered;
        if (reorder.next() == packet->sequenceNumber && !reorder.holding()) {
            // The packet expected, with nothing waiting: straight on.
            reorder.advance();
            if (frames.packet(packet->timestamp, packet->marker, packet->payload, false, sink))
                delivered.completed.push_back(packet->timestamp);
        } else {
            reorder.hold(packet->sequenceNumber, packet->timestamp, packet->marker, packet->payload, now);
            auto released = reorder.release(now);
            delivered = deliver(released, frames, sink);
        }
        co_await answer(std::move(delivered));
    }

    quellink::Awaitable<void> receive() {
        for (;;) {
            netstack::Datagram received;
            try {
                received = co_await socket.recv();
            } catch (const quellink::IoError& error) {
                if (!ending_.has_value()) ending_ = error.debugText();
                throw;
            }
            co_await datagram(received);
        }
    }

    quellink::Awaitable<void> tick() {
        ticks.emplace(co_await asio::this_coro::executor);
        Clock::time_point release = start, control = start, liveness = start;
        for (;;) {
            bool controlOn = rtcp && feedback.remoteSsrc.has_value();
            Clock::time_point due = release;
            if (controlOn) due = std::min(due, control);
            if (anyDatagram) due = std::min(due, liveness);
            if (Clock::now() < due) {
                co_await waitUntil(*ticks, due);
                continue;  // woken early or on time: work out what is due again
            }
            Clock::time_point now = Clock::now();
            if (release <= now) {
                release += releasePeriod;
                auto released = reorder.release(now);
                Delivered delivered = deliver(released, frames, sink);
                co_await answer(std::move(delivered));
            } else if (controlOn && control <= now) {
                control += controlPeriod;
                auto elapsed = static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
                std::uint16_t span = feedback.firstSequence
                                         ? static_cast<std::uint16_t>(feedback.highestSequence - *feedback.firstSequence)
                                         : 0;
                rtcp::Packet report =
                    rtcp::buildRctl(feedback.ownSsrc, elapsed, static_cast<std::uint32_t>(health->frames), span);
                co_await send(report, socket, feedback.peerPort);
            } else {
                liveness += livenessPeriod;
                std::vector<rtcp::ReportBlock> blocks = feedback.reportBlock(now);
                rtcp::Packet report = rtcp::buildLiveness(feedback.ownSsrc, cnameOf(), blocks);
                co_await send(report, socket, feedback.peerPort);
            }
        }
    }

    quellink::Awaitable<void> keyframes(KeyframeRequests requests) {
        // (A co_await in a loop's condition is miscompiled by g++ 12.)
        for (;;) {
            bool request = co_await requests.next();
            // A closed channel is no reason to stop: the other branches go on.
            if (!request) co_return;
            co_await requestKeyframe(socket, feedback);
        }
    }

    std::optional<std::string> ending_;
};

}  // namespace

struct KeyframeRequests::State {
    explicit State(asio::any_io_executor executor) : wake(executor) {}
    asio::steady_timer wake;
    std::uint64_t pending = 0;
    bool closed = false;
};

struct KeyframeSender::Token {
    explicit Token(std::shared_ptr<KeyframeRequests::State> state) : state(std::move(state)) {}
    ~Token() {
        state->closed = true;
        state->wake.cancel();
    }
    std::shared_ptr<KeyframeRequests::State> state;
};

std::pair<KeyframeSender, KeyframeRequests> KeyframeRequests::make(asio::any_io_executor executor) {
    auto state = std::make_shared<State>(std::move(executor));
    return {KeyframeSender(std::make_shared<KeyframeSender::Token>(state)), KeyframeRequests(state)};
}

quellink::Awaitable<bool> KeyframeRequests::next() {
    for (;;) {
        if (state_->pending > 0) {
            --state_->pending;
            co_return true;
        }
        if (state_->closed) co_return false;
        co_await waitUntil(state_->wake, Clock::time_point::max());
    }
}

void KeyframeSender::request() const {
    if (!token_) return;
    ++token_->state->pending;
    token_->state->wake.cancel();
}

bool rtcpEnabled() {
    const char* value = std::getenv("TOLVANE_RTCP");
    return !value || std::strcmp(value, "0") != 0;
}

Delivered deliver(std::vector<reorder::Released>& released, Frames& frames, const FrameSink& sink) {
    Delivered out;
    for (auto& packet : released) {
        if (frames.packet(packet.timestamp, packet.marker, packet.payload, packet.lost, sink))
            out.completed.push_back(packet.timestamp);
        out.lost = out.lost || packet.lost;
    }
    return out;
}

quellink::Awaitable<void> receiveVideo(Udp socket, Callbacks callbacks, KeyframeRequests keyframes,
                                       std::shared_ptr<Health> health, std::uint32_t ownSsrc, bool h264) {
    using namespace asio::experimental::awaitable_operators;
    auto task = std::make_unique<VideoTask>(std::move(socket), callbacks, health, ownSsrc, h264);
    try {
        co_await (task->receive() && task->tick() && task->keyframes(std::move(keyframes)));
    } catch (...) {
        // The task being ended says nothing; the socket's failure is the
        // stream's end.
        if (!task->ending_) throw;
    }
    if (co_await ending()) co_return;
    health->closed = true;
    callbacks.error(TB_FAILURE_OTHER, "video receive failed: " + task->ending_.value_or("ended"));
}

quellink::Awaitable<void> drainAudio(Udp socket, std::uint32_t ownSsrc) {
    using namespace asio::experimental::awaitable_operators;
    std::optional<std::uint16_t> peerPort;
    std::optional<std::uint32_t> remoteSsrc;
    AudioTracker tracker;
    asio::steady_timer wake(co_await asio::this_coro::executor);
    auto receive = [&]() -> quellink::Awaitable<void> {
        for (;;) {
            netstack::Datagram received = co_await socket.recv();
            bool first = !peerPort;
            peerPort = received.sourcePort;
            if (first) wake.cancel();
            if (rtcp::isRtcp(received.payload)) continue;
            auto packet = RtpPacket::parse(received.payload);
            if (!packet) continue;
            remoteSsrc = packet->ssrc;
            tracker.track(packet->sequenceNumber);
        }
    };
    auto report = [&]() -> quellink::Awaitable<void> {
        Clock::time_point due = Clock::now();
        for (;;) {
            if (!peerPort || Clock::now() < due) {
                co_await waitUntil(wake, peerPort ? due : Clock::time_point::max());
                continue;
            }
            due += audioPeriod;
            std::vector<rtcp::ReportBlock> blocks;
            if (remoteSsrc) {
                rtcp::ReportBlock block;
                block.ssrc = *remoteSsrc;
                block.extendedHighestSequence = tracker.cycles + tracker.highest.value_or(0);
                blocks.push_back(block);
            }
            rtcp::Packet packet = rtcp::buildLiveness(ownSsrc, cnameOf(), blocks);
            co_await send(packet, socket, peerPort);
        }
    };
    try {
        co_await (receive() && report());
    } catch (const quellink::IoError&) {
        // The audio leg ends silently.
    }
}

}  // namespace tolvane::bridge::stream
