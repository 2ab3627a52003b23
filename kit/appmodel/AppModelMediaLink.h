#pragma once
// How tasks, engines' frame threads and the live-stream server reach the
// app model: the link outlives the model and forgets it when the model
// goes. `model` is read and written on the main thread only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appmodel/AppModel.h"
#include "livestream/LiveStreamHost.h"

namespace tolvane {

struct AppModel::MediaLink : LiveStreamHost {
    AppModel* model = nullptr;

    // Finishes the device's recording on the main thread and waits for the
    // movie on the calling thread.
    std::optional<std::filesystem::path> stopRecording(const std::string& udid);

    // The live-stream server's calls, from its threads.
    std::vector<DeviceRecord> streamableDevices() override;
    std::shared_ptr<LiveStream> startStream(const std::string& udid) override;
    std::shared_ptr<LiveStream> stream(const std::string& udid) override;
    void stopStream(const std::string& udid) override;
};

}  // namespace tolvane
