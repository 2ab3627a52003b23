#include "engine/RunningApp.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tolvane {

namespace {

std::string_view normalizedPath(std::string_view path) {
    if (path.starts_with("/private/")) path.remove_prefix(std::string_view("/private").size());
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool RunningApp::isContainerApp() const {
    return path.find("/containers/Bundle/Application/") != std::string::npos;
}

bool RunningApp::isApp(std::string_view bundlePath) const {
    const auto bundle = normalizedPath(bundlePath);
    if (bundle.empty()) return false;
    const auto executable = normalizedPath(path);
    if (executable == bundle) return true;
    return executable.size() > bundle.size() && executable.starts_with(bundle) && executable[bundle.size()] == '/';
}

std::optional<RunningApp> RunningApp::fromJson(std::string_view text) {
    const auto j = readJson(text);
    if (!j.is_object()) return std::nullopt;
    auto pid = j.find("pid");
    auto path = j.find("path");
    auto state = j.find("state");
    if (pid == j.end() || path == j.end() || state == j.end()) return std::nullopt;
    if (!path->is_string() || !state->is_string()) return std::nullopt;
    RunningApp app;
    if (pid->is_number_unsigned()) {
        auto value = pid->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        app.pid = static_cast<std::int64_t>(value);
    } else if (pid->is_number_integer()) {
        app.pid = pid->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    app.path = path->get<std::string>();
    app.state = state->get<std::string>();
    if (auto name = j.find("name"); name != j.end() && name->is_string()) app.name = name->get<std::string>();
    return app;
}

}  // namespace tolvane
