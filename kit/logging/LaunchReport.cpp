#include "logging/LaunchReport.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "foundation/Localization.h"
#include "logging/Log.h"
#include "media/VideoDecoder.h"
#include "platform/BuildInfo.h"

namespace tolvane {

namespace {

// The local time zone's offset from UTC at `date`: "UTC+05:30", "UTC-03:00".
std::string utcOffset(Clock::WallTime date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff;
    const long magnitude = std::labs(offset);
    return fmt::format("UTC{}{:02d}:{:02d}", offset >= 0 ? "+" : "-", magnitude / 3600, magnitude % 3600 / 60);
}

std::string withoutAll(std::string text, std::string_view part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
    return text;
}

std::mutex& launchScreensLock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::vector<LaunchReport::Screen>>& launchScreens() {
    static std::optional<std::vector<LaunchReport::Screen>> screens;
    return screens;
}

std::string displaysLine(const HostSystem& host) {
    std::string descriptions;
    std::optional<std::vector<LaunchReport::Screen>> screens;
    {
        std::lock_guard guard(launchScreensLock());
        screens = launchScreens();
    }
    if (screens) {
        for (const auto& screen : *screens) {
            if (!descriptions.empty()) descriptions += "; ";
            descriptions += LaunchReport::displayDescription(screen.mode, screen.builtIn);
        }
    } else if (const auto displays = host.activeDisplays()) {
        for (const auto& display : *displays) {
            const auto mode = host.displayMode(display);
            if (!mode) continue;
            if (!descriptions.empty()) descriptions += "; ";
            descriptions += LaunchReport::displayDescription(*mode, HostSystem::isBuiltInDisplay(display));
        }
    }
    return "Displays: " + (descriptions.empty() ? std::string("none") : descriptions);
}

}  // namespace

std::vector<std::string> LaunchReport::header(const BuildInfo& build, Clock::WallTime date) {
    return header(build, date, HostSystem());
}

std::vector<std::string> LaunchReport::header(const BuildInfo& build, Clock::WallTime date, const HostSystem& host) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("==== Tolvane {} ({}), {}, launched {} {}", build.version.empty() ? "?" : build.version,
                                build.buildNumber, BuildInfo::buildType(), Log::timestamp(date), utcOffset(date)));

    const std::string system = withoutAll(withoutAll(host.operatingSystemVersionString(), "Version "), "Build ");
    lines.push_back(fmt::format("{} · {} · {} cores · {} GB · thermal {} · power profile {}", system,
                                host.modelDescription(), HostSystem::activeProcessorCount(),
                                HostSystem::physicalMemory() / 1'073'741'824ull, thermalStateName(host.thermalState()),
                                host.powerProfile().value_or("unknown")));

    lines.push_back(displaysLine(host));

    const std::string language = Localization::currentLanguage();
    lines.push_back(fmt::format("Language {} · HEVC 4:4:4 hardware decoding {}", language.empty() ? "?" : language,
                                VideoDecoder::canDecodeHEVC444()
                                    ? "yes"
                                    : "no (the high-quality stream falls back to standard)"));
    return lines;
}

void LaunchReport::setScreens(std::optional<std::vector<Screen>> screens) {
    std::lock_guard guard(launchScreensLock());
    launchScreens() = std::move(screens);
}

std::string LaunchReport::thermalStateName(std::optional<ThermalState> state) {
    if (!state) return "unknown";
    switch (*state) {
        case ThermalState::nominal: return "nominal";
        case ThermalState::fair: return "fair";
        case ThermalState::serious: return "serious (the computer slows down)";
        case ThermalState::critical: return "critical (the computer slows down a lot)";
    }
    return "unknown";
}

std::string LaunchReport::displayDescription(const DisplayMode& mode, bool builtIn) {
    std::string text =
        fmt::format("{}×{} px ({}×{} pt)", mode.pixelWidth, mode.pixelHeight, mode.width, mode.height);
    if (mode.refreshRate > 0) text += fmt::format(" {} Hz", static_cast<long long>(std::round(mode.refreshRate)));
    if (builtIn) text += ", built-in";
    return text;
}

}  // namespace tolvane
