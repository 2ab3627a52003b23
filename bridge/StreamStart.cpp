#include "StreamStart.h"

#include <array>

#include <fmt/format.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "Callbacks.h"
#include "DiskImage.h"
#include "FailureVocabulary.h"

namespace tolvane::bridge::session {

namespace {

using StartClock = std::chrono::steady_clock;

// A random version 4 UUID in its lower-case 36-character form.
std::string newStreamId() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw StepFailure("no random bytes for a stream identifier");
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

std::string streamLateText(StartClock::duration deadline) {
    return fmt::format("the device didn't start the screen stream within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
}

std::string labelList(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
}

// Runs `work` within what is left until `deadline`: false when time ran out.
quellink::Awaitable<void> withinStartDeadline(quellink::Awaitable<void> work, StartClock::time_point deadline, bool& late) {
    late = !co_await quellink::withTimeout(std::move(work), std::max(deadline - StartClock::now(), StartClock::duration::zero()));
}

// The display to stream: the one the device shows, or display 1 when the
// displays can't be read. Where there is a choice, the log lists them.
quellink::Awaitable<displays::Shown> displayToStream(const StreamSteps& steps, const Tunnel& connection,
                                                     const Callbacks& callbacks) {
    try {
        nlohmann::json answer = co_await steps.readDisplays(connection);
        callbacks.event(TB_EVENT_DISPLAYS, 0, answer.dump());
        std::optional<displays::Shown> shown = displays::shown(answer);
        displays::Shown display;
        if (shown) display = *shown;
        auto list = answer.is_object() ? answer.find("displays") : answer.end();
        std::size_t listed = list != answer.end() && list->is_array() ? list->size() : 0;
        if (listed > 1 || (shown && (shown->candidates >= 2 || shown->displayId != 1)))
            callbacks.log("displays: " + displays::summary(answer) + "; streaming display " +
                          displays::displayText(display.displayId, display.name));
        co_return display;
    } catch (...) {
        callbacks.log("display info: " + asStepFailure(std::current_exception()).text() + "; streaming display 1");
        co_return displays::Shown{};
    }
}

// The stream's media; none when they don't start, and then `failure` says why.
quellink::Awaitable<std::optional<stream::Media>> startedMedia(const StreamSteps& steps, const displays::Shown& display,
                                                               const Tunnel& connection, const Callbacks& callbacks,
                                                               bool standard, const std::string& streamId,
                                                               std::optional<StepFailure>& failure) {
    try {
        co_return co_await steps.startMedia(display, connection, callbacks, standard, streamId);
    } catch (...) {
        StartFailure start = startError(asStepFailure(std::current_exception()).text());
        failure.emplace(start.message, start.code);
        co_return std::nullopt;
    }
}

// The device's input; none when it doesn't connect, and then `failure` says why.
quellink::Awaitable<std::optional<Hid>> connectedHid(const StreamSteps& steps, const Tunnel& connection,
                                                     const Callbacks& callbacks, const displays::Shown& display,
                                                     std::optional<StepFailure>& failure) {
    try {
        co_return co_await steps.connectHid(connection, callbacks, display);
    } catch (...) {
        failure.emplace(asStepFailure(std::current_exception()));
        co_return std::nullopt;
    }
}

}  // namespace

const std::string startingLabel = "starting the screen stream";

StreamSteps StreamSteps::real() {
    StreamSteps steps;
    steps.readDisplays = [](const Tunnel& connection) { return displays::DisplayReader::read(connection); };
    steps.startMedia = [](const displays::Shown& display, const Tunnel& connection, const Callbacks& callbacks,
                          bool standard, std::string streamId) {
        return stream::Media::start(display, connection, callbacks, standard, std::move(streamId));
    };
    steps.stopOnTunnel = [](const Tunnel& connection, const Callbacks& callbacks, const std::string& streamId) {
        return stream::stopOnTunnel(connection, callbacks, streamId);
    };
    steps.connectHid = [](const Tunnel& connection, const Callbacks& callbacks, const displays::Shown& display) {
        return Hid::connect(connection, callbacks, display);
    };
    steps.streamOwner = [](stream::Media& media) { return media.owner(); };
    steps.startDisplayWatch = [](const Tunnel& connection, bool followPanels) {
        return displays::DisplayWatch::start(connection, followPanels);
    };
    return steps;
}

quellink::Awaitable<StreamOutcome> startStream(const Tunnel& connection, const Callbacks& callbacks, bool standard,
                                               bool announce, const Unready& unready, const StreamSteps& steps) {
    if (announce) callbacks.state(TB_STATE_STARTING_STREAM, "starting screen stream");
    StartClock::time_point deadline = StartClock::now() + steps.deadline;
    std::string streamId = newStreamId();

    std::optional<stream::Media> media;
    std::optional<StepFailure> failure;
    displays::Shown display;
    auto phaseOne = [&]() -> quellink::Awaitable<void> {
        display = co_await displayToStream(steps, connection, callbacks);
        media = co_await startedMedia(steps, display, connection, callbacks, standard, streamId, failure);
    };
    bool late = false;
    bool ran = co_await unready(withinStartDeadline(phaseOne(), deadline, late), startingLabel);
    if (!ran || !media) {
        // A stream that came up as the session stopped is stopped with it.
        if (media)
            co_await media->stop();
        else
            co_await steps.stopOnTunnel(connection, callbacks, streamId);
        if (!ran) co_return StreamStopped{};
        if (late) co_return StepFailure(streamLateText(steps.deadline), TB_FAILURE_OTHER);
        co_return *failure;
    }

    callbacks.state(TB_STATE_STREAMING, "streaming");
    std::optional<Hid> hid;
    auto phaseTwo = [&]() -> quellink::Awaitable<void> {
        co_await quellink::sleepFor(steps.inputDelay);
        hid = co_await connectedHid(steps, connection, callbacks, display, failure);
    };
    ran = co_await unready(withinStartDeadline(phaseTwo(), deadline, late), startingLabel);
    if (!ran || !hid) {
        co_await media->stop();
        if (!ran) co_return StreamStopped{};
        if (late) co_return StepFailure(streamLateText(steps.deadline), TB_FAILURE_OTHER);
        co_return *failure;
    }
    if (hid->hasIndigo() || hid->hasUniversal()) callbacks.state(TB_STATE_INPUT_READY, "input ready");
    co_return StreamStarted{std::move(*media), std::move(*hid)};
}

quellink::Awaitable<StreamOutcome> startWhenFree(const Tunnel& connection, const Callbacks& callbacks,
                                                 const std::function<bool()>& standard, bool announce,
                                                 const Unready& unready, const StreamSteps& steps) {
    std::optional<std::string> lastBusy;
    for (bool first = true;; first = false) {
        StreamOutcome outcome = co_await startStream(connection, callbacks, standard(), announce && first, unready, steps);
        auto* failure = std::get_if<StepFailure>(&outcome);
        if (!failure || failure->code() != TB_FAILURE_BUSY) co_return outcome;
        if (failure->text() != lastBusy) {
            callbacks.log("the device won't share its screen yet: " + failure->text());
            callbacks.error(TB_FAILURE_BUSY, busyEvent(failure->text()));
            lastBusy = failure->text();
        }
        if (!co_await unready(quellink::sleepFor(steps.busyRetry), *lastBusy)) co_return StreamStopped{};
    }
}

quellink::Awaitable<StreamOutcome> restartStream(const Tunnel& connection, const Callbacks& callbacks,
                                                 const std::function<bool()>& standard, bool announce,
                                                 const Unready& unready, const StreamSteps& steps) {
    co_return co_await startWhenFree(connection, callbacks, standard, announce, unready, steps);
}

std::optional<std::string> describeTv(const quellink::rsd::RsdHandshake& rsd) {
    std::optional<std::string> productType = ddi::rsdText(rsd, "ProductType");
    if (!ddi::isTv(ddi::rsdText(rsd, "DeviceClass"), productType)) return std::nullopt;
    static constexpr std::array<std::pair<const char*, const char*>, 7> table{{
        {"screen", "com.apple.coredevice.displayservice"},
        {"screenshots", "com.apple.coredevice.screencaptureservice"},
        {"buttons", "com.apple.coredevice.hid.indigo"},
        {"HID", "com.apple.coredevice.hid.universalhidservice"},
        {"apps", "com.apple.coredevice.appservice"},
        {"device info", "com.apple.coredevice.deviceinfo"},
        {"accessibility", "com.apple.accessibility.axAuditDaemon.remoteAXService"},
    }};
    std::vector<std::string> present;
    std::vector<std::string> missing;
    for (const auto& [label, service] : table) (rsd.services.contains(service) ? present : missing).push_back(label);
    std::string text = "Apple TV (" + productType.value_or("model unknown") + ", tvOS " +
                       ddi::rsdText(rsd, "OSVersion").value_or("?") + "): " + std::to_string(rsd.services.size()) +
                       " services; has " + (present.empty() ? "none of the ones a session uses" : labelList(present));
    if (!missing.empty()) text += "; no " + labelList(missing);
    return text;
}

}  // namespace tolvane::bridge::session
