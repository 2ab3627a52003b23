// The RemoteXPC HTTP/2 client, fed a device's byte stream one frame per
// pump: the same frames handled, data queued, answers written and failure
// at the end however the stream is cut into reads; what it writes is whole
// frames, and it never queues more data than came in.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/Http2Client.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/ScriptedStream.h"

namespace {

using namespace tolvane;
using quellink::xpc::http2::Frame;
using quellink::xpc::http2::Http2Client;

struct Http2Outcome {
    std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> queued;
    std::vector<std::uint8_t> written;
    std::string failure;
    bool operator==(const Http2Outcome&) const = default;
};

quellink::Awaitable<void> pumpAll(std::span<const std::uint8_t> bytes, fuzz::Delivery how,
                                  Http2Outcome& outcome) {
    auto made = testing::ScriptedStream::make();
    auto stream = std::move(made.first);
    auto script = made.second;
    fuzz::deliver(bytes, how, [&](std::span<const std::uint8_t> chunk) { script->add({chunk.begin(), chunk.end()}); });
    auto client = co_await Http2Client::create(std::move(stream));
    script->written.clear();
    // Streams that may show up; a reader takes from their queues.
    try {
        for (;;) co_await client.pump();
    } catch (const quellink::QuellinkError& error) {
        outcome.failure = error.debugText();
    }
    for (std::uint32_t id = 0; id < 16; ++id)
        while (auto chunk = client.takeChunk(id)) outcome.queued[id].push_back(std::move(*chunk));
    outcome.written = script->written;
}

Http2Outcome run(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    Http2Outcome outcome;
    testing::runAwaitable(pumpAll(bytes, how, outcome));
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    // A single frame parses to its own length or waits; never past the bytes.
    try {
        if (auto parsed = Frame::parse({data, size})) fuzz::check(parsed->used <= size, "a frame longer than its bytes");
    } catch (const quellink::QuellinkError&) {
    }
    const auto outcome = fuzz::sameHoweverCut({data, size}, run, "the same handling however the stream is cut");
    fuzz::check(!outcome.failure.empty(), "pumping ended without a failure");
    std::size_t queued = 0;
    for (const auto& [id, chunks] : outcome.queued)
        for (const auto& chunk : chunks) queued += chunk.size();
    fuzz::check(queued <= size, "more data queued than came in");
    // Answers are whole frames: acknowledgements and window updates.
    std::span<const std::uint8_t> rest = outcome.written;
    while (!rest.empty()) {
        std::optional<Frame::Parsed> parsed;
        try {
            parsed = Frame::parse(rest);
        } catch (const quellink::QuellinkError&) {
            fuzz::check(false, "an answer that doesn't parse");
        }
        fuzz::check(parsed.has_value(), "an answer cut short");
        rest = rest.subspan(parsed->used);
    }
    return 0;
}
