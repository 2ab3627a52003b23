#include "ScreenStream.h"

#include <nlohmann/json.hpp>

#include "ConnectionAttempt.h"

namespace tolvane::bridge {

namespace {

// The services behind these operations come with the screen streaming work.
constexpr const char* streamNotServed = "the screen stream isn't served by this bridge yet";
constexpr const char* displaysNotServed = "the device's display service isn't served by this bridge yet";

std::optional<std::string> reportText(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

const nlohmann::json* reportDisplays(const nlohmann::json& report) {
    if (!report.is_object()) return nullptr;
    auto found = report.find("displays");
    if (found == report.end() || !found->is_array()) return nullptr;
    return &*found;
}

}  // namespace

namespace displays {

std::optional<Shown> shown(const nlohmann::json& report) {
    const nlohmann::json* list = reportDisplays(report);
    if (!list) return std::nullopt;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto primary = entry.find("primary");
        if (primary == entry.end() || !primary->is_boolean() || !primary->get<bool>()) continue;
        Shown display;
        display.uniqueId = reportText(entry, "uniqueId");
        display.name = reportText(entry, "name");
        auto id = entry.find("displayId");
        if (id != entry.end() && id->is_number_integer()) display.displayId = id->get<std::int64_t>();
        display.displays = list->size();
        display.primary = true;
        return display;
    }
    return std::nullopt;
}

std::string displayText(std::int64_t displayId, const std::optional<std::string>& name) {
    std::string text = std::to_string(displayId);
    if (name) text += " (" + *name + ")";
    return text;
}

std::string summary(const nlohmann::json& report) {
    const nlohmann::json* list = reportDisplays(report);
    if (!list || list->empty()) return "no displays";
    std::string text = std::to_string(list->size()) + (list->size() == 1 ? " display: " : " displays: ");
    bool first = true;
    for (const auto& entry : *list) {
        if (!first) text += ", ";
        first = false;
        if (!entry.is_object()) {
            text += "?";
            continue;
        }
        auto id = entry.find("displayId");
        std::int64_t displayId = id != entry.end() && id->is_number_integer() ? id->get<std::int64_t>() : 0;
        text += displayText(displayId, reportText(entry, "name"));
        auto primary = entry.find("primary");
        if (primary != entry.end() && primary->is_boolean() && primary->get<bool>()) text += " shown";
    }
    return text;
}

quellink::Awaitable<nlohmann::json> DisplayReader::read(const session::Tunnel&) {
    throw StepFailure(displaysNotServed);
    co_return nlohmann::json();
}

DisplayWatch& DisplayWatch::operator=(DisplayWatch&& other) noexcept {
    if (this != &other) {
        if (end_) end_();
        end_ = std::move(other.end_);
        other.end_ = nullptr;
    }
    return *this;
}

DisplayWatch::~DisplayWatch() {
    if (end_) end_();
}

DisplayWatch::Started DisplayWatch::start(const session::Tunnel&, bool) {
    // No display reports until the display service is served.
    return Started{};
}

}  // namespace displays

namespace stream {

Media::Media(Profile profile, displays::Shown display, std::string streamId, std::shared_ptr<Health> health,
             std::function<void()> keyframe, std::function<quellink::Awaitable<void>()> stop)
    : profile_(profile),
      display_(std::move(display)),
      streamId_(std::move(streamId)),
      health_(std::move(health)),
      keyframe_(std::move(keyframe)),
      stop_(std::move(stop)) {}

void Media::requestKeyframe() const {
    if (keyframe_) keyframe_();
}

quellink::Awaitable<void> Media::stop() {
    if (stop_) co_await stop_();
}

quellink::Awaitable<Media> Media::start(const displays::Shown&, const session::Tunnel&, const Callbacks&, bool,
                                        std::string) {
    throw StepFailure(streamNotServed);
    co_return Media(Profile::High, {}, {}, nullptr, nullptr, nullptr);
}

quellink::Awaitable<void> stopOnTunnel(const session::Tunnel&, const Callbacks&, const std::string&) {
    // Nothing runs on the device that this bridge could have started.
    co_return;
}

const char* ownerName(Owner owner) {
    switch (owner) {
        case Owner::Us:
            return "Us";
        case Owner::Other:
            return "Other";
        case Owner::Nobody:
            break;
    }
    return "Nobody";
}

Owner owner(const nlohmann::json& status, const std::string& streamId) {
    if (!status.is_object()) return Owner::Nobody;
    auto running = reportText(status, "streamIdentifier");
    if (!running || running->empty()) return Owner::Nobody;
    return *running == streamId ? Owner::Us : Owner::Other;
}

}  // namespace stream

quellink::Awaitable<nlohmann::json> DisplayServiceClient::status(const session::Tunnel&) {
    throw StepFailure(displaysNotServed);
    co_return nlohmann::json();
}

}  // namespace tolvane::bridge
