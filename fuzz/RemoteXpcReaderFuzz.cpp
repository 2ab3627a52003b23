// The RemoteXPC reader, fed a device's XPC byte stream in DATA frames on the
// reply stream: the same messages, and the same failure after them, however
// the stream is cut into frames; never more message bytes than came in.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/Http2Frame.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/ScriptedStream.h"

namespace {

using namespace tolvane;
using quellink::xpc::RemoteXpcClient;

struct RemoteXpcOutcome {
    std::vector<PropertyList> messages;
    std::string failure;
    bool operator==(const RemoteXpcOutcome&) const = default;
};

quellink::Awaitable<void> readAllMessages(std::span<const std::uint8_t> bytes, fuzz::Delivery how,
                                          RemoteXpcOutcome& outcome) {
    auto made = testing::ScriptedStream::make();
    auto stream = std::move(made.first);
    auto script = made.second;
    fuzz::deliver(bytes, how, [&](std::span<const std::uint8_t> chunk) {
        script->add(quellink::xpc::http2::DataFrame({chunk.begin(), chunk.end()}, RemoteXpcClient::replyStream, false)
                        .serialize());
    });
    auto client = co_await RemoteXpcClient::create(std::move(stream));
    try {
        for (;;) outcome.messages.push_back(co_await client.recvFromChannel(RemoteXpcClient::replyStream));
    } catch (const quellink::QuellinkError& error) {
        outcome.failure = error.debugText();
    }
}

RemoteXpcOutcome readRemoteXpc(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    RemoteXpcOutcome outcome;
    testing::runAwaitable(readAllMessages(bytes, how, outcome));
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 14) return 0;
    const auto outcome =
        fuzz::sameHoweverCut({data, size}, readRemoteXpc, "the same messages however the stream is cut");
    fuzz::check(!outcome.failure.empty(), "reading ended without a failure");
    // Every message takes a 24-byte header and at least a body's 8.
    fuzz::check(outcome.messages.size() * 32 <= size, "more messages than bytes for them");
    return 0;
}
