#include "simulator/OSVersionChoice.h"

#include <charconv>

#include "devices/SimulatorTypes.h"
#include "foundation/HostWords.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane::OSVersionChoice {

namespace {

constexpr std::string_view addRuntimeAdvice = "Add one in Xcode › Settings › Components.";

[[noreturn]] void refuse(const std::string& sentence) {
    throw TolvaneError::refusal(ToolErrorCode::invalidArguments, sentence);
}

std::optional<int> readInt(std::string_view piece) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::string offered() { return std::to_string(offeredMajor); }

}  // namespace

std::optional<std::vector<int>> versionComponents(std::string_view text) {
    text = text::trimmedSpacesAndTabs(text);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.empty() || pieces.size() > 3) return std::nullopt;
    std::vector<int> numbers;
    for (const auto piece : pieces) {
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        const auto value = readInt(piece);
        if (!value) return std::nullopt;
        numbers.push_back(*value);
    }
    return numbers;
}

bool matches(std::string_view version, const std::vector<int>& components) {
    std::vector<int> pieces;
    for (std::size_t start = 0; start <= version.size();) {
        const auto dot = version.find('.', start);
        const auto end = dot == std::string_view::npos ? version.size() : dot;
        if (end > start) pieces.push_back(readInt(version.substr(start, end - start)).value_or(-1));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i < pieces.size() ? pieces[i] != components[i] : components[i] != 0) return false;
    }
    return true;
}

std::pair<std::optional<SimulatorPlatform>, std::string> platformPrefix(std::string_view os) {
    const std::string trimmed = text::trimmed(os);
    std::string lower = trimmed;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const std::pair<std::string_view, SimulatorPlatform> prefixes[] = {
        {"ipados", SimulatorPlatform::iOS},       {"ios", SimulatorPlatform::iOS},
        {"watchos", SimulatorPlatform::watchOS},  {"tvos", SimulatorPlatform::tvOS},
        {"visionos", SimulatorPlatform::visionOS}, {"xros", SimulatorPlatform::visionOS},
    };
    for (const auto& [prefix, platform] : prefixes)
        if (lower.starts_with(prefix))
            return {platform, std::string(text::trimmedSpacesAndTabs(std::string_view(trimmed).substr(prefix.size())))};
    return {std::nullopt, trimmed};
}

std::vector<int> simulatorComponents(std::string_view os, SimulatorPlatform platform, std::string_view deviceName) {
    const auto [named, rest] = platformPrefix(os);
    const std::string name(simulatorPlatformName(platform));
    if (named && *named != platform)
        refuse(std::string(deviceName) + " runs " + name + ", not " + std::string(simulatorPlatformName(*named)) +
               ": give os as " + std::string(simulatorPlatformArticle(platform)) + " " + name +
               " version, such as " + offered() + ".0.");
    const auto components = versionComponents(rest);
    if (!components)
        refuse("os is a version number such as " + offered() + ".0, not \"" + std::string(os) + "\".");
    if ((*components)[0] > offeredMajor)
        refuse(name + " " + rest + " is newer than this version of Tolvane supports (" + name + " " + offered() +
               "). Update Tolvane.");
    if ((*components)[0] < offeredMajor)
        refuse("Tolvane supports " + name + " " + offered() + " and later only: " + rest + " is older.");
    return *components;
}

bool simulator(const std::optional<std::string>& osVersion, SimulatorPlatform platform, std::string_view os) {
    if (!osVersion) return false;
    const auto named = platformPrefix(os).first;
    if (named && *named != platform) return false;
    return matches(*osVersion, simulatorComponents(os, platform, ""));
}

SimulatorRuntime runtime(const std::optional<std::string>& os, const SimulatorDeviceType& deviceType,
                         const SimulatorList& list) {
    const auto platform = deviceType.productFamily ? simulatorPlatformFromProductFamily(*deviceType.productFamily)
                                                   : std::nullopt;
    const SimulatorPlatform chosen = platform.value_or(SimulatorPlatform::iOS);
    const std::string platformName(simulatorPlatformName(chosen));
    const auto offeredRuntimes = list.supportedRuntimes();

    std::vector<SimulatorRuntime> candidates;
    std::vector<std::string> candidateLabels;
    for (const auto& r : offeredRuntimes)
        if (deviceType.supports(r)) {
            candidates.push_back(r);
            candidateLabels.push_back(list.label(r));
        }
    const std::string installed = candidates.empty() ? "none" : text::joined(candidateLabels, ", ");
    const std::string& typeName = deviceType.name;

    const std::string text = text::trimmed(os.value_or(""));
    if (text.empty()) {
        if (candidates.empty())
            refuse("No installed " + platformName + " " + offered() + " runtime runs " + typeName + ". " +
                   std::string(addRuntimeAdvice));
        return candidates.front();
    }

    for (const auto& r : list.runtimes) {
        if (!r.buildVersion || !text::equalsCaseInsensitive(*r.buildVersion, text)) continue;
        for (const auto& c : candidates)
            if (c.identifier == r.identifier) return c;
        refuse(list.label(r) + " (" + text + ") doesn't run " + typeName + " in Tolvane. " + typeName +
               "'s runtimes: " + installed + ".");
    }

    const auto components = simulatorComponents(text, chosen, typeName);
    for (const auto& c : candidates)
        if (matches(c.version, components)) return c;

    std::vector<std::string> matching;
    for (const auto& r : offeredRuntimes)
        if (r.osPlatform() == chosen && matches(r.version, components)) matching.push_back(list.label(r));
    if (!matching.empty())
        refuse(text::joined(matching, ", ") + " doesn't run " + typeName + ". " + typeName +
               "'s runtimes on " TOLVANE_THIS_COMPUTER ": " + installed + ". " +
               std::string(addRuntimeAdvice));
    refuse("No " + platformName + " " + platformPrefix(text).second + " runtime is installed. " + typeName +
           "'s runtimes on " TOLVANE_THIS_COMPUTER ": " + installed + ". " + std::string(addRuntimeAdvice));
}

}  // namespace tolvane::OSVersionChoice
