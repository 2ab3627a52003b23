#include "android/AndroidLicenses.h"

#include "android/ADB.h"
#include "android/AndroidRepository.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane::AndroidLicenses {

namespace {

// The id names a file in the "licenses" folder, so it must be one plain
// name: the repository's ids never hold a "/", and one that did must not
// reach a file elsewhere.
bool isPlainName(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::filesystem::path recordOf(std::string_view id, const std::filesystem::path& sdkRoot) {
    return sdkRoot / "licenses" / std::string(id);
}

// The record as UTF-8 text; none when missing, unreadable or not UTF-8.
std::optional<std::string> readRecord(const std::filesystem::path& file) {
    auto contents = paths::readContents(file);
    if (!contents || !text::isValidUTF8(*contents)) return std::nullopt;
    return contents;
}

}  // namespace

bool isAccepted(std::string_view id, std::string_view text, const std::filesystem::path& sdkRoot) {
    if (!isPlainName(id)) return false;
    const auto record = readRecord(recordOf(id, sdkRoot));
    if (!record) return false;
    const auto hash = AndroidRepository::licenseHash(text);
    for (const auto line : text::nonEmptyLines(*record))
        if (text::trimmed(line) == hash) return true;
    return false;
}

bool isAccepted(std::string_view id, std::string_view text, const AndroidSDK& sdk) {
    if (isAccepted(id, text, sdk.installRoot)) return true;
    const auto adbRoot = AndroidSDK::root(sdk.adb);
    return adbRoot && isAccepted(id, text, *adbRoot);
}

bool adopt(std::string_view id, std::string_view text, const AndroidSDK& sdk) {
    if (!isAccepted(id, text, sdk)) return false;
    accept(id, text, sdk.installRoot);
    return true;
}

void accept(std::string_view id, std::string_view text, const std::filesystem::path& sdkRoot) {
    if (!isPlainName(id))
        throw TolvaneError::localized(LocalizedString("The license id \"%@\" can't name a file.", {std::string(id)}));
    if (isAccepted(id, text, sdkRoot)) return;
    const auto file = recordOf(id, sdkRoot);
    std::filesystem::create_directories(file.parent_path());
    auto contents = readRecord(file).value_or("");
    contents += "\n" + AndroidRepository::licenseHash(text);
    writeFileReplacing(file, contents);
}

}  // namespace tolvane::AndroidLicenses
