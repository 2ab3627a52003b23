// DATA payloads of the screen stream as a peer may send them, put back
// together into gRPC messages. Whatever the bytes, the messages and the
// failure are the same however the payloads are cut, and no message is
// larger than the limit.
#include <optional>
#include <string>
#include <vector>

#include "android/GRPCServerStream.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Reassembled {
    std::vector<std::vector<std::uint8_t>> messages;
    std::optional<std::string> failure;
    bool operator==(const Reassembled&) const = default;
};

Reassembled reassemble(std::span<const std::uint8_t> bytes, tolvane::fuzz::Delivery how) {
    tolvane::GRPCMessages reader;
    Reassembled out;
    try {
        tolvane::fuzz::deliver(bytes, how, [&](std::span<const std::uint8_t> piece) {
            reader.feed(piece, [&](std::span<const std::uint8_t> message) {
                tolvane::fuzz::check(message.size() <= tolvane::GRPCMessages::largestMessage, "a message over the limit");
                out.messages.emplace_back(message.begin(), message.end());
            });
        });
    } catch (const tolvane::TolvaneError& error) {
        out.failure = error.message();
    }
    tolvane::fuzz::check(reader.messages() == std::int64_t(out.messages.size()), "a message miscounted");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::sameHoweverCut({data, size}, reassemble, "messages that depend on how the payloads were cut");
    return 0;
}
