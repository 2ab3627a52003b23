#pragma once
// How tasks, engines' frame threads and the live-stream server reach the
// screen-media service: the link outlives the service and forgets it when
// the service goes. `service` is read and written on the main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appmodel/ScreenMediaService.h"
#include "livestream/LiveStreamHost.h"

namespace tolvane {

struct ScreenMediaService::Link : LiveStreamHost {
    ScreenMediaService* service = nullptr;

    // Finishes the device's recording on the main thread and waits for the
    // movie on the calling thread.
    std::optional<SavedRecording> stopRecording(const std::string& udid);
    // See ScreenMediaService::endRecordingBy.
    std::vector<std::string> endRecordingBy(const std::string& udid, const std::shared_ptr<MCPAgent>& caller,
                                            const std::string& call, const std::function<void()>& ending);

    // The live-stream server's calls, from its threads.
    std::vector<DeviceRecord> streamableDevices() override;
    std::shared_ptr<LiveStream> startStream(const std::string& udid) override;
    std::shared_ptr<LiveStream> stream(const std::string& udid) override;
    void stopStream(const std::string& udid) override;
};

}  // namespace tolvane
