#include "android/AndroidLicenses.h"

#include "android/ADB.h"

namespace tolvane::AndroidLicenses {

bool isAccepted(std::string_view, std::string_view, const std::filesystem::path&) { return false; }
bool isAccepted(std::string_view, std::string_view, const AndroidSDK&) { return false; }
bool adopt(std::string_view, std::string_view, const AndroidSDK&) { return false; }
void accept(std::string_view, std::string_view, const std::filesystem::path&) {}

}  // namespace tolvane::AndroidLicenses
