#include "appledevice/WebDebugService.h"

#include <unistd.h>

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
