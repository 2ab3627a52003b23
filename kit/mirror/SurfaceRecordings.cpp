/*
 * Records surfaces into movie files, at most one recording per udid. Starting puts a listener on
 * the surface that passes each frame to the earlier listener and then to the recorder; stopping
 * puts the earlier listener back and finishes the file. The map and the stopping state are guarded
 * by one mutex, which is not held while a file is being finished.
 */
#include "mirror/SurfaceRecordings.h"


#include "foundation/EnumTable.h"
#include "logging/Log.h"
#include "media/MirrorSurface.h"
#include "media/ScreenRecorder.h"

namespace tolvane {

struct SurfaceRecordings::Recording {
    std::shared_ptr<MirrorSurface> surface;
    MirrorSurface::FrameCallback previous;  // the surface's listener before this recording
    std::shared_ptr<ScreenRecorder> recorder;
    std::optional<std::shared_future<std::filesystem::path>> finished;  // set once stopping began
};

SurfaceRecordings::~SurfaceRecordings() {
    std::map<std::string, std::shared_ptr<Recording>> left;
    {
        std::lock_guard guard(mutex_);
        // Copied, because stop() takes the mutex itself and erases from the map.
        left = recordings_;
    }
    for (const auto& entry : left) {
        try {
            stop(entry.first);
        } catch (const std::exception&) {
            // Nobody is left to tell; the recorder removed its broken file.
        }
    }
}

bool SurfaceRecordings::start(const std::string& udid, const std::shared_ptr<MirrorSurface>& surface,
                              const std::filesystem::path& file) {
    std::lock_guard guard(mutex_);
    // A recording still being finished is in the map too, so a new one can't start until its file
    // is done.
    if (recordings_.count(udid)) return false;
    auto recording = std::make_shared<Recording>();
    recording->surface = surface;
    recording->previous = surface->onFrame();
    // The file's extension names the movie format; anything else is the default one.
    auto extension = file.extension().string();
    // Drops the dot, so ".mov" is looked up as "mov".
    if (!extension.empty()) extension.erase(0, 1);
    const auto format = fromRawValue<RecordingFormat>(extension).value_or(defaultRecordingFormat);
    recording->recorder =
        std::make_shared<ScreenRecorder>(file, format, [](std::string_view line) { Log::error(line); });
    // A still screen sends no frames: the movie starts with what is shown.
    if (auto picture = surface->snapshot()) recording->recorder->append(MirrorFrame{picture});
    // Weak, so the listener doesn't keep the recorder alive.
    std::weak_ptr<ScreenRecorder> recorder = recording->recorder;
    surface->setOnFrame([previous = recording->previous, recorder](const MirrorFrame& frame) {
        if (previous) previous(frame);
        if (auto live = recorder.lock()) live->append(frame);
    });
    recordings_[udid] = std::move(recording);
    return true;
}

std::optional<std::filesystem::path> SurfaceRecordings::stop(const std::string& udid) {
    std::shared_ptr<Recording> recording;
    std::optional<std::shared_future<std::filesystem::path>> underWay;
    std::promise<std::filesystem::path> done;
    {
        std::lock_guard guard(mutex_);
        auto found = recordings_.find(udid);
        if (found == recordings_.end()) return std::nullopt;
        recording = found->second;
        // Decided under the mutex, so one caller finishes the file and the others wait for its
        // result.
        if (recording->finished) {
            underWay = recording->finished;
        } else {
            recording->finished = done.get_future().share();
            recording->surface->setOnFrame(recording->previous);
        }
    }
    if (underWay) return underWay->get();
    try {
        done.set_value(recording->recorder->finish());
    } catch (...) {
        // A failure goes into the shared future, so each waiting caller gets the same exception.
        done.set_exception(std::current_exception());
    }
    {
        std::lock_guard guard(mutex_);
        // Erased only after finishing, which makes the udid free again.
        recordings_.erase(udid);
    }
    return recording->finished->get();
}

bool SurfaceRecordings::isRecording(const std::string& udid) const {
    std::lock_guard guard(mutex_);
    auto found = recordings_.find(udid);
    return found != recordings_.end() && !found->second->finished;
}

}  // namespace tolvane
