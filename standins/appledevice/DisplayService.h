#pragma once
// The virtual iPhone's CoreDevice display service
// ("com.apple.coredevice.displayservice", a developer service): it starts a
// media stream when the host asks, reading the host's offer (a zlib-packed
// negotiation blob in a property list) and choosing the format within the
// asked profile, HEVC when offered, else H.264; it answers with the chosen
// stream configuration and sends the screen as RTP to the host's UDP port.
// It reports its streams with the client session each was started for,
// and stops them all on request, or one by one when the host has not been
// heard from for the stream's time-out.
//
// Its streams belong to the device, not to a connection: a status or stop
// on a fresh connection sees the streams another one started.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appledevice/RemoteXpcServer.h"
#include "foundation/ThreadStart.h"
#include "foundation/Uuid.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DeviceState;
class DeviceScreen;
class RtpSender;
struct ServiceNetwork;

// What the host is refused, for the tests of its fallbacks.
enum class StreamRefusal {
    None,
    HighQuality,  // a video stream in the high-quality profile
    VideoAlone,   // a video stream while no audio stream of its session runs
    Busy,         // any stream, with the "camera in use" error
};

struct MediaStreamInfo {
    tolvane::Uuid session;
    std::string type;   // "audio" or "video"
    std::string codec;  // "hevc" or "h264" for video
    int width = 0;
    int height = 0;
    bool foreign = false;  // another app's, made by the control channel
    std::uint64_t frames = 0;
};

// One video start request as the service took it, for the tests of the
// host's attempts.
struct StartRecord {
    tolvane::Uuid session;
    std::string type;
    std::int64_t receiverPort = 0;
    std::uint64_t ssrc = 0;  // the offer's video SSRC
    std::int64_t mode = 0;
};

// The device's running media streams.
class MediaStreams {
public:
    MediaStreams();
    ~MediaStreams();
    MediaStreams(const MediaStreams&) = delete;
    MediaStreams& operator=(const MediaStreams&) = delete;

    // The start answer, or the device's error dictionary.
    PlistDictionary start(const PropertyList& parameters, DeviceScreen* screen, const ServiceNetwork& network);
    // {"sessions": [...], "running": bool}
    PlistDictionary status() const;
    void stopAll();

    std::vector<MediaStreamInfo> list() const;
    // The video start requests taken so far (the last 64).
    std::vector<StartRecord> starts() const;
    void setRefusal(StreamRefusal refusal);
    // How often a video stream may send a picture, for the running streams
    // and those started later (zero: each change at once).
    void setPace(std::chrono::milliseconds pace);
    // Another app's stream, listed until a stop.
    void addForeign();

private:
    struct Stream;
    void watch();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<StartRecord> starts_;
    StreamRefusal refusal_ = StreamRefusal::None;
    std::chrono::milliseconds pace_{0};
    bool ending_ = false;
    OwnThread watcher_;
};

// The handler of one connection to the display service.
std::shared_ptr<RemoteXpcConnection::Handler> displayServiceHandler(DeviceState& device, const ServiceNetwork& network);

// The control channel's commands for the display service:
//   streams                     ok <JSON>  [{"codec":…,"foreign":…,"frames":…,"height":…,"session":…,"type":…,"width":…}]
//   stream-refuse none|high|video-alone|busy   ok
//   stream-foreign              ok         another app's stream runs
//   stream-pace <ms>            ok         at most one picture every that many ms (0: no limit)
//   stream-starts               ok <JSON>  [{"mode":…,"receiverPort":…,"session":…,"ssrc":…,"type":…}] the video start requests
std::optional<std::string> displayControl(DeviceState& state, const std::string& command, std::istream& arguments);

}  // namespace tolvane::appledevice
