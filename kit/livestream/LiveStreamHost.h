#pragma once
// What the live-stream server asks of the app. The server never starts a
// device or a mirror by itself; it only asks the host. It calls from its
// own threads (a request's, the idle sweep's); the host moves to its main
// thread itself.
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

class LiveStream;
struct DeviceRecord;

class LiveStreamHost {
  public:
    virtual ~LiveStreamHost() = default;
    // The devices that may be streamed now, in the order the index page and
    // "devices.json" list them.
    virtual std::vector<DeviceRecord> streamableDevices() = 0;
    // The device's running stream, starting its mirror and its stream when
    // needed; may wait for the mirror to open. Throws an error whose text
    // the browser is shown.
    virtual std::shared_ptr<LiveStream> startStream(const std::string& udid) = 0;
    // The device's running stream without starting anything, or null.
    virtual std::shared_ptr<LiveStream> stream(const std::string& udid) = 0;
    // Nobody asked for the device's stream for a while: stop it and forget it.
    virtual void stopStream(const std::string& udid) = 0;
};

}  // namespace tolvane
