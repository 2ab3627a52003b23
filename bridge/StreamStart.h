#pragma once
// Bringing a session's screen stream up: read the displays, start the
// stream toward the one that shows the interface, connect the input path,
// all within 15 seconds while requests are told the session isn't live
// yet; and the retry loop that starts it again while the device refuses to
// share its screen. Also the one diagnostic line about an Apple TV.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "HidSession.h"
#include "ScreenStream.h"
#include "StepFailure.h"

namespace tolvane::bridge::session {

// Runs `wait` under the session's not-ready rules with that label: true
// when it finished, false when the session stopped first (the wait is then
// dropped). Callers hand it named values only: temporaries with
// destructors inside a co_await expression are destroyed twice by g++ 12.
using Unready = std::function<quellink::Awaitable<bool>(quellink::Awaitable<void> wait, const std::string& label)>;

struct StreamStarted {
    stream::Media media;
    Hid hid;
};
struct StreamStopped {};
using StreamOutcome = std::variant<StreamStarted, StepFailure, StreamStopped>;

// The services a stream start uses, and its times; the real ones by
// default, others in tests.
struct StreamSteps {
    std::function<quellink::Awaitable<nlohmann::json>(const Tunnel&)> readDisplays;
    std::function<quellink::Awaitable<stream::Media>(const displays::Shown&, const Tunnel&, const Callbacks&,
                                                     bool standard, std::string streamId)>
        startMedia;
    std::function<quellink::Awaitable<void>(const Tunnel&, const Callbacks&, const std::string& streamId)> stopOnTunnel;
    std::function<quellink::Awaitable<Hid>(const Tunnel&, const Callbacks&, const displays::Shown&)> connectHid;
    // The display watch started when the session goes live.
    std::function<displays::DisplayWatch::Started(const Tunnel&, bool followPanels)> startDisplayWatch;
    // Who runs the device's streams, asked while live (Media::owner); throws
    // StepFailure "server status: …".
    std::function<quellink::Awaitable<stream::Owner>(stream::Media&)> streamOwner;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(15);
    std::chrono::steady_clock::duration inputDelay = std::chrono::milliseconds(300);
    std::chrono::steady_clock::duration busyRetry = std::chrono::seconds(3);

    static StreamSteps real();
};

extern const std::string startingLabel;

// One stream start. The arguments must outlive the call.
quellink::Awaitable<StreamOutcome> startStream(const Tunnel& connection, const Callbacks& callbacks, bool standard,
                                               bool announce, const Unready& unready,
                                               const StreamSteps& steps);

// Starts the stream, and again every 3 seconds while the device is busy
// (code 11); `standard` is read before every try. The last busy text is
// logged and reported once per distinct text.
quellink::Awaitable<StreamOutcome> startWhenFree(const Tunnel& connection, const Callbacks& callbacks,
                                                 const std::function<bool()>& standard, bool announce,
                                                 const Unready& unready, const StreamSteps& steps);

// The same loop for a connection that is already up.
quellink::Awaitable<StreamOutcome> restartStream(const Tunnel& connection, const Callbacks& callbacks,
                                                 const std::function<bool()>& standard, bool announce,
                                                 const Unready& unready, const StreamSteps& steps);

// For an Apple TV, which of the services a session needs it offers; nothing
// for any other device.
std::optional<std::string> describeTv(const quellink::rsd::RsdHandshake& rsd);

}  // namespace tolvane::bridge::session
