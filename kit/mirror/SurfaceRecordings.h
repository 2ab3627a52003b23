#pragma once
// The screen recordings of a host's devices, one at a time per device: each
// records the pictures its device's mirror surface shows, beside whoever
// else listens to them, until it is stopped and its movie written.
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane {

class MirrorSurface;
class ScreenRecorder;

class SurfaceRecordings {
public:
    SurfaceRecordings() = default;
    // Finishes every recording still running.
    ~SurfaceRecordings();
    SurfaceRecordings(const SurfaceRecordings&) = delete;
    SurfaceRecordings& operator=(const SurfaceRecordings&) = delete;

    // Starts recording the surface into `file`, beginning with its current
    // picture; false when the device is recording already or its last
    // recording is still being written.
    bool start(const std::string& udid, const std::shared_ptr<MirrorSurface>& surface,
               const std::filesystem::path& file);

    // Finishes the device's recording, or waits for the finishing already
    // under way, and answers the written movie; nothing when the device
    // isn't recording. Throws the recorder's failure.
    std::optional<std::filesystem::path> stop(const std::string& udid);

    bool isRecording(const std::string& udid) const;

private:
    struct Recording;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Recording>> recordings_;
};

}  // namespace tolvane
