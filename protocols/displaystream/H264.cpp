/*
 * Turns H.264 RTP payloads into a byte stream of NAL units behind start codes. push treats a
 * payload as an aggregate, a fragment or a whole unit, and all three end in emitNal, which appends
 * to output_ until takeOutput empties it. Nothing is reordered here, so payloads must come in
 * sequence, and lost must be called at a gap or fragments from both sides of it would be joined.
 */
#include "H264.h"

#include <algorithm>
#include <array>

namespace tolvane::quellink::displaystream::h264 {

namespace {

constexpr std::uint8_t stapA = 24;
constexpr std::uint8_t fuA = 28;
constexpr std::uint8_t nonIdr = 1;
constexpr std::uint8_t idr = 5;
constexpr std::uint8_t spsType = 7;
constexpr std::uint8_t ppsType = 8;
constexpr std::uint8_t configurationType = 18;

std::uint8_t type(std::span<const std::uint8_t> nal) { return nal[0] & 0x1F; }

std::size_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::size_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

void H264Depacketizer::push(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return;
    std::uint8_t kind = type(payload);
    if (kind == stapA) {
        fragment_.clear();
        forEachAggregated(payload, 1, [this](std::span<const std::uint8_t> nal) { emitNal(nal); });
        return;
    }
    if (kind == fuA) {
        if (payload.size() < 2) return;
        std::uint8_t header = payload[1];
        // The unit's type comes from the second byte and its upper three bits from the first: 0x7C
        // and 0x85 give 0x65, an IDR slice.
        const std::uint8_t rebuilt[1] = {static_cast<std::uint8_t>((header & 0x1F) | (payload[0] & 0xE0))};
        fragment_.fragment(header & 0x80, header & 0x40, rebuilt, payload.subspan(2),
                           [this](std::span<const std::uint8_t> nal) { emitNal(nal); });
        return;
    }
    // Type 0 and the packet types not handled here are ignored and leave a rebuild in progress
    // alone.
    if (kind >= 1 && kind <= 23) {
        fragment_.clear();
        emitNal(payload);
    }
}

void H264Depacketizer::lost() { fragment_.clear(); }

void H264Depacketizer::emitNal(std::span<const std::uint8_t> nal) {
    // An aggregation packet can hold a unit of size 0, which has no header byte for type to read.
    if (nal.empty()) return;
    switch (type(nal)) {
        case nonIdr:
            parameterSetsSent_ = false;
            break;
        case idr:
            // Later slices of the same IDR picture find the flag set, so the stored sets aren't
            // repeated; a non-IDR slice resets it.
            if (!parameterSetsSent_) {
                if (sps_) appendAnnexB(output_, *sps_);
                if (pps_) appendAnnexB(output_, *pps_);
                parameterSetsSent_ = true;
            }
            break;
        case spsType:
            sps_.emplace(nal.begin(), nal.end());
            parameterSetsSent_ = true;
            break;
        case ppsType:
            pps_.emplace(nal.begin(), nal.end());
            parameterSetsSent_ = true;
            break;
        case configurationType:
            // The record itself is never output. Only SPS and PPS units come back from it into
            // emitNal, so the recursion ends there.
            configurationRecord(nal);
            return;
        default:
            break;
    }
    appendAnnexB(output_, nal);
}

// A decoder configuration record ("avcC" box) carried in a unit of its own:
// its parameter sets count as if they had come as units.
void H264Depacketizer::configurationRecord(std::span<const std::uint8_t> nal) {
    if (nal.size() < 4) return;
    static constexpr std::array<std::uint8_t, 4> box = {'a', 'v', 'c', 'C'};
    auto found = std::search(nal.begin(), nal.end(), box.begin(), box.end());
    if (found == nal.end()) return;
    std::size_t at = static_cast<std::size_t>(found - nal.begin());
    if (at < 4) return;
    std::size_t start = at - 4;
    std::size_t size = static_cast<std::size_t>(nal[start]) << 24 | static_cast<std::size_t>(nal[start + 1]) << 16 |
                       static_cast<std::size_t>(nal[start + 2]) << 8 | nal[start + 3];
    // 14 bytes are the box's size and name, four each, and six fixed bytes, the last of them
    // holding the SPS count.
    if (size < 14 || size > nal.size() - start) return;
    if (nal[at + 4] != 1) return;

    // Sets are collected first and emitted only after the whole record has parsed, so a truncated
    // one changes nothing.
    std::vector<std::span<const std::uint8_t>> sets;
    std::size_t left = size - 14;
    std::size_t offset = at + 10;
    auto readSets = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (left < 2) return false;
            std::size_t length = be16(nal, offset);
            if (left < 2 + length) return false;
            sets.push_back(nal.subspan(offset + 2, length));
            offset += 2 + length;
            left -= 2 + length;
        }
        return true;
    };
    if (!readSets(nal[at + 9] & 0x1F)) return;
    if (left < 1) return;
    std::size_t ppsCount = nal[offset];
    offset += 1;
    left -= 1;
    if (!readSets(ppsCount)) return;
    for (auto set : sets) {
        if (set.empty()) continue;
        std::uint8_t kind = type(set);
        if (kind == spsType || kind == ppsType) emitNal(set);
    }
}

std::vector<std::uint8_t> H264Depacketizer::takeOutput() {
    std::vector<std::uint8_t> out = std::move(output_);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    output_.clear();
    return out;
}

}  // namespace tolvane::quellink::displaystream::h264
