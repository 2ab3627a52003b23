// cryptexd's replies as its client reads them. The first byte picks the
// routine (the installed list, the nonce data, the nonce inside it, an
// uninstall); the rest is the device's reply as a property list, sent back
// as a device does: an XPC message in a DATA frame on the reply stream.
// Whatever the reply, the routine ends with its answer or the library's
// error, never another failure; a listed cryptex has its identifier and
// version, and a nonce lies inside the data it came in.
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/QuellinkStreamFuzz.h"
#include "fuzz/XpcReplyFuzz.h"
#include "protocols/cryptexd/Cryptexd.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"

namespace {

using namespace tolvane;
using namespace tolvane::quellink;
using namespace tolvane::quellink::cryptexd;
using xpc::RemoteXpcClient;

// The data of a "get-nonce" reply, when it has one.
std::optional<std::vector<std::uint8_t>> nonceData(const PropertyList& reply) {
    const PlistDictionary* outer = reply.dictionary();
    const PropertyList* argv = outer ? outer->find("argv") : nullptr;
    const PlistDictionary* inner = argv ? argv->dictionary() : nullptr;
    const PropertyList* nonce = inner ? inner->find("nonce") : nullptr;
    if (!nonce || !nonce->data()) return std::nullopt;
    return *nonce->data();
}

Awaitable<void> ask(std::uint8_t routine, OwnedStream stream, const PropertyList& reply) {
    CryptexdClient client = co_await CryptexdClient::fromStream(std::move(stream));
    switch (routine % 4) {
        case 0: {
            for (const auto& cryptex : co_await std::move(client).copyInstalled())
                (void)cryptex.identifier;
            break;
        }
        case 1: {
            const auto data = co_await std::move(client).getNonce(NonceDomain::handle(1));
            fuzz::check(nonceData(reply) == data, "the nonce data is the reply's");
            break;
        }
        case 2: {
            const auto nonce = co_await std::move(client).cryptexNonce(NonceDomain::domain(1));
            const auto data = nonceData(reply);
            fuzz::check(data && nonce.size() + 2 <= data->size(), "the nonce lies inside its data");
            break;
        }
        default:
            co_await std::move(client).uninstall("com.apple.MobileAsset.DDI", std::string("1"));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    const auto reply = fuzz::replyIn(data, size);
    if (!reply) return 0;
    // The reply's unwrapping alone: its argv, or the library's error.
    try {
        (void)unwrapReply("fuzz", *reply);
    } catch (const QuellinkError&) {
    }
    if (const auto bytes = nonceData(*reply)) {
        try {
            const auto nonce = unwrapNonce(*bytes);
            fuzz::check(nonce.size() + 2 <= bytes->size(), "the nonce lies inside its data");
        } catch (const QuellinkError&) {
        }
    }
    try {
        fuzz::runToEnd(ask(data[0], fuzz::replyingStream(*reply), *reply));
    } catch (const QuellinkError&) {
    }
    return 0;
}
