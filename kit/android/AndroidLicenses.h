#pragma once
// The SDK's record of accepted licence terms: in the SDK's "licenses"
// folder, one file per licence id, each line the hash of an accepted text
// (AndroidRepository::licenseHash). The SDK's own tools read and write the
// same files.
#include <filesystem>
#include <string_view>

namespace tolvane {

struct AndroidSDK;

namespace AndroidLicenses {

// The record of `id` under sdkRoot holds the hash of `text`.
bool isAccepted(std::string_view id, std::string_view text, const std::filesystem::path& sdkRoot);
// Accepted under the SDK's installRoot, or else in the SDK of the adb in use.
bool isAccepted(std::string_view id, std::string_view text, const AndroidSDK& sdk);
// When accepted somewhere for this SDK, records it under installRoot too and
// answers true; otherwise writes nothing and answers false. Throws the
// file system's error when the record can't be written.
bool adopt(std::string_view id, std::string_view text, const AndroidSDK& sdk);
// Records the acceptance under sdkRoot unless it is there already: a line
// feed and the hash appended, written atomically. Throws the file system's
// error.
void accept(std::string_view id, std::string_view text, const std::filesystem::path& sdkRoot);

}  // namespace AndroidLicenses
}  // namespace tolvane
