#include "android/AndroidOSVersionChoice.h"

#include <algorithm>

#include "foundation/HostWords.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "simulator/OSVersionChoice.h"

namespace tolvane::OSVersionChoice {

namespace {

using Services = AndroidSystemImage::Services;

[[noreturn]] void refuse(const std::string& sentence) {
    throw TolvaneError::refusal(ToolErrorCode::invalidArguments, sentence);
}

[[noreturn]] void refuseOS(std::string_view os) {
    refuse("os for an Android emulator is its Android version (16) or API level (API 36), and google_apis after "
           "it for a Google APIs image, not \"" +
           std::string(os) + "\".");
}

std::string installAdvice(const std::string& what) {
    return Localization::format(
        "Install it first in Tolvane: the + button › New Emulator…, pick %@ and Create (it downloads it), then try "
        "again.",
        {what});
}

std::string_view serviceName(Services service) {
    return service == Services::googlePlay ? "Google Play" : "Google APIs";
}

std::string_view trimmedOf(std::string_view s, std::string_view characters) {
    const auto begin = s.find_first_not_of(characters);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(characters) - begin + 1);
}

// Checked in this order: the Play Store words first, as one of them holds "google_apis".
constexpr std::pair<std::string_view, Services> serviceWords[] = {
    {"google_apis_playstore", Services::googlePlay}, {"google play", Services::googlePlay},
    {"play store", Services::googlePlay},            {"playstore", Services::googlePlay},
    {"google_apis", Services::googleAPIs},           {"google apis", Services::googleAPIs},
};

std::string joined(const std::vector<int>& numbers, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) out += (i ? std::string(separator) : "") + std::to_string(numbers[i]);
    return out;
}

}  // namespace

std::vector<int> apiLevelComponents(std::string_view after, std::string_view os) {
    const auto start = after.find_first_not_of(" \t-");
    const auto components = versionComponents(start == std::string_view::npos ? "" : after.substr(start));
    if (!components || components->size() > 2) refuseOS(os);
    return *components;
}

AndroidRequest androidRequest(std::string_view os) {
    std::string text = text::lowercased(text::trimmed(os));
    AndroidRequest request;
    for (const auto& [word, service] : serviceWords) {
        if (text.find(word) == std::string::npos) continue;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word)) text.erase(at, word.size());
        text = std::string(trimmedOf(text, " ,"));
        request.service = service;
        break;
    }
    if (request.service && text.empty()) return request;  // any level of that kind
    std::string_view rest(text);
    if (rest.starts_with("api")) {
        request.components = apiLevelComponents(rest.substr(3), os);
        return request;
    }
    if (rest.starts_with("android-")) {
        request.components = apiLevelComponents(rest.substr(8), os);
        return request;
    }
    if (rest.starts_with("android")) rest = trimmedOf(rest.substr(7), " \t");
    if (const auto components = versionComponents(rest)) {
        if ((*components)[0] >= 21) {
            request.components = *components;
            return request;
        }
        request.kind = AndroidRequest::Kind::versionName;
        request.versionName = std::string(rest);
        return request;
    }
    for (int level = 21; const auto version = AndroidSystemImage::versionNumber(level); ++level) {
        if (text::lowercased(*version) == rest) {
            request.kind = AndroidRequest::Kind::versionName;
            request.versionName = std::string(rest);
            return request;
        }
    }
    refuseOS(os);
}

bool androidFits(const AndroidRequest& request, int apiLevel, int minorLevel) {
    if (request.kind == AndroidRequest::Kind::apiLevel)
        return matches(std::to_string(apiLevel) + "." + std::to_string(minorLevel), request.components);
    auto version = AndroidSystemImage::versionNumber(apiLevel);
    if (!version) {
        if (apiLevel < 38) return false;
        version = "API " + std::to_string(apiLevel);
    }
    const std::string levelVersion = text::lowercased(*version);
    const std::string& asked = request.versionName;
    if (levelVersion == asked) return true;
    const auto askedComponents = versionComponents(asked);
    const auto levelComponents = versionComponents(levelVersion);
    if (!askedComponents || !levelComponents) return false;
    if (levelComponents->size() == 1 && askedComponents->size() == 2)
        return (*levelComponents)[0] == (*askedComponents)[0] && minorLevel == (*askedComponents)[1];
    return matches(levelVersion, *askedComponents);
}

bool emulator(std::optional<int> apiLevel, int minorLevel, std::string_view os) {
    const auto request = androidRequest(os);
    if (!apiLevel) return true;
    return androidFits(request, *apiLevel, minorLevel);
}

AndroidSystemImage androidImage(const std::optional<std::string>& os, const std::vector<AndroidSystemImage>& images) {
    const std::string text = text::trimmed(os.value_or(""));
    if (text.empty()) {
        if (images.empty())
            refuse("No Android version is installed on " TOLVANE_THIS_COMPUTER " for a new emulator. " +
                   installAdvice("an Android version"));
        return images.front();
    }
    const auto request = androidRequest(text);
    for (const auto& image : images)
        if ((!request.service || image.services == *request.service) &&
            androidFits(request, image.apiLevel, image.minorLevel))
            return image;

    std::string label;
    if (request.kind == AndroidRequest::Kind::versionName)
        label = "Android " + (request.versionName.ends_with('l') ? text::uppercased(request.versionName)
                                                                 : request.versionName);
    else if (!request.components.empty())
        label = "API " + joined(request.components, ".");
    if (request.service)
        label = label.empty() ? "a " + std::string(serviceName(*request.service)) + " image"
                              : label + " (" + std::string(serviceName(*request.service)) + ")";
    std::string installed;
    for (const auto& l : installedLabels(images)) installed += (installed.empty() ? "" : ", ") + l;
    refuse(label + " isn't installed on " TOLVANE_THIS_COMPUTER ". Installed: " +
           (installed.empty() ? "none" : installed) + ". " + installAdvice(label));
}

std::vector<std::string> installedLabels(const std::vector<AndroidSystemImage>& images) {
    std::vector<std::string> labels;
    for (const auto& image : images) {
        const std::string level = std::to_string(image.apiLevel);
        std::string label = "Android " + AndroidSystemImage::versionNumber(image.apiLevel).value_or("API " + level) +
                            " (API " + level;
        if (image.minorLevel >= 1) label += "." + std::to_string(image.minorLevel);
        if (image.services == Services::googleAPIs) label += ", Google APIs";
        label += ")";
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    }
    return labels;
}

}  // namespace tolvane::OSVersionChoice
