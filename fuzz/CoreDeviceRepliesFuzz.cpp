// CoreDevice replies as the clients read them. The first byte picks the
// request (a streamed app list, a rotation, a pasteboard pull, a pasteboard
// resolve, a configuration switch, a plain invocation); the rest is the
// device's reply as a property list, sent back the way a device does: as an
// XPC message in a DATA frame on the reply stream. Whatever the reply, the
// request ends with its answer or the library's error, never another
// failure, and what the answer holds is what the reply held.
#include <exception>
#include <optional>
#include <string>

#include "fuzz/QuellinkStreamFuzz.h"
#include "fuzz/XpcReplyFuzz.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/CoreDevicePasteboard.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"

namespace {

using namespace tolvane;
using namespace tolvane::quellink;
using namespace tolvane::quellink::coredevice;
using xpc::RemoteXpcClient;

Awaitable<void> ask(std::uint8_t request, OwnedStream stream) {
    CoreDeviceServiceClient client(co_await RemoteXpcClient::create(std::move(stream)));
    switch (request % 6) {
        case 0: {
            AppServiceClient apps(std::move(client));
            auto list = apps.listApps(appListOptions(true, true, true, true, true));
            for (int read = 0; read < 64 && !list.finished(); ++read) {
                try {
                    if (const auto entry = co_await list.next()) (void)entry->bundleIdentifier;
                } catch (const QuellinkError&) {
                    // One entry that doesn't read fails its read only.
                }
            }
            break;
        }
        case 1: {
            OrientationServiceClient orientation(std::move(client));
            (void)co_await orientation.rotate(RotationDirection::left);
            break;
        }
        case 2: {
            PasteboardServiceClient pasteboard(std::move(client));
            const auto snapshot = PasteboardSnapshot::fromMessage(
                co_await pasteboard.getWithPolicy("com.apple.UIKit.pboard.general", DataInclusionPolicy::allResolved()));
            (void)snapshot.text();
            (void)snapshot.image();
            for (const auto& promised : snapshot.promisedItems())
                fuzz::check(promised.itemIndex < snapshot.items.size(), "a promised item is one of the items");
            break;
        }
        case 3: {
            PasteboardServiceClient pasteboard(std::move(client));
            (void)co_await pasteboard.resolve("com.apple.UIKit.pboard.general", 0, "public.utf8-plain-text");
            break;
        }
        case 4: {
            ConfigurationServiceClient configuration(std::move(client));
            (void)co_await configuration.getEnabled("com.apple.coredevice.action.getreducemotion", "reduceMotion");
            break;
        }
        default:
            (void)co_await client.invoke("com.apple.coredevice.feature.listprocesses");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    const auto reply = fuzz::replyIn(data, size);
    if (!reply) return 0;
    try {
        fuzz::runToEnd(ask(data[0], fuzz::replyingStream(*reply)));
    } catch (const QuellinkError&) {
    }
    return 0;
}
