#include "android/AndroidRepository.h"

#include "foundation/TolvaneError.h"

namespace tolvane {

std::size_t AndroidRepository::Archive::hashValue() const { return hashFields(url, size, sha1, hostOS, hostArch); }

std::size_t AndroidRepository::Package::hashValue() const {
    return hashFields(path, displayName, revision, channel, licenseID, obsolete, dependencies, archives, localXML,
                      namespaces);
}

#if defined(__aarch64__)
const std::string_view AndroidRepository::hostArch = "aarch64";
const std::string_view AndroidRepository::hostABI = "arm64-v8a";
#else
const std::string_view AndroidRepository::hostArch = "x64";
const std::string_view AndroidRepository::hostABI = "x86_64";
#endif

std::string AndroidRepository::Package::folder() const { return {}; }
std::string AndroidRepository::Package::revisionString() const { return {}; }
std::optional<AndroidRepository::Archive> AndroidRepository::Package::archive(std::string_view) const { return {}; }
std::optional<std::string> AndroidRepository::Package::packageXML(const std::optional<std::string>&) const {
    return {};
}
std::string AndroidRepository::base() { return {}; }
std::vector<std::string> AndroidRepository::lists() { return {}; }
AndroidRepository AndroidRepository::fetch() { throw TolvaneError("not yet"); }
AndroidRepository AndroidRepository::parse(std::span<const std::uint8_t>, const std::string&) { return {}; }
AndroidRepository AndroidRepository::parse(std::string_view, const std::string&) { return {}; }
std::optional<AndroidRepository::Package> AndroidRepository::newest(std::string_view, std::string_view) const {
    return {};
}
bool AndroidRepository::isOlder(const AndroidRevision&, const AndroidRevision&) { return false; }
std::string AndroidRepository::normalizedLicense(std::string_view text) { return std::string(text); }
std::string AndroidRepository::licenseHash(std::string_view) { return {}; }

}  // namespace tolvane
