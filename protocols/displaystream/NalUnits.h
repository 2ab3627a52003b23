#pragma once
// What the H.264 and HEVC depacketizers share: Annex B output, the walk
// over an aggregation packet's units and the rebuilding of one unit from
// fragmentation units.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::quellink::displaystream {

// Every NAL unit is written behind this start code.
inline constexpr std::uint8_t startCode[4] = {0, 0, 0, 1};
// A unit rebuilt from fragments larger than this is dropped whole: no
// picture of the screen stream comes near it, and a peer that never sends
// an end bit cannot grow it without bound.
inline constexpr std::size_t maxFragmentBytes = 8 * 1024 * 1024;

inline void appendAnnexB(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    out.insert(out.end(), nal.begin(), nal.end());
}

// Calls `emit` with each unit of an aggregation packet whose first 16-bit
// size field is at `offset`, stopping at the first unit that would end past
// the payload.
template <class Emit>
void forEachAggregated(std::span<const std::uint8_t> payload, std::size_t offset, Emit&& emit) {
    while (payload.size() > offset && payload.size() - offset >= 2) {
        std::size_t size = static_cast<std::size_t>(payload[offset] << 8 | payload[offset + 1]);
        offset += 2;
        if (size > payload.size() - offset) return;
        emit(payload.subspan(offset, size));
        offset += size;
    }
}

// One NAL unit rebuilt from its fragments.
class FragmentedUnit {
public:
    // A start fragment: the rebuilt unit's header bytes, then its data.
    void start(std::span<const std::uint8_t> header, std::span<const std::uint8_t> data) {
        unit_.assign(header.begin(), header.end());
        unit_.insert(unit_.end(), data.begin(), data.end());
        active_ = true;
    }
    // A later fragment's data; dropped without a start, and the whole unit
    // goes when it grows past maxFragmentBytes.
    void add(std::span<const std::uint8_t> data) {
        if (!active_) return;
        if (data.size() > maxFragmentBytes - unit_.size()) {
            clear();
            return;
        }
        unit_.insert(unit_.end(), data.begin(), data.end());
    }
    // The end bit: true with the unit moved into `out` when one was being
    // rebuilt.
    bool finish(std::vector<std::uint8_t>& out) {
        if (!active_) return false;
        out = std::move(unit_);
        clear();
        return true;
    }
    // One fragment with its start and end bits (`header`: the rebuilt
    // unit's header bytes, used on a start); `emit` gets the finished unit.
    template <class Emit>
    void fragment(bool first, bool last, std::span<const std::uint8_t> header, std::span<const std::uint8_t> data,
                  Emit&& emit) {
        if (first) {
            start(header, data);
        } else {
            add(data);
        }
        std::vector<std::uint8_t> unit;
        if (last && finish(unit)) emit(unit);
    }
    void clear() {
        unit_.clear();
        active_ = false;
    }
    bool active() const { return active_; }

private:
    std::vector<std::uint8_t> unit_;
    bool active_ = false;
};

}  // namespace tolvane::quellink::displaystream
