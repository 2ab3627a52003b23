/*
 * Measures how the stream is doing and answers the device's sender over RTCP. Two sender reports
 * yield the RTP clock rate; frames seen before that are held back to set a base, and later frames
 * are timed against it. Sequence numbers feed both the loss count and the report block that goes
 * out with a key-frame request.
 */
#include "StreamHealth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "protocols/quellink/IoError.h"
#include "Link.h"

namespace tolvane::bridge::stream {

namespace rtcp = quellink::displaystream::rtcp;

namespace {

double secondsSince(Clock::time_point start, Clock::time_point now) {
    if (now <= start) return 0;
    return std::chrono::duration<double>(now - start).count();
}

std::span<const std::uint8_t> cnameBytes() {
    return {reinterpret_cast<const std::uint8_t*>(cname), sizeof(cname) - 1};
}

}  // namespace

std::optional<double> Lateness::senderReport(std::uint32_t rtpTimestamp, double ntpSeconds) {
    if (rate_) return std::nullopt;
    if (!firstReport_) {
        firstReport_.emplace(ntpSeconds, rtpTimestamp);
        return std::nullopt;
    }
    auto dr = static_cast<std::int32_t>(rtpTimestamp - firstReport_->second);
    double dn = ntpSeconds - firstReport_->first;
    if (dr > 0 && dn >= 1.0) {
        double measured = dr / dn;
        double rate = measured;
        // A measured rate within 2% of a usual one is taken as that one: 180900 ticks in 2 s give
        // 90450, which becomes 90000. Others stay as measured.
        for (double standard : {8000.0, 16000.0, 24000.0, 44100.0, 48000.0, 90000.0}) {
            if (std::fabs(measured / standard - 1) < 0.02) {
                rate = standard;
                break;
            }
        }
        rate_ = rate;
        // The frames seen so far give the first base.
        std::optional<double> previousArrival;
        for (const auto& [ticks, arrival] : pending_) {
            double offset = arrival - static_cast<double>(ticks) / rate;
            if (!base_) {
                base_ = offset;
            } else {
                double drift = previousArrival ? std::max(0.0, arrival - *previousArrival)
                                               : std::max(0.0, arrival - lastArrival_);
                base_ = std::min(offset, *base_ + drift * 0.0001);
            }
            previousArrival = arrival;
        }
        if (!pending_.empty()) lastArrival_ = pending_.back().second;
        pending_.clear();
        pending_.shrink_to_fit();
        return rate;
    }
    // A report that went backwards becomes the new starting point; one that merely came too soon
    // leaves the first in place, so the interval can grow to a second.
    if (dr < 0 || dn < 0) firstReport_.emplace(ntpSeconds, rtpTimestamp);
    return std::nullopt;
}

Clock::duration Lateness::frame(std::uint32_t rtpTimestamp, Clock::time_point now) {
    // Signed steps add up to a 64-bit media time that runs on through the 32-bit wrap: from
    // 0xFFFFFF00 to 0x100 adds 512. A frame out of order steps it back.
    if (previous_) mediaTicks_ += static_cast<std::int32_t>(rtpTimestamp - *previous_);
    previous_ = rtpTimestamp;
    double arrival = secondsSince(start_, now);
    if (!rate_) {
        if (pending_.size() < pendingLimit) pending_.emplace_back(mediaTicks_, arrival);
        return Clock::duration::zero();
    }
    double offset = arrival - static_cast<double>(mediaTicks_) / *rate_;
    if (!base_) {
        base_ = offset;
    } else {
        // The base is the smallest offset seen, let up by 0.1 ms per second of arrival so that
        // slow drift between the two clocks doesn't pile up as lateness. At 90000 Hz, tick 90000
        // arriving at 1.25 s has offset 0.25; against a base of 0.20 it is about 50 ms late.
        base_ = std::min(offset, *base_ + std::max(0.0, arrival - lastArrival_) * 0.0001);
    }
    lastArrival_ = arrival;
    double late = std::max(0.0, offset - *base_);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(late));
}

void Feedback::track(std::uint16_t sequence, Health& health) {
    ++health.packets;
    if (!firstSequence) {
        firstSequence = sequence;
        highestSequence = sequence;
        return;
    }
    // The signed 16-bit distance tells forward from back across the wrap: after 65534, number 1 is
    // 3 ahead, so cycles grows by 65536 and two packets count as lost.
    auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - highestSequence));
    if (d == 0) return;
    if (d < 0) {
        // A packet up to 1024 behind is taken for one counted as missing earlier and takes one
        // loss back; an older one leaves the count alone.
        if (static_cast<std::uint16_t>(highestSequence - sequence) < 1025) --health.lost;
        return;
    }
    if (sequence < highestSequence) cycles += 65536;
    health.lost += d - 1;
    highestSequence = sequence;
}

std::vector<rtcp::ReportBlock> Feedback::reportBlock(Clock::time_point now) const {
    if (!remoteSsrc) return {};
    rtcp::ReportBlock block;
    block.ssrc = *remoteSsrc;
    block.extendedHighestSequence = cycles + highestSequence;
    if (lastSenderReport) {
        block.lastSenderReport = lastSenderReport->first;
        double units = secondsSince(lastSenderReport->second, now) * 65536.0;
        block.delaySinceSenderReport = static_cast<std::uint32_t>(std::clamp(units, 0.0, 4294967295.0));
    }
    return {block};
}

quellink::Awaitable<void> send(std::span<const std::uint8_t> packet, Udp& socket, std::optional<std::uint16_t> peerPort) {
    if (!peerPort) co_return;
    try {
        co_await socket.sendTo(packet, *peerPort);
    } catch (const quellink::IoError&) {
        // Feedback is best effort: a lost report is replaced by the next.
    }
}

quellink::Awaitable<void> acknowledge(std::span<const std::uint32_t> frames, Udp& socket, Feedback& feedback,
                                      bool rtcpEnabled, bool lost, Clock::time_point now) {
    if (rtcpEnabled) {
        for (std::uint32_t timestamp : frames) {
            rtcp::Packet ack = rtcp::buildFrameAck(feedback.ownSsrc, timestamp);
            co_await send(ack, socket, feedback.peerPort);
        }
    }
    if (lost) co_await requestKeyframe(socket, feedback, now);
}

quellink::Awaitable<void> requestKeyframe(Udp& socket, Feedback& feedback, Clock::time_point now) {
    if (!feedback.remoteSsrc) co_return;
    if (feedback.lastKeyframeRequest && now - *feedback.lastKeyframeRequest < keyframeInterval) co_return;
    // Noted before the send is awaited, so a call made during that wait, or after a send that
    // failed, still keeps the interval.
    feedback.lastKeyframeRequest = now;
    ++feedback.keyframeRequests;
    std::vector<rtcp::ReportBlock> blocks = feedback.reportBlock(now);
    rtcp::Packet request =
        rtcp::buildKeyframeRequest(feedback.ownSsrc, cnameBytes(), *feedback.remoteSsrc, blocks, feedback.keyframeRequests);
    co_await send(request, socket, feedback.peerPort);
}

}  // namespace tolvane::bridge::stream
