#include "Displays.h"

#include <nlohmann/json.hpp>

#include "ConnectionAttempt.h"
#include "StepFailure.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"

namespace tolvane::bridge {

namespace {

// The services behind these operations come with the screen streaming work.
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
        display.candidates = list->size();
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

DisplayReader::DisplayReader(Link link, quellink::rsd::RsdHandshake rsd) : link_(std::move(link)), rsd_(std::move(rsd)) {}
DisplayReader::DisplayReader(DisplayReader&&) noexcept = default;
DisplayReader& DisplayReader::operator=(DisplayReader&&) noexcept = default;
DisplayReader::~DisplayReader() = default;

quellink::Awaitable<nlohmann::json> DisplayReader::read() { co_return co_await readOnce(); }

quellink::Awaitable<nlohmann::json> DisplayReader::readOnce() {
    throw StepFailure(displaysNotServed);
    co_return nlohmann::json();
}

quellink::Awaitable<nlohmann::json> DisplayReader::read(const session::Tunnel& connection) {
    DisplayReader reader(connection.link, connection.rsd);
    co_return co_await reader.read();
}

std::string Shown::describe() const { return displayText(displayId, name); }

bool Settle::update(std::int64_t current, const std::optional<Shown>& shown) {
    if (!shown || shown->displayId == current) {
        pending_.reset();
        return false;
    }
    if (pending_ == shown->displayId) {
        pending_.reset();
        return true;
    }
    pending_ = shown->displayId;
    return false;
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

DisplayWatch::Started DisplayWatch::start(Link, quellink::rsd::RsdHandshake, bool) {
    // No display reports until the display service is served.
    return Started{};
}

DisplayWatch::Started DisplayWatch::start(const session::Tunnel& connection, bool fast) {
    return start(connection.link, connection.rsd, fast);
}

}  // namespace displays

}  // namespace tolvane::bridge
