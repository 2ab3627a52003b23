#include "media/SavedMedia.h"

#include <ctime>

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
    for (char& c : name)
        if (c == '/' || c == ':') c = '-';
    return name;
}

}  // namespace tolvane::SavedMedia
