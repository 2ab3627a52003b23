// The device socket's frame reader, fed a client's byte stream: the same
// frames and the same fault however the stream is cut, and every frame it
// gives written back to the very bytes it came from.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "private/DeviceWire.h"

namespace {

using namespace tolvane::priv;

struct FrameOutcome {
    std::vector<std::vector<std::uint8_t>> frames;  // each as written again
    std::size_t taken = 0;                          // the stream's bytes they came from
    std::optional<std::string> failure;
    bool operator==(const FrameOutcome&) const = default;
};

FrameOutcome readDeviceFrames(std::span<const std::uint8_t> stream, tolvane::fuzz::Delivery how) {
    wire::FrameReader reader;
    FrameOutcome outcome;
    tolvane::fuzz::deliver(stream, how, [&](std::span<const std::uint8_t> piece) {
        reader.feed(piece);
        while (auto frame = reader.next()) {
            std::vector<int> fds;
            outcome.frames.push_back(wire::encodeFrame(*frame, fds));
            tolvane::fuzz::check(fds.empty(), "a frame read without descriptors names none");
            outcome.taken += outcome.frames.back().size();
        }
    });
    outcome.failure = reader.error();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto outcome = tolvane::fuzz::sameHoweverCut({data, size}, readDeviceFrames,
                                                 "the same frames however the stream is cut");
    std::vector<std::uint8_t> again;
    for (auto& frame : outcome.frames) again.insert(again.end(), frame.begin(), frame.end());
    tolvane::fuzz::check(outcome.taken <= size && std::equal(again.begin(), again.end(), data),
                         "frames write back to the bytes they were read from");
    return 0;
}
