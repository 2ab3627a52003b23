// The live stream: when its server runs and with what, the links to it, and
// the app's answers to the server.
#include "appmodel/ScreenMediaService.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include <fmt/format.h>

#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/ScreenMediaLink.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/SecureRandom.h"
#include "foundation/TolvaneError.h"
#include "livestream/LiveStream.h"
#include "livestream/LiveStreamServer.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// startStream throws this text in three cases: the setting is off, the app is quitting, or the
// service is already gone.
constexpr const char* liveStreamOffText = "Live Stream is off in Tolvane's Settings.";
constexpr const char* liveStreamNotConnectedText = "This device isn't connected to Tolvane.";
constexpr const char* liveStreamNotRunningText = "Live Stream isn’t running.";
constexpr const char* liveStreamDidntStartTitle = "Live Stream Didn’t Start";

// startStream passes these values to each new stream; none of them comes from the user's settings.
LiveStream::Settings screenMediaLiveStreamSettings() {
    LiveStream::Settings settings;
    settings.segmentDuration = 1.0;
    settings.frameRate = 30;
    settings.maxLongSide = 1920;
    settings.window = 6;
    settings.minimumSegments = 3;
    settings.repeatInterval = 0.25;
    return settings;
}

// A random 32-bit number in lower-case hexadecimal without leading zeros.
std::string screenMediaLiveStreamID() {
    // The number round trip drops the padding: "0000a3f1" becomes 0xa3f1 and prints as "a3f1", and
    // eight zeros print as "0", so the ID is never empty.
    const auto hex = secureRandomHex(4);
    const auto value = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    return fmt::format("{:x}", value);
}

// The pointer must hold an exception, since rethrowing a null one is undefined. Rethrowing is how
// the text is reached; something thrown that isn't a std::exception has none, so it gets a fixed
// wording.
std::string screenMediaErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Whether the text may stand in a URL's authority as a host name.
bool screenMediaIsHostName(const std::string& host) {
    // all_of answers true for an empty range, so an empty name has to be refused here.
    if (host.empty()) return false;
    // ASCII letters, digits, hyphen and dot pass, whatever the locale. "den-2.local" is accepted,
    // "den_2.local" is not, and liveStreamIndexURL then gives no address.
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.';
    });
}

std::string screenMediaLogTag(const DeviceRegistry& registry, const std::string& udid) {
    auto device = registry.device(udid);
    return device ? device->logTag() : "device";
}

}  // namespace

// Brings the server in line with the settings and can be called repeatedly. A server that already
// matches is left alone, even while it is still starting, because liveStreamServer_ is set before
// the start has finished. After a failure the field is null, so the next call tries again.
void ScreenMediaService::updateLiveStreamServer() {
    const auto settings = needs_.liveStreamSettings();
    // Checked before started(), so switching off or quitting stops a server in any state.
    if (!settings.enabled || needs_.quitting()) {
        stopLiveStreamServer();
        liveStreamFailure_.value_.set(std::nullopt);
        return;
    }
    if (!needs_.started()) return;
    // Network access, token and port are all fixed when the server is created, so a change in one
    // of them needs a new server. A different port alone is enough to end the running streams
    // through the stop below.
    if (liveStreamServer_ && liveStreamServer_->allowsNetwork() == settings.onNetwork &&
        liveStreamServer_->token() == settings.token && liveStreamServer_->port() == settings.port)
        return;
    // Has to run before liveStreamStop_ is copied below, so that the copy covers the server being
    // replaced here.
    stopLiveStreamServer();
    auto link = this->link();
    auto server = LiveStreamServer::create(settings.port, settings.token, settings.onNetwork,
                                           std::weak_ptr<LiveStreamHost>(link));
    std::weak_ptr<LiveStreamServer> weakServer = server;
    // The callback is stored in the server, so it holds the server weakly; a strong pointer would
    // keep the server alive through itself. The failure is posted because link->service may be
    // read on the main thread only.
    server->onFailure = [link, weakServer](std::exception_ptr error) {
        const auto reason = screenMediaErrorText(error);
        MainQueue::post([link, weakServer, reason] {
            auto failed = weakServer.lock();
            if (link->service && failed) link->service->liveStreamServerFailed(failed, reason);
        });
    };
    liveStreamServer_ = server;
    const auto port = settings.port;
    auto earlierStop = liveStreamStop_;
    liveStreamStart_ = Task<>::detached(
        [link, server, earlierStop, port] {
            // The old server must have let go of the port first.
            earlierStop.wait();
            // stopLiveStreamServer cancels this task, so a start replaced while it waited never
            // listens. A cancel that comes later is caught by the check for the current server
            // below.
            if (this_task::isCancelled()) return;
            std::exception_ptr failure;
            try {
                server->start();
            } catch (...) {
                failure = std::current_exception();
            }
            // The outcome is applied on the main thread; the task ends once
            // it has been.
            MainQueue::sync([&] {
                ScreenMediaService* service = link->service;
                // Comparing the pointers tells whether this start still counts: a stop sets the
                // field to null and a newer update puts another server there.
                const bool current = service && service->liveStreamServer_ == server;
                if (!failure) {
                    if (!current) {
                        server->stop();  // replaced while it started
                        return;
                    }
                    service->liveStreamFailure_.value_.set(std::nullopt);
                    // The log, which goes into diagnostics and bug reports,
                    // never holds the link's token.
                    Log::info(
                        fmt::format("Live Stream: http://{}:{}/<liveStreamToken>/ lists the devices (the "
                                    "token is liveStreamToken in Tolvane's settings)",
                                    service->liveStreamHost(), port));
                    // Without a usable host name there is no address, and the listener isn't told
                    // although the server runs.
                    if (const auto link = service->liveStreamIndexURL();
                        link && service->onLiveStreamListening)
                        service->onLiveStreamListening(*link);
                    return;
                }
                // A replaced server's failure must not clear its successor or show an error for
                // it.
                if (!current) return;
                const auto text = fmt::format("Live Stream couldn't listen on port {}: {}", port,
                                              screenMediaErrorText(failure));
                // Cleared so that the next updateLiveStreamServer doesn't take the failed server
                // for a matching one.
                service->liveStreamServer_ = nullptr;
                service->liveStreamFailure_.value_.set(AgentText(text));
                Log::error(text);
            });
        },
        "livestream.start");
}

// Returns without waiting for the port. liveStreamStop_ finishes once this stop and those before
// it are done, and the next start waits for it. With two quick port changes, the third server
// waits for the stops of both the first and the second.
void ScreenMediaService::stopLiveStreamServer() {
    liveStreamStart_.cancel();
    liveStreamStart_ = Task<>();
    auto earlierStop = liveStreamStop_;
    Task<> serverStop;
    if (liveStreamServer_) {
        serverStop = liveStreamServer_->stop();
        // From here on a start or failure report of the old server no longer matches the field and
        // is ignored.
        liveStreamServer_ = nullptr;
    }
    // The keys are copied first because stopLiveStream erases from the map, which would invalidate
    // the iterator of a loop over it.
    std::vector<std::string> streamed;
    for (const auto& entry : liveStreams_.get()) streamed.push_back(entry.first);
    for (const auto& udid : streamed) stopLiveStream(udid);
    liveStreamStop_ = Task<>::detached(
        [earlierStop, serverStop] {
            earlierStop.wait();
            serverStop.wait();
        },
        "livestream.stop");
}

void ScreenMediaService::liveStreamServerFailed(const std::shared_ptr<LiveStreamServer>& server,
                                                const std::string& reason) {
    // The report was posted, so the server may have been replaced in the meantime; a late one must
    // not stop the new server.
    if (server != liveStreamServer_) return;
    stopLiveStreamServer();
    liveStreamFailure_.value_.set(AgentText("Live Stream stopped: " + reason));
}

// The wait happens on a task of its own, so the main thread stays free meanwhile. `finished` is
// posted even when no server was running, and may be empty.
void ScreenMediaService::awaitLiveStreamStop(std::function<void()> finished) {
    stopLiveStreamServer();
    auto stopping = liveStreamStop_;
    Task<>::detached(
        [stopping, finished = std::move(finished)] {
            stopping.wait();
            if (finished) MainQueue::post(finished);
        },
        "livestream.quit");
}

std::string ScreenMediaService::liveStreamHost() const {
    if (!needs_.liveStreamSettings().onNetwork) return "127.0.0.1";
    // The name this computer answers to on the local network.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) == 0 && name[0] != '\0') {
        std::string host(name);
        // Only the first label is kept: "den.lan" becomes "den" and then "den.local".
        if (auto dot = host.find('.'); dot != std::string::npos) host.resize(dot);
        if (!host.empty()) return host + ".local";
    }
    return name;
}

// The result contains the token, so it must stay out of the log. Callers treat a missing address
// as nothing to open, copy or announce.
std::optional<std::string> ScreenMediaService::liveStreamIndexURL() const {
    const auto host = liveStreamHost();
    if (!screenMediaIsHostName(host)) return std::nullopt;
    const auto settings = needs_.liveStreamSettings();
    return fmt::format("http://{}:{}/{}/", host, settings.port, settings.token);
}

// The device's page ends with the slash after its path component; with `playlist` the address goes
// on to index.m3u8.
std::optional<std::string> ScreenMediaService::liveStreamURL(const std::string& udid, bool playlist) const {
    auto index = liveStreamIndexURL();
    if (!index) return std::nullopt;
    return *index + LiveStreamServer::pathComponent(udid) + "/" + (playlist ? "index.m3u8" : "");
}

void ScreenMediaService::openLiveStream(const std::optional<std::string>& udid) {
    // Switched on before afterLiveStreamStart is called, because that copies the start task as it
    // stands at that moment.
    if (!needs_.liveStreamSettings().enabled) needs_.enableLiveStream();
    const auto url = udid ? liveStreamURL(*udid, false) : liveStreamIndexURL();
    if (!url) return;
    // The function and the address are captured by value because this runs on the task's thread,
    // where the service's members mustn't be touched.
    afterLiveStreamStart(udid, [open = needs_.openURL, link = *url] {
        if (open) open(link);
    });
}

void ScreenMediaService::copyLiveStreamLink(const std::string& udid, bool playlist) {
    if (!needs_.liveStreamSettings().enabled) needs_.enableLiveStream();
    const auto url = liveStreamURL(udid, playlist);
    // Returning here leaves the pasteboard's contents as they were.
    if (!url) return;
    auto pasteboard = HostPasteboard::general();
    pasteboard->clearContents();
    pasteboard->writeString(*url);
    // The link is already copied by now; this wait serves only to tell the user if the server
    // didn't come up.
    afterLiveStreamStart(udid, nullptr);
}

// Waits for the start under way, checks on the main thread that the server runs, then calls `then`
// on the task's thread. An exception from the check or from `then` is logged and shown to the
// user. An empty `then` makes it a check only.
void ScreenMediaService::afterLiveStreamStart(const std::optional<std::string>& udid,
                                              std::function<void()> then) {
    auto starting = liveStreamStart_;
    std::optional<DeviceRecord> device;
    // Looked up now, on the caller's thread, so that the task needs no registry for its log tag.
    // With no udid, or an unknown one, the log line begins with "simulator: " instead.
    if (udid) device = needs_.registry->device(*udid);
    auto link = this->link();
    Task<>::detached(
        [starting, link, device, then = std::move(then)] {
            starting.wait();
            try {
                MainQueue::sync([&] {
                    if (!link->service) throw TolvaneError(std::string(liveStreamNotRunningText));
                    link->service->checkLiveStreamRunning();
                });
                if (then) then();
            } catch (const std::exception& error) {
                Log::error((device ? "[" + device->logTag() + "] " : std::string("simulator: ")) +
                           error.what());
                // The user asked for the link: the app's error alert tells why
                // nothing came of it.
                MainQueue::post([link, shown = displayDescription(error)] {
                    if (link->service)
                        link->service->needs_.showError(shown, std::string(liveStreamDidntStartTitle));
                });
            }
        },
        "livestream.open");
}

std::vector<std::string> ScreenMediaService::liveStreamedDevices() const {
    std::vector<std::string> names;
    // Devices the registry no longer knows are left out, so there can be fewer names than streams.
    for (const auto& entry : liveStreams_.get())
        if (auto device = needs_.registry->device(entry.first)) names.push_back(device->name);
    // The map is ordered by udid, so the names need sorting of their own.
    std::sort(names.begin(), names.end());
    return names;
}

// A server that is still starting passes too, which is why afterLiveStreamStart waits first. A
// recorded failure is thrown in preference to the general text, since it names the cause.
void ScreenMediaService::checkLiveStreamRunning() const {
    if (liveStreamServer_ && !liveStreamFailure_.get()) return;
    if (const auto& failure = liveStreamFailure_.get()) throw TolvaneError(*failure);
    throw TolvaneError(std::string(liveStreamNotRunningText));
}

void ScreenMediaService::startLiveStream(const std::string& udid) {
    // Going through the link gives the app's own start the same refusals, mirror opening and reuse
    // of a running stream as a request from the server.
    link()->startStream(udid);
}

std::shared_ptr<LiveStream> ScreenMediaService::liveStream(const std::string& udid) const {
    auto found = liveStreams_.get().find(udid);
    return found == liveStreams_.get().end() ? nullptr : found->second;
}

void ScreenMediaService::stopLiveStream(const std::string& udid) {
    std::shared_ptr<LiveStream> stream;
    // A second stop ends here; without the check, the [] below would insert an empty entry and the
    // field would be modified for nothing.
    if (!liveStreams_.get().count(udid)) return;
    // Only the map changes inside modify; the pointer is carried out so that the stream is stopped
    // and detached after its entry is gone.
    liveStreams_.value_.modify([&](std::map<std::string, std::shared_ptr<LiveStream>>& streams) {
        stream = streams[udid];
        streams.erase(udid);
    });
    if (stream) {
        stream->stop();
        detachFrameSink(udid, stream);
    }
    Log::info("[" + screenMediaLogTag(*needs_.registry, udid) + "] live stream stopped");
}

std::vector<DeviceRecord> ScreenMediaService::Link::streamableDevices() {
    std::vector<DeviceRecord> devices;
    MainQueue::sync([&] {
        if (!service) return;
        for (auto& device : service->needs_.registry->devices())
            if (device.isConnected()) devices.push_back(std::move(device));
    });
    return devices;
}

// Works in two visits to the main thread with the mirror opened between them on the calling
// thread. Throws when the stream is refused, and otherwise answers the device's one stream, new or
// already running.
std::shared_ptr<LiveStream> ScreenMediaService::Link::startStream(const std::string& udid) {
    const auto refuseWhenOff = [](ScreenMediaService* current) {
        if (!current || !current->needs_.liveStreamSettings().enabled || current->needs_.quitting())
            throw TolvaneError(std::string(liveStreamOffText));
    };
    bool mirrored = false;
    std::function<void(const std::string&)> openMirror;
    std::shared_ptr<LiveStream> stream;
    MainQueue::sync([&] {
        refuseWhenOff(service);
        auto device = service->needs_.registry->device(udid);
        // A simulator being shut down is on its way out while the registry
        // still lists it running.
        if (!device || !device->isConnected() || service->needs_.stopping(udid))
            throw TolvaneError(std::string(liveStreamNotConnectedText));
        stream = service->liveStream(udid);
        mirrored = service->needs_.openSession(udid) != nullptr;
        // Copied so that it can be called after this block, when the service may no longer be
        // there.
        openMirror = service->needs_.openMirror;
    });
    if (stream) return stream;
    // Opens the device's mirror as an agent's call would, but never starts
    // a device (one whose shutdown began meanwhile stays down); the
    // failure is the browser's.
    if (!mirrored) openMirror(udid);
    // Opening the mirror leaves time for the setting, the service or the stream to change, so the
    // lookup and the refusal are repeated.
    MainQueue::sync([&] {
        if (service && (stream = service->liveStream(udid))) return;  // a concurrent start won
        refuseWhenOff(service);
        stream = std::make_shared<LiveStream>(screenMediaLiveStreamSettings(), screenMediaLiveStreamID(),
                                              [] { return hostMediaTime(); });
        service->liveStreams_.value_.modify(
            [&](std::map<std::string, std::shared_ptr<LiveStream>>& streams) { streams[udid] = stream; });
        service->attachFrameSink(udid, stream);
        // Comes after the sink is attached, so the refreshed picture can reach the new stream.
        // Without an open session the stream is still kept.
        if (const auto session = service->needs_.openSession(udid)) session->engine->refreshPicture();
        Log::info("[" + screenMediaLogTag(*service->needs_.registry, udid) + "] live stream started");
    });
    return stream;
}

// Only looks up: null when the device isn't streaming or the service is gone, and no stream is
// started.
std::shared_ptr<LiveStream> ScreenMediaService::Link::stream(const std::string& udid) {
    std::shared_ptr<LiveStream> stream;
    MainQueue::sync([&] {
        if (service) stream = service->liveStream(udid);
    });
    return stream;
}

// Once this returns, the stream is out of the map. An unknown device, or a service that is gone,
// makes it do nothing.
void ScreenMediaService::Link::stopStream(const std::string& udid) {
    MainQueue::sync([&] {
        if (service) service->stopLiveStream(udid);
    });
}

}  // namespace tolvane
