// Screen recordings of mirrored devices, and the frame sinks each mirror
// feeds: its recording and its live stream.
#include "appmodel/ScreenMediaService.h"

#include <fmt/format.h>

#include "appmodel/DeviceSession.h"
#include "appmodel/ScreenMediaLink.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Paths.h"
#include "foundation/TextDisplay.h"
#include "livestream/LiveStream.h"
#include "logging/Log.h"
#include "mcp/MCPAgent.h"
#include "media/MirrorSurface.h"
#include "media/ScreenRecorder.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// The way out of a recording cut short when the disk holding its folder
// has no room left for one now: room freed there, named by that folder.
std::string roomStep(const std::filesystem::path& folder) {
    // The check runs when the message is built, so room freed since the recording stopped gives an
    // empty string. The other answer starts with a space because callers append it straight to a
    // finished sentence.
    try {
        ScreenRecorder::checkRoom(folder);
        return "";
    } catch (const TolvaneError&) {
        return " Free some room on the disk that holds " + folder.string() + ", then start the recording again.";
    }
}

}  // namespace

// Needs holds the file manager and browser hooks by reference, so whatever owns them must outlive
// the service. recordingURL is a public field: assigning it changes where startRecording puts new
// movies.
ScreenMediaService::ScreenMediaService(Needs needs) : needs_(std::move(needs)) {
    recordingURL = [](const DeviceRecord& device, RecordingFormat format) {
        return ScreenRecorder::defaultURL(device.name, format);
    };
}

ScreenMediaService::~ScreenMediaService() {
    // Tasks and recorder callbacks may still hold the link after this. They find a null service
    // there and leave without touching the destroyed object.
    if (link_) link_->service = nullptr;
}

std::shared_ptr<ScreenMediaService::Link> ScreenMediaService::link() {
    // One link is made on first use and shared from then on, so the destructor has a single
    // pointer to clear.
    if (!link_) {
        link_ = std::make_shared<Link>();
        link_->service = this;
    }
    return link_;
}

std::optional<ScreenMediaService::WallTime> ScreenMediaService::recordingStarted(
    const std::string& udid) const {
    auto found = recorders_.get().find(udid);
    if (found == recorders_.get().end()) return std::nullopt;
    return found->second.started;
}

std::optional<std::filesystem::path> ScreenMediaService::startRecording(
    const std::string& udid, const std::shared_ptr<MCPAgent>& agent) {
    // A device whose movie is still being written is refused because finishRecording answers that
    // older task first: a new recording begun meanwhile could not be ended until the old one was
    // done.
    if (needs_.quitting() || recorders_.get().count(udid) || finishingRecordings_.count(udid))
        return std::nullopt;
    const auto session = needs_.openSession(udid);
    if (!session) return std::nullopt;
    const auto format = needs_.recordingFormat();
    const auto file = recordingURL(session->device().get(), format);
    // This may throw, so it comes before anything is changed: a full disk leaves the tables, the
    // sinks and an unanswered earlier recording as they were.
    ScreenRecorder::checkRoom(file.parent_path());
    // A disk that fills is told in the device's window as it happens, and
    // to the agent that started the recording with its next answer.
    const auto& name = session->device().get().name;
    // The recorder can call this from its own queue after the service is gone, so it captures the
    // link and the shared notices, never `this`. The agent is held weakly so that a recording
    // doesn't keep it alive.
    auto cutShort = [link = link(), udid, notices = agentNotices_, agent = std::weak_ptr<MCPAgent>(agent),
                     told = agent != nullptr, name, folder = file.parent_path()](const std::string& reason) {
        // `told` records that an agent started the recording. The weak pointer alone couldn't say
        // so later, as it looks the same for an agent that has gone and for a user's recording.
        if (told) {
            std::lock_guard guard(notices->lock);
            notices->notices.push_back({agent, udid,
                                        reason + " Call stop_recording (device: \"" + name +
                                            "\") to save the movie." + roomStep(folder)});
        }
        // The link's service is read on the main thread, where the service lives, so the check for
        // null and the use after it can't be split by its destruction.
        MainQueue::post([link, udid, reason] {
            if (!link->service) return;
            if (const auto shown = link->service->needs_.openSession(udid))
                shown->showActionWarning(Localization::lookup("The recording stopped"), TolvaneError(reason));
        });
    };
    // The agent is remembered through `listed`, not through the agent object, so that another
    // agent object sharing the same memories is still recognised as the starter.
    Recording recording{
        std::make_shared<ScreenRecorder>(
            file, format, [](std::string_view line) { Log::error(line); }, std::move(cutShort)),
        needs_.clock->now(), agent ? std::weak_ptr<const void>(agent->listed) : std::weak_ptr<const void>(),
        agent != nullptr};
    // An earlier recording that ended with its mirror and was never answered gives way to this
    // one. Left in place, it would be reported by a second stop after this recording had already
    // been stopped.
    endedRecordings_.erase(udid);
    recorders_.value_.modify(
        [&](std::map<std::string, Recording>& recorders) { recorders[udid] = recording; });
    // A still screen sends no frames of its own: the movie starts now, with
    // the picture the device shows, and the engine is asked for a new one.
    if (const auto surface = session->engine->surface())
        if (auto shown = surface->snapshot()) recording.recorder->append(MirrorFrame{std::move(shown)});
    // The snapshot went in before the sink is attached, so it precedes the mirror's frames. The
    // refresh is asked for only afterwards, so that the new picture finds the recorder already
    // listening.
    attachFrameSink(udid, recording.recorder);
    session->engine->refreshPicture();
    return recording.recorder->url();
}

std::optional<Task<std::filesystem::path>> ScreenMediaService::finishRecording(const std::string& udid) {
    // An explicit stop ends the movie at the moment of the call; endDeviceMedia picks the end
    // itself through the other overload.
    return finishRecording(udid, RecordingEnd::now);
}

std::optional<Task<std::filesystem::path>> ScreenMediaService::finishRecording(const std::string& udid,
                                                                               RecordingEnd movieEnd) {
    // Repeated calls share one task, so several callers can wait for the same movie. The
    // `movieEnd` of a later call has no effect, as the first one is already being applied.
    if (auto finishing = finishingRecordings_.find(udid); finishing != finishingRecordings_.end())
        return finishing->second;
    auto found = recorders_.get().find(udid);
    if (found == recorders_.get().end()) return std::nullopt;
    // The shared pointer is copied out first, because erasing the entry on the next line
    // invalidates `found` and drops the table's reference to the recorder.
    const auto recorder = found->second.recorder;
    recorders_.value_.modify([&](std::map<std::string, Recording>& recorders) { recorders.erase(udid); });
    detachFrameSink(udid, recorder);

    auto link = this->link();
    // The task's body has to recognise its own handle, which exists only once `detached` returns.
    // This shared holder is created first and filled by the assignment; the body reads it only in
    // its main-queue step.
    auto task = std::make_shared<Task<std::filesystem::path>>();
    *task = Task<std::filesystem::path>::detached(
        [recorder, link, udid, task, movieEnd]() -> std::filesystem::path {
            // The failure is kept instead of escaping at once, because it has three destinations:
            // the log, the device's window and whoever waits on the task.
            std::exception_ptr failure;
            std::filesystem::path movie;
            try {
                movie = recorder->finish(movieEnd);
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
                Log::error(
                    fmt::format("Recording could not be saved ({}): {}", recorder->url().string(), reason));
            }
            // The table is touched only on the main thread. As this method runs there too, the
            // clean-up can't happen before the last lines below have stored the task, so no
            // finished task is left behind in the table.
            MainQueue::post([link, udid, task, failure, reason] {
                ScreenMediaService* service = link->service;
                if (!service) return;
                auto entry = service->finishingRecordings_.find(udid);
                // The entry is removed only when it still holds this very task, so a late clean-up
                // can't remove a newer recording's entry for the same device.
                if (entry != service->finishingRecordings_.end() && entry->second.sameTask(*task))
                    service->finishingRecordings_.erase(entry);
                // The entry is gone by this point on failure as well, so a movie that couldn't be
                // written doesn't block the device's next recording.
                if (!failure) return;
                if (const auto session = service->needs_.openSession(udid))
                    session->showActionWarning(Localization::lookup("Couldn't save the recording"),
                                               TolvaneError(reason));
            });
            // Rethrowing makes the task itself fail, which is how stopRecording and endRecordingBy
            // learn of it when they ask for its value.
            if (failure) std::rethrow_exception(failure);
            return movie;
        },
        "recording.finish");
    // From here until the posted clean-up, startRecording refuses the device and finishRecording
    // answers this task.
    finishingRecordings_[udid] = *task;
    return *task;
}

std::optional<SavedRecording> ScreenMediaService::stopRecording(const std::string& udid) {
    return link()->stopRecording(udid);
}

namespace {

// Whether the agent is the one known by these memories (a command-line
// call's agent shares its client's).
bool hasMemories(const MCPAgent& agent, const std::weak_ptr<const void>& memories) {
    // Neither pointer ordering before the other means both share one control block. That holds
    // even after the object has expired, when lock() would give null for both. Two empty pointers
    // also compare equal.
    const std::weak_ptr<const void> its = agent.listed;
    return !memories.owner_before(its) && !its.owner_before(memories);
}

// Whether the agent started the recording.
bool recordingStartedBy(const ScreenMediaService::Recording& recording, const MCPAgent& agent) {
    // `byAgent` is tested first because a user's recording has an empty `agent`, which could
    // otherwise match an agent whose own memories are empty.
    return recording.byAgent && hasMemories(agent, recording.agent);
}

}  // namespace

// The tables are read in one short visit to the main thread, and the wait for the movie comes
// after it on the caller's thread. Waiting inside the visit would hold up the main thread for as
// long as the movie takes to write.
std::optional<SavedRecording> ScreenMediaService::Link::stopRecording(const std::string& udid) {
    std::optional<Task<std::filesystem::path>> task;
    std::shared_ptr<ScreenRecorder> recorder;
    std::optional<std::string> ending;
    std::shared_ptr<AgentNotices> notices;
    // The call that ended the recording, as the one stopping it knows it.
    const auto stopper = MCPAgent::current();
    // For a call named "stop_mirroring" this gives " by your stop_mirroring" to the agent that
    // made it and " by another agent's stop_mirroring" to others. Without a recorded call it gives
    // an empty string, so the text can be appended either way.
    const auto endedBy = [&](const std::optional<EndingCall>& by) -> std::string {
        if (!by) return "";
        const bool stoppers = by->byAgent && stopper && hasMemories(*stopper, by->agent);
        return " by " + std::string(stoppers ? "your " : by->byAgent ? "another agent's " : "") + by->call;
    };
    MainQueue::sync([&] {
        if (!service) return;
        notices = service->agentNotices_;
        // A running recording takes precedence over an ended one. If there is neither,
        // finishRecording below may still answer a movie being written; `recorder` then stays null
        // and no early end is reported.
        if (auto running = service->recorders_.get().find(udid); running != service->recorders_.get().end()) {
            recorder = running->second.recorder;
        } else if (auto ended = service->endedRecordings_.find(udid);
                   ended != service->endedRecordings_.end()) {
            recorder = ended->second.recording.recorder;
            // For a device named Desk whose mirror was stopped, this reads "Desk's mirror stopped
            // by your stop_mirroring", which is worded to follow "The recording ended when ".
            ending = ended->second.ending + endedBy(ended->second.endedBy);
            task = ended->second.movie;
            // Removing the entry is what makes an ended recording answerable only once. The task
            // was copied just before, so the movie stays reachable through it.
            service->endedRecordings_.erase(ended);
            return;
        }
        task = service->finishRecording(udid);
    });
    // A task is set only when the service was there, and `notices` was set in the same visit, so
    // past this check it can't be null.
    if (!task) return std::nullopt;
    // This stop's answer tells what a notice would have.
    notices->drop(udid);
    SavedRecording saved;
    try {
        saved.movie = task->value();
    } catch (const std::exception& error) {
        // A recording that this call ended itself passes its error on unchanged. One that had
        // ended earlier gets the error wrapped, so the caller also learns why there was nothing
        // left to stop.
        if (!ending) throw;
        throw TolvaneError("The recording ended when " + *ending +
                           ", and its movie couldn't be saved: " + error.what());
    }
    // Both sentences can appear: a disk may fill first and the mirror end later. The advice on
    // freeing room is worked out now, so it is left out if the disk has room again.
    if (ending) saved.endings.push_back("The recording ended when " + *ending + ", before this stop.");
    if (recorder)
        if (auto reason = recorder->cutShort())
            saved.endings.push_back(*reason + roomStep(recorder->url().parent_path()));
    return saved;
}

std::vector<std::string> ScreenMediaService::endRecordingBy(const std::string& udid,
                                                           const std::shared_ptr<MCPAgent>& caller,
                                                           const std::string& call,
                                                           const std::function<void()>& ending) {
    return link()->endRecordingBy(udid, caller, call, ending);
}

std::vector<std::string> ScreenMediaService::Link::endRecordingBy(const std::string& udid,
                                                                 const std::shared_ptr<MCPAgent>& caller,
                                                                 const std::string& call,
                                                                 const std::function<void()>& ending) {
    std::optional<Recording> was;
    // Built before `ending` runs, because endDeviceMedia looks the call up while the mirror is
    // being ended.
    const EndingCall endingCall{call, caller ? std::weak_ptr<const void>(caller->listed) : std::weak_ptr<const void>(),
                                caller != nullptr};
    MainQueue::sync([&] {
        if (!service) return;
        if (auto running = service->recorders_.get().find(udid); running != service->recorders_.get().end()) {
            // This copy identifies the recording later, when the running table no longer holds it.
            // The call is registered only if something is recording, so an idle device leaves no
            // entry.
            was = running->second;
            service->endingCalls_.insert_or_assign(udid, endingCall);
        }
    });
    // Told to the recording that ends meanwhile, whichever way `ending` ends.
    const auto forgetCall = [&] {
        // The entry must not outlast the call: one left behind would credit this tool with a later
        // end of the same device's recording.
        if (!was) return;
        MainQueue::sync([&] {
            if (service) service->endingCalls_.erase(udid);
        });
    };
    try {
        ending();
    } catch (...) {
        forgetCall();
        throw;
    }
    forgetCall();
    if (!was) return {};
    // Its movie, as the mirror's end left it for the device's next stop, or
    // as that stop, come meanwhile, is still writing it.
    std::optional<Task<std::filesystem::path>> movie;
    std::string name;
    MainQueue::sync([&] {
        if (!service) return;
        // Comparing with `was` keeps the answer to the recording that ran when the call began, not
        // another one that ended for the same device.
        if (auto ended = service->endedRecordings_.find(udid);
            ended != service->endedRecordings_.end() && ended->second.recording == *was) {
            movie = ended->second.movie;
            name = ended->second.device.name;
        } else if (auto finishing = service->finishingRecordings_.find(udid);
                   finishing != service->finishingRecordings_.end() && !service->recorders_.get().count(udid)) {
            movie = finishing->second;
        }
        // A stop that came first has taken the ended entry and the name with it, so the registry
        // is asked instead. If it doesn't know the device either, the sentences leave the name
        // out.
        if (name.empty())
            if (auto listed = service->needs_.registry ? service->needs_.registry->device(udid) : std::nullopt)
                name = listed->name;
    });
    // Also reached when `ending` returned but left the recording running, or when a stop has
    // already taken the movie and its writing is done.
    if (!movie) return {};
    const bool callers = caller && recordingStartedBy(*was, *caller);
    const std::string of = name.empty() ? "" : " of " + name;
    // With a device named Desk the three forms are "the recording of Desk started in Tolvane's
    // window", "your recording of Desk" and "the recording of Desk that another agent started".
    const std::string whose = !was->byAgent ? "the recording" + of + " started in Tolvane's window"
                              : callers     ? "your recording" + of
                                            : "the recording" + of + " that another agent started";
    try {
        // This blocks until the movie is written, outside any visit to the main thread.
        const auto saved = movie->value();
        return {"This ended " + whose + ": its movie is saved at " + saved.string() + "." +
                (was->byAgent && !callers ? " That agent's stop_recording answers with it too." : "")};
    } catch (const std::exception& error) {
        // A failed movie is answered as a sentence, not thrown, because the caller's own request,
        // ending the mirror, has succeeded.
        return {"This ended " + whose + ", and its movie couldn't be saved: " + error.what()};
    }
}

std::vector<std::string> ScreenMediaService::takeAgentNotices(const MCPAgent& agent) {
    std::vector<std::string> taken;
    std::lock_guard guard(agentNotices_->lock);
    // Collecting and removing happen in one pass under the lock, so a notice is handed out once.
    // Notices whose agent no longer exists are discarded on the way, since nobody is left to take
    // them.
    std::erase_if(agentNotices_->notices, [&](const AgentNotices::Notice& notice) {
        const auto owner = notice.agent.lock();
        if (owner.get() == &agent) taken.push_back(notice.text);
        return !owner || owner.get() == &agent;
    });
    return taken;
}

void ScreenMediaService::AgentNotices::drop(const std::string& udid) {
    std::lock_guard guard(lock);
    // All notices for the device go, whichever agent they were meant for.
    std::erase_if(notices, [&](const Notice& notice) { return notice.udid == udid; });
}

std::optional<DeviceRecord> ScreenMediaService::endedRecording(
    const std::optional<std::string>& wanted, const std::optional<std::string>& sessionUDID) const {
    // An empty name counts as none and falls through to the session's device. A name that matches
    // nothing does not: the look-up's own answer is returned.
    if (wanted && !wanted->empty()) {
        std::vector<DeviceRecord> devices;
        for (const auto& entry : endedRecordings_) devices.push_back(entry.second.device);
        try {
            return DeviceName::device(*wanted, devices);
        } catch (const TolvaneError&) {
            return std::nullopt;  // ambiguous: the device look-up says so
        }
    }
    if (!sessionUDID) return std::nullopt;
    const auto ended = endedRecordings_.find(*sessionUDID);
    if (ended == endedRecordings_.end()) return std::nullopt;
    return ended->second.device;
}

ScreenMediaService::Ending ScreenMediaService::endingOf(const std::string& udid, const DeviceRecord& was) const {
    const auto went = RecordingEnd::lastPicture;
    // The device's present state is read from the registry, while `was` supplies the name, which
    // is still needed once the device is no longer listed. The checks below run in order and the
    // first that fits decides.
    const auto now = needs_.registry ? needs_.registry->device(udid) : std::nullopt;
    if (!now) return {was.name + " went away (it is no longer connected)", went};
    // This must come before the connection checks. A simulator that the app is shutting down may
    // already be disconnected, and would then get the same words but a movie ending at its last
    // picture instead of now.
    if (needs_.stopping && needs_.stopping(udid)) return {was.name + " was shut down", RecordingEnd::now};
    if (now->isVirtual() && !now->isConnected()) return {was.name + " was shut down", went};
    if (!now->isConnected()) return {was.name + " was disconnected", went};
    if (const auto issue = now->issue(false))
        return {was.name + " stopped answering (" + issue->label(*now).english + ")", went};
    // The device is still connected and without an issue, so the mirror itself was ended, and the
    // movie runs up to this moment.
    return {was.name + "'s mirror stopped", RecordingEnd::now};
}

void ScreenMediaService::toggleRecording(const std::string& udid) {
    if (recorders_.get().count(udid)) {
        // Stopping waits for the movie, so it is done in a detached task that holds the link and
        // not the service.
        auto link = this->link();
        Task<>::detached(
            [link, udid, show = needs_.showInFileManager] {
                const auto movie = [&]() -> std::optional<std::filesystem::path> {
                    try {
                        if (auto saved = link->stopRecording(udid)) return saved->movie;
                    } catch (const std::exception&) {
                        // The finishing task has told the log and the mirror.
                    }
                    // Nothing to stop and a failed movie both end here as "no movie", and then
                    // nothing is shown by this task.
                    return std::nullopt;
                }();
                // An unset hook is treated like one that answered false: both lead to the notice
                // in the window.
                if (!movie || (show && show(*movie))) return;
                // Nothing on the desktop showed the movie: the window says
                // where it is.
                MainQueue::post([link, udid, movie = *movie] {
                    ScreenMediaService* service = link->service;
                    if (!service) return;
                    const auto session = service->needs_.openSession(udid);
                    if (!session) return;
                    // The path, which holds the device's name, is held in
                    // place: it can't reorder the sentence around it.
                    session->showNotice(Localization::lookup("Recording Saved"),
                                        Localization::lookup(LocalizedString(
                                            "The movie is at %@. No file manager answered to show it.",
                                            {text::isolated(paths::shown(movie))})));
                });
            },
            "recording.toggle");
        return;
    }
    try {
        // Only a thrown error reaches the user. When startRecording answers none, for example
        // while the last movie is still being written, the action does nothing.
        startRecording(udid);
    } catch (const TolvaneError& error) {
        if (const auto session = needs_.openSession(udid))
            session->showActionWarning(Localization::lookup("Couldn't start recording"), error);
    }
}

void ScreenMediaService::finishAllRecordings(std::function<void()> finished) {
    std::vector<std::string> running;
    // The identifiers are copied first because finishRecording erases from this same table, which
    // would invalidate the loop's iterator.
    for (const auto& entry : recorders_.get()) running.push_back(entry.first);
    for (const auto& udid : running) finishRecording(udid);
    std::vector<Task<std::filesystem::path>> tasks;
    // Tasks are gathered from the finishing table and not from the calls above, so movies that
    // were already being written are waited for too.
    for (const auto& entry : finishingRecordings_) tasks.push_back(entry.second);
    Task<>::detached(
        [tasks, finished = std::move(finished)] {
            // The movies' values aren't asked for, as only their completion matters here. With no
            // tasks the loop is empty and `finished` is posted straight away.
            for (const auto& task : tasks) task.wait();
            if (finished) MainQueue::post(finished);
        },
        "recording.finish.all");
}

namespace {

// The surface of the device's session; none without one.
std::shared_ptr<MirrorSurface> screenMediaSurface(const std::shared_ptr<DeviceSession>& session) {
    return session ? session->engine->surface() : nullptr;
}

}  // namespace

void ScreenMediaService::attachFrameSink(const std::string& udid, std::shared_ptr<FrameSink> sink) {
    // The local shared pointer keeps the surface alive while its raw pointer is in use. Without an
    // open session that pointer is null, and routeFrames connects the sinks once a session has a
    // surface.
    const auto surface = screenMediaSurface(needs_.openSession(udid));
    frameSinks_.attach(udid, std::move(sink), surface.get());
}

void ScreenMediaService::detachFrameSink(const std::string& udid, const std::shared_ptr<FrameSink>& sink) {
    const auto surface = screenMediaSurface(needs_.openSession(udid));
    frameSinks_.detach(udid, sink, surface.get());
}

bool ScreenMediaService::routeFrames(const std::string& udid) {
    const auto surface = screenMediaSurface(needs_.openSession(udid));
    return frameSinks_.feed(udid, surface.get());
}

void ScreenMediaService::releaseFrames(const std::string& udid, MirrorSurface& surface) {
    // The surface comes from the caller and isn't looked up through openSession, so the ending
    // session's own surface is released even if another session is open by then.
    frameSinks_.release(udid, surface);
}

bool ScreenMediaService::hasMedia(const std::string& udid) const {
    // Movies still being written and ended recordings awaiting a stop don't count, since neither
    // takes frames any more.
    return recorders_.get().count(udid) || liveStreams_.get().count(udid);
}

void ScreenMediaService::endDeviceMedia(const std::string& udid) {
    const auto running = recorders_.get().find(udid);
    if (running != recorders_.get().end()) {
        // Copied because finishRecording erases the table's entry, while the ended recording
        // stored below still needs it.
        const auto recording = running->second;
        // The identifier doubles as the name when neither an open session nor the registry can
        // describe the device, so the sentences about its end still name something.
        DeviceRecord device(udid, udid);
        if (const auto session = needs_.openSession(udid))
            device = session->device().get();
        else if (auto listed = needs_.registry ? needs_.registry->device(udid) : std::nullopt)
            device = std::move(*listed);
        // Worked out before the recording is finished, because it also decides where the movie
        // ends.
        auto ending = endingOf(udid, device);
        std::optional<EndingCall> endedBy;
        // An entry exists only while endRecordingBy is running its `ending`. A mirror that ends
        // for any other reason leaves `endedBy` empty, and no call is blamed.
        if (auto by = endingCalls_.find(udid); by != endingCalls_.end()) endedBy = by->second;
        // The stored task outlives its entry in the finishing table, so a stop that comes long
        // after the movie was written still gets its path or its error.
        if (auto movie = finishRecording(udid, ending.movieEnd))
            endedRecordings_.insert_or_assign(
                udid, EndedRecording{std::move(device), std::move(ending.words), recording, *movie, endedBy});
    }
    // Done whether or not the device was recording, as a live stream can run alone.
    stopLiveStream(udid);
}

}  // namespace tolvane
