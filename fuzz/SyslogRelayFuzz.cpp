// The syslog relay's framing, fed a device's byte stream: the same messages
// and the same end however the stream is cut, no message past the client's
// limit, every byte accounted for, and the stream's end always reported as
// the relay's EOF once the buffer is empty.
#include <string>
#include <vector>

#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/SyslogRelayClient.h"

namespace {

using namespace tolvane;
using quellink::syslogrelay::SyslogRelayClient;

struct Relayed {
    std::vector<std::vector<std::uint8_t>> messages;
    std::string failure;
    bool operator==(const Relayed&) const = default;
};

Relayed readSyslogMessages(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    SyslogRelayClient relay(quellink::Quellink(std::make_unique<fuzz::ChunkStream>(bytes, how), "fuzz"));
    Relayed relayed;
    auto readAll = [](SyslogRelayClient& relay, Relayed& relayed) -> quellink::Awaitable<void> {
        for (;;) relayed.messages.push_back(co_await relay.next());
    };
    try {
        fuzz::runToEnd(readAll(relay, relayed));
    } catch (const quellink::QuellinkError& error) {
        relayed.failure = error.debugText();
    }
    return relayed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto relayed = fuzz::sameHoweverCut({data, size}, readSyslogMessages,
                                              "the same messages and end however the stream is cut");
    fuzz::check(relayed.failure == "UnexpectedResponse(\"syslog relay returned EOF\")", "the end is the relay's EOF");
    std::size_t bytes = 0;
    for (const auto& message : relayed.messages) {
        fuzz::check(message.size() <= SyslogRelayClient::messageLimit, "no message past the limit");
        bytes += message.size();
        (void)quellink::syslogrelay::messageLine(message);
    }
    fuzz::check(bytes <= size, "no byte made up");
    return 0;
}
