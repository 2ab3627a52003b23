#include "appledevice/WebDebugService.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "appledevice/LockdownShims.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "protocols/webdebug/WebDebugWire.h"

namespace tolvane::appledevice {

namespace {

using WebDebugWire::Message;

std::optional<Message> readInspectorFrame(DeviceStream& stream) {
    std::array<std::uint8_t, 4> header{};
    stream.readExact(header);
    const auto length = WebDebugWire::decodeLength(std::span<const std::uint8_t, 4>(header));
    std::vector<std::uint8_t> body(length);
    stream.readExact(body);
    // The daemon reads a message's property list in either form, as the
    // system's reader does: an XML one is taken as the same binary one.
    constexpr std::string_view binaryMagic = "bplist";
    if (body.size() < binaryMagic.size() || !std::equal(binaryMagic.begin(), binaryMagic.end(), body.begin())) {
        try {
            body = PropertyList::readXml(body).binary();
        } catch (const std::exception&) {
            // Neither form: the wire's decoder says why.
        }
    }
    return WebDebugWire::decode(body);
}

void serveQuietly(DeviceStream& stream, DeviceState& device) {
    try {
        serveWebInspector(stream, device.part<WebInspectorState>());
    } catch (const std::exception&) {
        // The host went away or sent what no daemon reads: the connection ends.
    }
}

const LockdownShimRegistration webInspectorService{{"com.apple.webinspector", true,
                                                    [](DeviceStream& stream, ServiceContext& context) {
                                                        serveQuietly(stream, context.device);
                                                    }}};

}  // namespace

WebInspectorState::WebInspectorState()
    : responder_(std::make_unique<simdevice::WebInspectorResponder>(fmt::format("PID:{}", ::getpid()))) {}

void serveWebInspector(DeviceStream& stream, WebInspectorState& state) {
    state.responder().serve([&stream]() { return readInspectorFrame(stream); },
                            [&stream](const Message& message) { stream.writeAll(WebDebugWire::encode(message)); });
}

}  // namespace tolvane::appledevice
