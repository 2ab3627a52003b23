// The RPPairing frame reader and the pairing client, fed the device's side
// of a conversation: the frames read are the same however the stream is
// cut, and pair-verify, pair-setup and the encrypted listener request each
// end in success or a library error, never anything else.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/remotepairing/RemotePairingClient.h"

namespace {

using namespace tolvane;
namespace rp = quellink::remotepairing;

struct Frames {
    std::vector<PropertyList> values;
    std::optional<std::string> failure;
    bool operator==(const Frames&) const = default;
};

Frames readFrames(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    Frames frames;
    fuzz::runToEnd([&]() -> quellink::Awaitable<void> {
        rp::RpPairingSocket socket(std::make_unique<fuzz::ChunkStream>(bytes, how));
        try {
            for (;;) frames.values.push_back(co_await socket.recvPlain());
        } catch (const quellink::QuellinkError& e) {
            frames.failure = e.debugText();
        }
    }());
    return frames;
}

// One exchange of the client against the input as the device's replies.
template <class Step>
void converse(std::span<const std::uint8_t> bytes, Step step) {
    fuzz::runToEnd([&]() -> quellink::Awaitable<void> {
        rp::RemotePairingClient client(rp::RpPairingSocket(std::make_unique<fuzz::ChunkStream>(bytes, fuzz::Delivery::whole)),
                                       "Tolvane");
        try {
            co_await step(client);
        } catch (const quellink::QuellinkError&) {
        }
    }());
}

// The entry point only calls this: g++ gives the coroutine lambdas of a
// function that is extern "C" clashing names.
int readPairingFrames(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    fuzz::sameHoweverCut(bytes, readFrames, "frames differ with the cut");
    auto identity = rp::RpPairingFile::generate("fuzz");
    identity.devicePublicKey = std::vector<std::uint8_t>(32, 0);
    converse(bytes, [&](rp::RemotePairingClient& client) -> quellink::Awaitable<void> {
        co_await client.attemptPairVerify();
        co_await client.validatePairing(identity);
    });
    converse(bytes, [&](rp::RemotePairingClient& client) -> quellink::Awaitable<void> {
        auto pin = []() -> quellink::Awaitable<std::string> { co_return std::string(rp::fixedPairingPin); };
        co_await client.pair(identity, pin);
    });
    converse(bytes, [](rp::RemotePairingClient& client) -> quellink::Awaitable<void> {
        co_await client.createTcpListener();
    });
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return readPairingFrames(data, size);
}
