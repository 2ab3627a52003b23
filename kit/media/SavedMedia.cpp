#include "media/SavedMedia.h"

#include <ctime>
#include <system_error>

#include "foundation/TextDisplay.h"

namespace tolvane::SavedMedia {

std::string name(const std::string& deviceName, std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d at %H.%M.%S", &local);
    return deviceName + " " + std::string(text, length);
}

std::string fileName(std::string name) {
    name = text::withoutHiddenCharacters(name);
    for (char& c : name)
        if (c == '/' || c == ':') c = '-';
    return name;
}

std::filesystem::path uniqueURL(const std::filesystem::path& folder, const std::string& name,
                                const std::string& extension) {
    const std::string base = fileName(name);
    const std::string suffix = extension.empty() ? "" : "." + extension;
    auto candidate = folder / (base + suffix);
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored)); ++n)
        candidate = folder / (base + " " + std::to_string(n) + suffix);
    return candidate;
}

}  // namespace tolvane::SavedMedia
