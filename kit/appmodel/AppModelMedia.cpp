// Screen recordings of mirrored devices, and the frame sinks each mirror
// feeds: its recording and its live stream.
#include "appmodel/AppModel.h"

#include <fmt/format.h>

#include "appmodel/AppModelMediaLink.h"
#include "appmodel/DeviceSession.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Paths.h"
#include "livestream/LiveStream.h"
#include "logging/Log.h"
#include "media/MirrorSurface.h"

namespace tolvane {

namespace {

// The surface of the device's session; none without one.
std::shared_ptr<MirrorSurface> appModelSessionSurface(
    const std::map<std::string, std::shared_ptr<DeviceSession>>& sessions, const std::string& udid) {
    const auto session = sessions.find(udid);
    if (session == sessions.end() || !session->second) return nullptr;
    return session->second->engine->surface();
}

}  // namespace

// Tasks may hold the link long after the model is gone. Clearing the back pointer here makes them
// find null in `model` and give up, instead of reaching a destroyed model.
AppModel::MediaLinkHolder::~MediaLinkHolder() {
    if (link) link->model = nullptr;
}

// Made on first use and then shared, so one cleared pointer cuts off each task that holds the
// link.
std::shared_ptr<AppModel::MediaLink> AppModel::mediaLink() {
    if (!mediaLink_.link) {
        mediaLink_.link = std::make_shared<MediaLink>();
        mediaLink_.link->model = this;
    }
    return mediaLink_.link;
}

std::optional<AppModel::WallTime> AppModel::recordingStarted(const std::string& udid) const {
    auto found = recorders_.get().find(udid);
    if (found == recorders_.get().end()) return std::nullopt;
    return found->second.started;
}

std::optional<std::filesystem::path> AppModel::startRecording(const std::string& udid) {
    // A device has one recording at a time, and one still being finished counts. Until its entry
    // leaves `finishingRecordings_`, a new start gets no file.
    if (shuttingDown_ || recorders_.get().count(udid) || finishingRecordings_.count(udid)) return std::nullopt;
    auto session = sessions_.find(udid);
    if (session == sessions_.end() || !session->second) return std::nullopt;
    const auto file = recordingURL(session->second->device().get(), recordingFormat_.get());
    Recording recording{std::make_shared<ScreenRecorder>(file, recordingFormat_.get(),
                                                         [](std::string_view line) { Log::error(line); }),
                        clock_->now()};
    // The map takes a copy of the entry, but both copies share one recorder, so the sink attached
    // next is the one `finishRecording` will find.
    recorders_.value_.modify([&](std::map<std::string, Recording>& recorders) { recorders[udid] = recording; });
    attachFrameSink(udid, recording.recorder);
    // A still screen sends no frames of its own: the movie starts now.
    session->second->engine->refreshPicture();
    return recording.recorder->url();
}

// Moves the recording from `recorders_` to `finishingRecordings_` and closes the movie on a task,
// so the main thread does not wait for it. Empty when the device has nothing running or finishing.
std::optional<Task<std::filesystem::path>> AppModel::finishRecording(const std::string& udid) {
    // A second call while the movie is being closed gets the same task, so both callers wait for
    // one finish and see one result.
    if (auto finishing = finishingRecordings_.find(udid); finishing != finishingRecordings_.end())
        return finishing->second;
    auto found = recorders_.get().find(udid);
    if (found == recorders_.get().end()) return std::nullopt;
    // The shared pointer is copied out first because the erase below destroys the entry `found`
    // points to.
    const auto recorder = found->second.recorder;
    recorders_.value_.modify([&](std::map<std::string, Recording>& recorders) { recorders.erase(udid); });
    detachFrameSink(udid, recorder);

    auto link = mediaLink();
    // The posted block has to recognise its own task, which does not exist until `detached`
    // returns. The shared slot is captured now and filled by the assignment.
    auto task = std::make_shared<Task<std::filesystem::path>>();
    *task = Task<std::filesystem::path>::detached(
        [recorder, link, udid, task]() -> std::filesystem::path {
            std::exception_ptr failure;
            std::filesystem::path movie;
            try {
                movie = recorder->finish();
            } catch (...) {
                failure = std::current_exception();
            }
            std::string reason;
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    reason = error.what();
                } catch (...) {
                    reason = "unknown error";
                }
                Log::error(fmt::format("Recording could not be saved ({}): {}", recorder->url().string(), reason));
            }
            MainQueue::post([link, udid, task, failure, reason] {
                AppModel* model = link->model;
                if (!model) return;
                auto entry = model->finishingRecordings_.find(udid);
                // The entry goes only if it still holds this very task; another task stored under
                // the same device is left alone.
                if (entry != model->finishingRecordings_.end() && entry->second.sameTask(*task))
                    model->finishingRecordings_.erase(entry);
                if (!failure) return;
                auto session = model->sessions_.find(udid);
                if (session != model->sessions_.end() && session->second)
                    session->second->showActionWarning(Localization::lookup("Couldn't save the recording"),
                                                       TolvaneError(reason));
            });
            // Thrown again after the log and the posted warning, so that whoever asks the task for
            // its value gets the failure too.
            if (failure) std::rethrow_exception(failure);
            return movie;
        },
        "recording.finish");
    // Stored during the main thread's current turn, before the cleanup block posted above can run
    // there and look for it.
    finishingRecordings_[udid] = *task;
    return *task;
}

std::optional<std::filesystem::path> AppModel::stopRecording(const std::string& udid) {
    return mediaLink()->stopRecording(udid);
}

std::optional<std::filesystem::path> AppModel::MediaLink::stopRecording(const std::string& udid) {
    std::optional<Task<std::filesystem::path>> task;
    // The model's maps belong to the main thread, so only the hand-over runs there. With the model
    // gone `task` stays empty and the answer is none.
    MainQueue::sync([&] {
        if (model) task = model->finishRecording(udid);
    });
    if (!task) return std::nullopt;
    // Blocks the calling thread until the movie is closed and throws if closing failed, which is
    // why `toggleRecording` calls this from a task.
    return task->value();
}

void AppModel::toggleRecording(const std::string& udid) {
    // A recording that is being finished is no longer in `recorders_`, so a toggle then falls
    // through to `startRecording`, which refuses it.
    if (recorders_.get().count(udid)) {
        auto link = mediaLink();
        Task<>::detached(
            [link, udid, show = showInFileManager] {
                std::optional<std::filesystem::path> movie;
                try {
                    movie = link->stopRecording(udid);
                } catch (const std::exception&) {
                    // The finishing task has told the log and the mirror.
                }
                // Ends here when there is no movie or when `show` reports that it showed it. A
                // missing `show` counts as not shown and leads to the notice.
                if (!movie || (show && show(*movie))) return;
                // Nothing on the desktop showed the movie: the window says
                // where it is.
                MainQueue::post([link, udid, movie = *movie] {
                    AppModel* model = link->model;
                    if (!model) return;
                    auto session = model->sessions_.find(udid);
                    if (session == model->sessions_.end() || !session->second) return;
                    session->second->showNotice(
                        Localization::lookup("Recording Saved"),
                        Localization::lookup(LocalizedString(
                            "The movie is at %@. No file manager answered to show it.", {paths::shown(movie)})));
                });
            },
            "recording.toggle");
        return;
    }
    startRecording(udid);
}

void AppModel::finishAllRecordings(std::function<void()> finished) {
    std::vector<std::string> running;
    // The names are copied first because `finishRecording` erases from `recorders_`, which would
    // upset a loop over the map itself.
    for (const auto& entry : recorders_.get()) running.push_back(entry.first);
    for (const auto& udid : running) finishRecording(udid);
    std::vector<Task<std::filesystem::path>> tasks;
    // Takes in recordings that were already finishing before this call as well as those just moved
    // over.
    for (const auto& entry : finishingRecordings_) tasks.push_back(entry.second);
    Task<>::detached(
        [tasks, finished = std::move(finished)] {
            for (const auto& task : tasks) task.wait();
            // Posted even when there was nothing to wait for, so the caller's block runs from the
            // main queue and not inside this call.
            if (finished) MainQueue::post(finished);
        },
        "recording.finish.all");
}

void AppModel::attachFrameSink(const std::string& udid, std::shared_ptr<FrameSink> sink) {
    // Without an open session the surface is null; the sink is still handed over under the
    // device's id.
    const auto surface = appModelSessionSurface(sessions_, udid);
    frameSinks_.attach(udid, std::move(sink), surface.get());
}

void AppModel::detachFrameSink(const std::string& udid, const std::shared_ptr<FrameSink>& sink) {
    const auto surface = appModelSessionSurface(sessions_, udid);
    frameSinks_.detach(udid, sink, surface.get());
}

// The surface is looked up on each call and not kept, since a restarted session brings a new
// engine.
bool AppModel::routeMediaFrames(const std::string& udid) {
    const auto surface = appModelSessionSurface(sessions_, udid);
    return frameSinks_.feed(udid, surface.get());
}

bool AppModel::hasMedia(const std::string& udid) const {
    return recorders_.get().count(udid) || liveStreams_.get().count(udid);
}

void AppModel::endDeviceMediaFor(const std::string& udid) {
    // The returned task is dropped on purpose: the movie is closed in the background and nobody
    // here waits for it.
    finishRecording(udid);
    stopLiveStream(udid);
}

}  // namespace tolvane
