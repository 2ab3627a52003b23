// The MCP client's reader of text/event-stream bodies: the same events, last
// event id and retry time however the bytes are cut.
#include <optional>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "mcp/MCPClientEventStream.h"

namespace {

using namespace tolvane;

struct EventStreamOutcome {
    std::vector<MCPClientEventStream::Event> events;
    std::string lastEventId;
    std::optional<std::uint64_t> retry;
    bool operator==(const EventStreamOutcome&) const = default;
};

EventStreamOutcome readEvents(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    MCPClientEventStream stream;
    EventStreamOutcome outcome;
    fuzz::deliver(bytes, how, [&](std::span<const std::uint8_t> piece) {
        for (auto& event : stream.feed(fuzz::text(piece.data(), piece.size())))
            outcome.events.push_back(std::move(event));
    });
    outcome.lastEventId = stream.lastEventId();
    outcome.retry = stream.retry();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::sameHoweverCut({data, size}, readEvents, "the same events however the bytes are cut");
    return 0;
}
