#pragma once
// What the live-stream server asks of the app. The server calls these from
// its own threads; the host moves to its main thread itself.
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

class LiveStream;
struct DeviceRecord;

class LiveStreamHost {
public:
    virtual ~LiveStreamHost() = default;
    // The devices that may be streamed, in the order the index shows them.
    virtual std::vector<DeviceRecord> liveStreamDevices() = 0;
    // Makes sure the device has a stream; may wait for its mirror to open.
    // Throws an error whose text the browser is shown.
    virtual void startLiveStream(const std::string& udid) = 0;
    // The device's running stream, or null.
    virtual std::shared_ptr<LiveStream> liveStream(const std::string& udid) = 0;
    // No browser has asked for the device for a while: its stream may end.
    virtual void stopLiveStream(const std::string& udid) = 0;
};

}  // namespace tolvane
