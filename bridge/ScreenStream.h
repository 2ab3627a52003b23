#pragma once
// What a session uses of the screen stream and the display reports. The
// stream and the display reader are served by the device's CoreDevice
// services, which come with the screen streaming work; until then the operations that need them fail with a
// clear text and the plain rules (which display shows the interface, who
// owns a stream) are whole.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"
#include "CommandQueue.h"
#include "StepFailure.h"

namespace tolvane::bridge {

class Callbacks;

namespace session {
struct Tunnel;
}

namespace displays {

// One display as a display report describes it.
struct Shown {
    std::optional<std::string> uniqueId;
    std::optional<std::string> name;
    std::int64_t displayId = 1;
    // How many displays the report it came from listed.
    std::size_t displays = 1;
    bool primary = false;

    bool operator==(const Shown&) const = default;
};

// The display that shows the interface: the entry of "displays" marked
// "primary"; nothing when the report marks none.
std::optional<Shown> shown(const nlohmann::json& report);
// A one-line summary of a report, for log events.
std::string summary(const nlohmann::json& report);
// "2", or "2 (Cover)" when the display has a name.
std::string displayText(std::int64_t displayId, const std::optional<std::string>& name);

struct DisplayReader {
    // The device's display answer (a JSON object with "displays"); throws
    // StepFailure.
    static quellink::Awaitable<nlohmann::json> read(const session::Tunnel& connection);
};

// The receiving end of the display watch's reports. A report is taken only
// when the live loop serves it, so none is lost to a wait that another
// source won.
class Reports {
public:
    virtual ~Reports() = default;
    // Returns once a report waits or the watch has closed, taking none.
    virtual quellink::Awaitable<void> ready() = 0;
    // The waiting report, or nothing when none waits.
    virtual std::optional<nlohmann::json> tryTake() = 0;
    // The watch has ended and no report is left.
    virtual bool closed() const = 0;
};

// The task that follows the device's display reports; dropping the handle
// ends it.
class DisplayWatch {
public:
    struct Started;
    // The handle and, when the watch gives reports, their receiving end.
    static Started start(const session::Tunnel& connection, bool followPanels);

    DisplayWatch() = default;
    explicit DisplayWatch(std::function<void()> end) : end_(std::move(end)) {}
    DisplayWatch(DisplayWatch&&) noexcept = default;
    DisplayWatch& operator=(DisplayWatch&&) noexcept;
    ~DisplayWatch();

private:
    std::function<void()> end_;
};

struct DisplayWatch::Started {
    DisplayWatch watch;
    std::shared_ptr<Reports> reports;  // null when the watch gives none
};

}  // namespace displays

namespace stream {

// The stream's shared statistics, written by its receiver and read by the
// live loop every second.
struct Health {
    std::chrono::steady_clock::time_point lastPacket = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration late{};
    std::uint64_t frames = 0;
    std::int64_t lost = 0;
    std::uint64_t packets = 0;
    bool closed = false;
};

enum class Profile { Standard, High };

// The running screen stream of a session.
class Media {
public:
    // Negotiates the stream toward `display` and starts delivering frames
    // through the video callback; throws StepFailure with the failure
    // text.
    static quellink::Awaitable<Media> start(const displays::Shown& display, const session::Tunnel& connection,
                                            const Callbacks& callbacks, bool standard, std::string streamId);

    Media(Profile profile, displays::Shown display, std::string streamId, std::shared_ptr<Health> health,
          std::function<void()> keyframe, std::function<quellink::Awaitable<void>()> stop);
    Media(Media&&) noexcept = default;
    Media& operator=(Media&&) noexcept = default;

    Profile profile() const { return profile_; }
    const displays::Shown& display() const { return display_; }
    const std::string& streamId() const { return streamId_; }
    Health& health() { return *health_; }
    // Asks the stream for a key frame; nothing when its channel has closed.
    void requestKeyframe() const;
    // Stops the device's stream when this session owns it; reports nothing.
    quellink::Awaitable<void> stop();

private:
    Profile profile_;
    displays::Shown display_;
    std::string streamId_;
    std::shared_ptr<Health> health_;
    std::function<void()> keyframe_;
    std::function<quellink::Awaitable<void>()> stop_;
};

// Asks the device to stop the stream with that identifier, within a time
// limit of its own; reports nothing.
quellink::Awaitable<void> stopOnTunnel(const session::Tunnel& connection, const Callbacks& callbacks,
                                       const std::string& streamId);

enum class Owner { Us, Other, Nobody };
const char* ownerName(Owner owner);
// Who owns the stream running on the device, from a stream server status
// ("getmediastreamserverstatus") and our stream's identifier.
Owner owner(const nlohmann::json& status, const std::string& streamId);

}  // namespace stream

// The display service's stream server status; throws StepFailure.
struct DisplayServiceClient {
    static quellink::Awaitable<nlohmann::json> status(const session::Tunnel& connection);
};

}  // namespace tolvane::bridge
