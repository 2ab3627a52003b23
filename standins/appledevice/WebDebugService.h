#pragma once
// The virtual iPhone's web-inspector daemon: "com.apple.webinspector" over
// lockdown (with TLS, as the service asks) and "com.apple.webinspector
// .shim.remote" behind a tunnel (after the RSD check-in), both answering
// as the virtual devices' shared responder does: the browser with the
// sample page and a JavaScript context. Every connection of the device
// shares one responder, a part of the device.
#include <memory>

#include "simdevice/WebDebugResponder.h"

namespace tolvane::appledevice {

class DeviceStream;

class WebInspectorState {
public:
    WebInspectorState();
    simdevice::WebInspectorResponder& responder() { return *responder_; }

private:
    std::unique_ptr<simdevice::WebInspectorResponder> responder_;
};

// Serves one connection's frames until the host closes it.
void serveWebInspector(DeviceStream& stream, WebInspectorState& state);

}  // namespace tolvane::appledevice
