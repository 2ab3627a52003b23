#pragma once
// The device's displays: which one the mirror streams (the shown display),
// its orientation, one-line summaries for the log, reading the display
// information from the CoreDevice device-info service, and the watch that
// reads it again while a session runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Link.h"
#include "protocols/quellink/Async.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink::coredevice {
class CoreDeviceServiceClient;
}

namespace tolvane::bridge {

namespace session {
struct Tunnel;
}

namespace displays {

// The display a session streams.
struct Shown {
    std::optional<std::string> uniqueId;
    std::optional<std::string> name;
    std::int64_t displayId = 1;  // always greater than 0
    // How many displays the choice was made among.
    std::size_t candidates = 1;
    bool primary = false;

    // "2", or "2 (Cover)" when the display has a name.
    std::string describe() const;
    bool operator==(const Shown&) const = default;
};

// The display to stream: the best-ranked of the listed displays that are no
// external, wireless, virtual or touch-strip panels (of all of them when
// every one is such a panel); nothing without a listed display.
std::optional<Shown> shown(const nlohmann::json& info);
// The number of entries of "displays" (0 without such an array).
std::size_t listed(const nlohmann::json& info);
// The shown display's orientation, "rot" and degrees (current plus native,
// modulo 360); nothing when it does not read.
std::optional<std::string> orientation(const nlohmann::json& info);
// One part per display, joined with "; "; "no displays" without the array.
std::string summary(const nlohmann::json& info);
// "2", or "2 (Cover)" when there is a name.
std::string displayText(std::int64_t displayId, const std::optional<std::string>& name);

// Reads the display information from "com.apple.coredevice.deviceinfo",
// keeping its connection between reads and dropping it after a failure.
class DisplayReader {
public:
    DisplayReader(Link link, quellink::rsd::RsdHandshake rsd);
    DisplayReader(DisplayReader&&) noexcept;
    DisplayReader& operator=(DisplayReader&&) noexcept;
    ~DisplayReader();

    // The display information as JSON, within 3 seconds; throws
    // StepFailure with the failure text.
    quellink::Awaitable<nlohmann::json> read();
    // One read through a reader of its own.
    static quellink::Awaitable<nlohmann::json> read(const session::Tunnel& connection);

private:
    quellink::Awaitable<nlohmann::json> readOnce();

    Link link_;
    quellink::rsd::RsdHandshake rsd_;
    std::unique_ptr<quellink::coredevice::CoreDeviceServiceClient> client_;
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

// The task that reads the display information again and again (every 2
// seconds, every 0.7 seconds once the device shows several displays or
// another than 1) and reports each reading; dropping the handle ends it.
class DisplayWatch {
public:
    struct Started;
    // The task starts on the runtime of the first wait for a report (the
    // session's), and the first reading follows one interval later.
    static Started start(Link link, quellink::rsd::RsdHandshake rsd, bool fast);
    static Started start(const session::Tunnel& connection, bool fast);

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

// A change of the shown display counts once two readings in a row agree.
class Settle {
public:
    // True when `shown` names another display than `current` for the
    // second reading in a row.
    bool update(std::int64_t current, const std::optional<Shown>& shown);

private:
    std::optional<std::int64_t> pending_;
};

}  // namespace displays
}  // namespace tolvane::bridge
