#include "appledevice/WebInspectorService.h"

#include <unistd.h>

#include <fmt/format.h>

#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/TunnelServices.h"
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

// The check-in a lockdown service behind a tunnel expects first.
bool inspectorCheckin(DeviceStream& stream) {
    const auto checkin = stream.readPlist(1024 * 1024);
    const auto* request = checkin && checkin->dictionary() ? checkin->dictionary()->find("Request") : nullptr;
    if (!request || !request->string() || *request->string() != "RSDCheckin") return false;
    stream.sendPlist(PlistDictionary{{"Request", "RSDCheckin"}});
    stream.sendPlist(PlistDictionary{{"Request", "StartService"}});
    return true;
}

void serveQuietly(DeviceStream& stream, DeviceState& device) {
    try {
        serveWebInspector(stream, device.part<WebInspectorState>());
    } catch (const std::exception&) {
        // The host went away or sent what no daemon reads: the connection ends.
    }
}

const ServiceRegistration webInspectorLockdown{{"com.apple.webinspector", true,
                                                [](DeviceStream& stream, ServiceContext& context) {
                                                    serveQuietly(stream, context.device);
                                                }}};

const TunnelServiceRegistration webInspectorShim{{"com.apple.webinspector.shim.remote",
                                                  {"com.apple.mobile.lockdown.remote.trusted", 0, false, {}, 1},
                                                  {},
                                                  [](int fd, TunnelContext& context) {
                                                      DeviceStream stream(fd);
                                                      try {
                                                          if (!inspectorCheckin(stream)) return;
                                                      } catch (const std::exception&) {
                                                          return;
                                                      }
                                                      serveQuietly(stream, context.device);
                                                  },
                                                  false}};

}  // namespace

WebInspectorState::WebInspectorState()
    : responder_(std::make_unique<simdevice::WebInspectorResponder>(fmt::format("PID:{}", ::getpid()))) {}

void serveWebInspector(DeviceStream& stream, WebInspectorState& state) {
    state.responder().serve([&stream]() { return readInspectorFrame(stream); },
                            [&stream](const Message& message) { stream.writeAll(WebDebugWire::encode(message)); });
}

}  // namespace tolvane::appledevice
