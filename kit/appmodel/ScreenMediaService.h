#pragma once
// Screen recordings of mirrored devices and the live stream of their
// screens: the running recordings and the movies still being written, the
// live-stream server and the devices it streams, and the frame sinks each
// device's mirror feeds (its recording, its live stream), kept across the
// device's sessions. Tells its state through ModelProperty fields; learns
// the sessions, the settings and the quit through what the model hands it.
// Its tables are keyed by the device's identifier as its record tells it,
// as the model's are: a recorded or streamed device may be an Android one.
// Lives on the main thread unless a call says otherwise.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appmodel/ModelProperty.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/RecordingFormat.h"
#include "media/SavedRecording.h"
#include "mirror/DeviceFrameSinks.h"

namespace tolvane {

class Clock;
class DeviceRegistry;
class DeviceSession;
class FrameSink;
class LiveStream;
class LiveStreamServer;
class MCPAgent;
class MirrorSurface;
class ScreenRecorder;
enum class RecordingEnd;

class ScreenMediaService {
  public:
    using WallTime = std::chrono::system_clock::time_point;

    // The live stream's settings as they are now.
    struct LiveStreamSettings {
        bool enabled = false;
        bool onNetwork = false;
        std::string token;
        std::uint16_t port = 0;
    };

    // What the service needs from the rest of the app.
    struct Needs {
        // Names the devices in the log, lists those the stream may show.
        std::shared_ptr<DeviceRegistry> registry;
        // Whose time a recording starts at.
        std::shared_ptr<Clock> clock;
        // The device's open session; none without one.
        std::function<std::shared_ptr<DeviceSession>(const std::string&)> openSession;
        // Whether the model has started its services, and whether the app quits.
        std::function<bool()> started;
        std::function<bool()> quitting;
        // The format a new recording is written in.
        std::function<RecordingFormat()> recordingFormat;
        std::function<LiveStreamSettings()> liveStreamSettings;
        // Turns the Live Stream setting on (the server then starts).
        std::function<void()> enableLiveStream;
        // Whether the simulator is being shut down.
        std::function<bool(const std::string&)> stopping;
        // Opens the device's mirror as an agent's call would, never starting
        // a device; off the main thread, throws why it can't.
        std::function<void(const std::string&)> openMirror;
        // The app's error alert: its message and its heading.
        std::function<void(const std::string&, const std::string&)> showError;
        // The model's hooks, read (and copied) on the main thread each time
        // they are used: the file manager that shows a movie, and the browser.
        const std::function<bool(const std::filesystem::path&)>& showInFileManager;
        const std::function<void(const std::string&)>& openURL;
    };

    explicit ScreenMediaService(Needs needs);
    ~ScreenMediaService();
    ScreenMediaService(const ScreenMediaService&) = delete;
    ScreenMediaService& operator=(const ScreenMediaService&) = delete;

    // ---- Recordings
    // One running recording of a device's screen.
    struct Recording {
        std::shared_ptr<ScreenRecorder> recorder;
        WallTime started;
        // Who started it: an agent, known by its memories (a command-line
        // call's agent shares its client's), or, when none did, the user.
        std::weak_ptr<const void> agent;
        bool byAgent = false;
        // Its recorder is the recording.
        bool operator==(const Recording& other) const {
            return recorder == other.recorder && started == other.started;
        }
    };
    // The running recordings, at most one per device.
    const ModelProperty<std::map<std::string, Recording>>& recorders() const { return recorders_; }
    // When the device's running recording began; none when it isn't recording.
    std::optional<WallTime> recordingStarted(const std::string& udid) const;
    // Starts recording the device's mirror into a new file and answers it;
    // none (and nothing changes) while the app quits, when the device is
    // recording already, while its last movie is still being written, or
    // when it has no mirror. Throws, naming the disk, when the movie's disk
    // has no room for one. A recording whose disk fills tells the device's
    // window at once, and `agent`, the one that started it, with its next
    // answer (takeAgentNotices).
    std::optional<std::filesystem::path> startRecording(const std::string& udid,
                                                        const std::shared_ptr<MCPAgent>& agent = nullptr);
    // What `agent` is to be told of its recordings that stopped early and
    // that no stop has answered yet, each once. Any thread.
    std::vector<std::string> takeAgentNotices(const MCPAgent& agent);
    // Ends the device's recording and waits for its movie, saying how it
    // ended when it stopped early (its disk filled); none when it wasn't
    // recording. A recording that ended with its device's mirror
    // (endDeviceMedia) is answered by the next stop of that device, once,
    // saying so. Throws when the movie couldn't be written. Any thread: the
    // waiting happens off the main thread's work.
    std::optional<SavedRecording> stopRecording(const std::string& udid);
    // Runs `ending`, a call of `caller` that ends the device's mirror for
    // good (its shut-down, its mirror's stop), and answers what that did to
    // the device's running recording, in a sentence for the caller: whose
    // recording it was, and where its movie is saved once it is (this waits
    // for it). Nothing when the device wasn't recording. The device's next
    // stop says the recording ended by `call` (the tool as agents call it,
    // "stop_mirroring"), and whose call it was. Off the main thread.
    std::vector<std::string> endRecordingBy(const std::string& udid, const std::shared_ptr<MCPAgent>& caller,
                                            const std::string& call, const std::function<void()>& ending);
    // The device of a recording that ended with its device's mirror and
    // that no stop has answered yet: the one whose name or UDID `wanted`
    // gives (matched as device names are), or without it the one whose
    // UDID is `sessionUDID`; none when there is none, or the name is
    // ambiguous.
    std::optional<DeviceRecord> endedRecording(const std::optional<std::string>& wanted,
                                               const std::optional<std::string>& sessionUDID) const;
    // Ends the device's recording at once and answers the task that writes
    // its movie (the same task again while it runs); none when the device
    // neither records nor finishes a recording.
    std::optional<Task<std::filesystem::path>> finishRecording(const std::string& udid);
    // The user's record action: stops a running recording, then shows its
    // movie in the file manager; else starts one.
    void toggleRecording(const std::string& udid);
    // For the quit sequence: finishes every recording and calls `finished`
    // on the main thread once every movie being written is done.
    void finishAllRecordings(std::function<void()> finished);
    // The movie file for a new screen recording of the device.
    std::function<std::filesystem::path(const DeviceRecord&, RecordingFormat)> recordingURL;

    // ---- Frame sinks
    // Hands the device's mirror frames to `sink` from now on, in its
    // session and in those that take over, until it is detached: how a
    // recording, a live stream or any other consumer of them comes and goes.
    void attachFrameSink(const std::string& udid, std::shared_ptr<FrameSink> sink);
    void detachFrameSink(const std::string& udid, const std::shared_ptr<FrameSink>& sink);
    // A new session's surface takes the device's frame sinks; true when it
    // has any.
    bool routeFrames(const std::string& udid);
    // An ending session's surface lets go of every sink of the device.
    void releaseFrames(const std::string& udid, MirrorSurface& surface);
    // Whether the device records or is live-streamed.
    bool hasMedia(const std::string& udid) const;
    // The device's mirror ends for good: its recording is finished (kept
    // for the device's next stop, with how it ended) and its live stream
    // stopped.
    void endDeviceMedia(const std::string& udid);

    // ---- The live stream
    // The devices being streamed, and why the server isn't running when it failed.
    const ModelProperty<std::map<std::string, std::shared_ptr<LiveStream>>>& liveStreams() const {
        return liveStreams_;
    }
    const ModelProperty<std::optional<AgentText>>& liveStreamFailure() const { return liveStreamFailure_; }
    const std::shared_ptr<LiveStreamServer>& liveStreamServer() const { return liveStreamServer_; }
    // Keeps, replaces, starts or stops the server to match the settings.
    void updateLiveStreamServer();
    // Stops every live stream and the server.
    void stopLiveStreamServer();
    // For the quit sequence: stops the server and calls `finished` on the
    // main thread once it and every earlier server have closed.
    void awaitLiveStreamStop(std::function<void()> finished);
    // The host name in links: loopback unless the stream is on the network.
    std::string liveStreamHost() const;
    std::optional<std::string> liveStreamIndexURL() const;
    std::optional<std::string> liveStreamURL(const std::string& udid, bool playlist) const;
    // Turns the stream on when off, waits for its server and opens the
    // device's page (the index without a device) in the browser. A server
    // that doesn't come up, or a browser that doesn't open, is logged and
    // shown in the error alert ("Live Stream Didn’t Start").
    void openLiveStream(const std::optional<std::string>& udid);
    // Turns the stream on when off and puts the device's page link (or its
    // playlist's) on the general pasteboard at once; a server that doesn't
    // come up is then logged and shown in the error alert, as for opening.
    void copyLiveStreamLink(const std::string& udid, bool playlist);
    // Names of the streamed devices, sorted.
    std::vector<std::string> liveStreamedDevices() const;
    // Throws why the server isn't running; passes when it is.
    void checkLiveStreamRunning() const;
    // Makes sure the device has a live stream, opening its mirror as for an
    // agent when needed. Blocks: call it off the main thread. Throws.
    void startLiveStream(const std::string& udid);
    std::shared_ptr<LiveStream> liveStream(const std::string& udid) const;
    // Ends the device's live stream.
    void stopLiveStream(const std::string& udid);
    // Told the index page's link, its token in it, each time a live-stream
    // server starts listening; none by default.
    std::function<void(const std::string&)> onLiveStreamListening;

  private:
    friend struct AppModelMediaTestAccess;
    // What tasks and the live-stream server reach the service through; it
    // forgets the service when the service goes, and is read on the main
    // thread.
    struct Link;
    std::shared_ptr<Link> link();
    void liveStreamServerFailed(const std::shared_ptr<LiveStreamServer>& server, const std::string& reason);
    // Waits for the pending server start, then runs `then` off the main
    // thread when the server runs; logs why when it doesn't.
    void afterLiveStreamStart(const std::optional<std::string>& udid, std::function<void()> then);

    Needs needs_;
    ModelProperty<std::map<std::string, Recording>> recorders_;
    DeviceFrameSinks frameSinks_;
    std::map<std::string, Task<std::filesystem::path>> finishingRecordings_;
    // An agent's call that ends a device's mirror: the tool, and who called
    // it (known by its memories, as a recording's agent is).
    struct EndingCall {
        std::string call;
        std::weak_ptr<const void> agent;
        bool byAgent = false;
    };
    // The calls ending a device's mirror now (endRecordingBy), for the
    // recording that ends with it.
    std::map<std::string, EndingCall> endingCalls_;
    // A recording that ended with its device's mirror, until a stop answers it.
    struct EndedRecording {
        DeviceRecord device;  // as it was when the recording ended
        std::string ending;   // a sentence: how it ended
        Recording recording;
        Task<std::filesystem::path> movie;
        std::optional<EndingCall> endedBy;  // the agent's call that ended it
    };
    std::map<std::string, EndedRecording> endedRecordings_;
    // Notices for the agents whose recordings stopped early; filled on the
    // recorders' queues (which may outlast the service) and taken on the
    // agents' threads.
    struct AgentNotices {
        struct Notice {
            std::weak_ptr<MCPAgent> agent;
            std::string udid;
            std::string text;
        };
        std::mutex lock;
        std::vector<Notice> notices;
        void drop(const std::string& udid);
    };
    std::shared_ptr<AgentNotices> agentNotices_ = std::make_shared<AgentNotices>();
    // How the device's recording ends as its mirror ends now: in words for
    // the agent, and where its movie ends: at the last picture when the
    // device went by itself (it is seen gone only a while after), now when
    // the app ended the mirror (its stop, the app's shut-down of it).
    struct Ending {
        std::string words;
        RecordingEnd movieEnd;
    };
    Ending endingOf(const std::string& udid, const DeviceRecord& was) const;
    std::optional<Task<std::filesystem::path>> finishRecording(const std::string& udid, RecordingEnd movieEnd);
    ModelProperty<std::map<std::string, std::shared_ptr<LiveStream>>> liveStreams_;
    ModelProperty<std::optional<AgentText>> liveStreamFailure_;
    std::shared_ptr<LiveStreamServer> liveStreamServer_;
    Task<> liveStreamStart_;
    Task<> liveStreamStop_;
    std::shared_ptr<Link> link_;
};

}  // namespace tolvane
