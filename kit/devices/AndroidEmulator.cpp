#include "devices/AndroidEmulator.h"

#include <algorithm>
#include <array>
#include <limits>

#include "catalog/AndroidDisplay.h"
#include "foundation/Text.h"

namespace tolvane {
namespace {

std::string blanksForUnderscores(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

const std::string* value(const AndroidEmulator::Values& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

std::optional<std::string> optionalValue(const AndroidEmulator::Values& values, const std::string& key) {
    if (auto found = value(values, key)) return *found;
    return std::nullopt;
}

std::optional<std::int64_t> integerValue(const AndroidEmulator::Values& values, const std::string& key) {
    if (auto found = value(values, key)) return text::decimalInteger(*found);
    return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number the leading ASCII digits of a text spell; none without a digit
// or beyond 64 bits.
std::optional<std::int64_t> leadingDigits(std::string_view text) {
    std::size_t count = 0;
    while (count < text.size() && isDigit(text[count])) ++count;
    if (count == 0) return std::nullopt;
    return text::decimalInteger(text.substr(0, count));
}

}  // namespace

AndroidEmulator::AndroidEmulator(std::string avdName_, std::optional<std::string> name_,
                                 std::optional<std::string> deviceName_, std::optional<std::int64_t> apiLevel_,
                                 std::optional<std::string> osVersion_, std::optional<std::int64_t> screenWidth_,
                                 std::optional<std::int64_t> screenHeight_, std::optional<std::int64_t> density_,
                                 std::optional<std::string> serial_, State state_,
                                 std::optional<Clock::WallTime> lastUsedAt_)
    : avdName(std::move(avdName_)),
      deviceName(std::move(deviceName_)),
      apiLevel(apiLevel_),
      osVersion(std::move(osVersion_)),
      screenWidth(screenWidth_),
      screenHeight(screenHeight_),
      density(density_),
      serial(std::move(serial_)),
      state(state_),
      lastUsedAt(lastUsedAt_) {
    name = name_ ? std::move(*name_) : blanksForUnderscores(avdName);
    if (!osVersion && apiLevel) osVersion = androidVersion(*apiLevel);
}

AndroidEmulator::AndroidEmulator(std::string avdName_, const Values& ini, const Values& config)
    : avdName(std::move(avdName_)) {
    // The image's version element: "android-34" of
    // "system-images/android-34/google_apis/arm64-v8a/".
    std::optional<std::string> image;
    if (auto sysdir = value(config, "image.sysdir.1"))
        for (auto piece : text::nonEmptyPieces(*sysdir, '/'))
            if (piece.starts_with("android-")) {
                image = std::string(piece);
                break;
            }
    const auto target = value(ini, "target");

    if (target) apiLevel = apiLevelIn(*target);
    if (!apiLevel && image) apiLevel = apiLevelIn(*image);

    auto displayName = value(config, "avd.ini.displayname");
    name = displayName && !displayName->empty() ? *displayName : blanksForUnderscores(avdName);
    deviceName = optionalValue(config, "hw.device.name");
    screenWidth = integerValue(config, "hw.lcd.width");
    screenHeight = integerValue(config, "hw.lcd.height");
    density = integerValue(config, "hw.lcd.density");
    if (apiLevel) osVersion = androidVersion(*apiLevel);

    std::optional<std::int64_t> minor;
    if (image) minor = apiMinorLevelIn(*image);
    if (!minor && target) minor = apiMinorLevelIn(*target);
    apiMinorLevel = minor.value_or(0);
    gpuMode = optionalValue(config, "hw.gpu.mode");

    std::string tags;
    for (const char* key : {"tag.ids", "tag.id", "image.sysdir.1"})
        if (auto found = value(config, key)) tags += (tags.empty() ? "" : ",") + *found;
    const auto device = deviceName ? text::lowercased(*deviceName) : std::string();

    isWearOS = tags.find("android-wear") != std::string::npos || device.starts_with("wear");
    if (isWearOS) {
        auto circular = value(config, "hw.lcd.circular");
        hasRoundScreen = (circular && *circular == "true") || device.find("round") != std::string::npos;
    } else {
        isAndroidTV = tags.find("android-tv") != std::string::npos || tags.find("google-tv") != std::string::npos ||
                      device.starts_with("tv_");
    }
}

bool AndroidEmulator::isTablet() const {
    if (isAndroidTV) return false;
    if (deviceName && deviceName->find("tablet") != std::string::npos) return true;
    if (!screenWidth || !screenHeight || !density) return false;
    return smallestWidthIsTablet(static_cast<double>(*screenWidth), static_cast<double>(*screenHeight),
                                 static_cast<double>(*density));
}

std::string AndroidEmulator::englishTitle(State state) {
    switch (state) {
        case State::shutdown: return "Shut Down";
        case State::booting: return "Starting";
        case State::booted: return "Running";
    }
    return "Shut Down";
}

std::string AndroidEmulator::title(State state) { return Localization::lookup(englishTitle(state)); }

std::optional<std::int64_t> AndroidEmulator::apiLevelIn(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return leadingDigits(text.substr(dash + 1));
}

std::optional<std::int64_t> AndroidEmulator::apiMinorLevelIn(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto pieces = text::nonEmptyPieces(text.substr(dash + 1), '.');
    if (pieces.size() < 2) return std::nullopt;
    return leadingDigits(pieces[1]);
}

std::optional<std::string> AndroidEmulator::androidVersion(std::int64_t apiLevel) {
    static constexpr std::int64_t first = 21;
    static constexpr std::array<std::string_view, 17> versions{
        "5.0", "5.1", "6.0", "7.0", "7.1", "8.0", "8.1", "9", "10", "11", "12", "12L", "13", "14", "15", "16", "17",
    };
    if (apiLevel >= first && apiLevel < first + static_cast<std::int64_t>(versions.size()))
        return std::string(versions[static_cast<std::size_t>(apiLevel - first)]);
    if (apiLevel >= 38) return "API " + std::to_string(apiLevel);
    return std::nullopt;
}

AgentText AndroidEmulator::notInADBMessage(const std::string& name, const std::string& reason) {
    return AgentText::resolve(LocalizedString(
        "%@ is running, but %@. Tolvane reaches emulators through adb: restart adb (Restart adb in Tolvane, or "
        "`adb kill-server` then `adb start-server`), then try again.",
        {name, reason}));
}

}  // namespace tolvane
