/*
 * Puts HEVC RTP payloads back into sequence and turns them into a byte stream of NAL units behind
 * start codes. push stores a payload in pending_, drainInOrder takes entries out from next_ on
 * until it meets a gap, and payload splits or rebuilds units for emitNal, which appends to
 * output_. The first packet pushed sets next_, so one that precedes it is dropped as late.
 */
#include "Hevc.h"

namespace tolvane::quellink::displaystream::hevc {

namespace {

constexpr std::uint8_t aggregation = 48;
constexpr std::uint8_t fragmentation = 49;

std::uint8_t type(std::span<const std::uint8_t> nal) { return (nal[0] >> 1) & 0x3F; }

// Whether a comes after b in 16-bit wrap-around order.
bool behind(std::uint16_t number, std::uint16_t next) {
    // The difference wraps: number 65535 with next 0 gives 1 and is behind, number 2 with next
    // 65535 gives -3 and is still to come.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(next - number)) > 0;
}

}  // namespace

void HevcDepacketizer::push(std::uint16_t sequence, std::uint32_t timestamp, std::span<const std::uint8_t> payload) {
    if (!next_) next_ = sequence;
    if (behind(sequence, *next_)) return;
    // A duplicate of a waiting packet overwrites it; one of a drained packet was already turned
    // away above.
    auto& entry = pending_[sequence];
    entry.first = timestamp;
    entry.second.assign(payload.begin(), payload.end());
    drainInOrder();
    if (pending_.size() > maxPending) {
        // The missing packet is given up on.
        fragment_.clear();
        next_ = pending_.begin()->first;
        drainInOrder();
    }
}

void HevcDepacketizer::drainInOrder() {
    while (next_) {
        auto found = pending_.find(*next_);
        if (found == pending_.end()) return;
        std::uint32_t timestamp = found->second.first;
        std::vector<std::uint8_t> bytes = std::move(found->second.second);
        pending_.erase(found);
        // The first packet has no earlier timestamp to differ from, so no delimiter precedes it.
        if (lastTimestamp_ && *lastTimestamp_ != timestamp)
            output_.insert(output_.end(), std::begin(accessUnitDelimiter), std::end(accessUnitDelimiter));
        lastTimestamp_ = timestamp;
        payload(bytes);
        next_ = static_cast<std::uint16_t>(*next_ + 1);
    }
}

void HevcDepacketizer::payload(std::span<const std::uint8_t> payload) {
    if (payload.size() < 2) return;
    std::uint8_t kind = type(payload);
    if (kind == aggregation) {
        fragment_.clear();
        forEachAggregated(payload, 2, [this](std::span<const std::uint8_t> nal) { emitNal(nal); });
        return;
    }
    if (kind == fragmentation) {
        if (payload.size() == 2) return;
        std::uint8_t header = payload[2];
        // The type moves into bits 1 to 6 and the outer bits stay: 0x62 with fragment header 0x93
        // gives 0x26, type 19.
        const std::uint8_t rebuilt[2] = {static_cast<std::uint8_t>((payload[0] & 0x81) | ((header << 1) & 0x7E)),
                                         payload[1]};
        fragment_.fragment(header & 0x80, header & 0x40, rebuilt, payload.subspan(3),
                           [this](std::span<const std::uint8_t> nal) { emitNal(nal); });
        return;
    }
    fragment_.clear();
    emitNal(payload);
}

void HevcDepacketizer::emitNal(std::span<const std::uint8_t> nal) {
    if (nal.size() < 2) return;
    std::uint8_t kind = type(nal);
    if (kind >= 32 && kind <= 34) {
        auto& stored = kind == 32 ? vps_ : kind == 33 ? sps_ : pps_;
        stored.emplace(nal.begin(), nal.end());
        parameterSetsSent_ = true;
    } else if (kind <= 15 || (kind >= 24 && kind <= 31)) {
        parameterSetsSent_ = false;
    } else if (kind >= 16 && kind <= 23) {
        // The sets go in once per picture, VPS before SPS before PPS, because each refers to the
        // one before it.
        if (!parameterSetsSent_) {
            for (const auto* set : {&vps_, &sps_, &pps_})
                if (*set) appendAnnexB(output_, **set);
            parameterSetsSent_ = true;
        }
    }
    appendAnnexB(output_, nal);
}

std::vector<std::uint8_t> HevcDepacketizer::takeOutput() {
    std::vector<std::uint8_t> out = std::move(output_);
    output_.clear();
    return out;
}

}  // namespace tolvane::quellink::displaystream::hevc
