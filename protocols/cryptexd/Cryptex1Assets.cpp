#include "Cryptex1Assets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Tss.h"
#include "foundation/StoredFile.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::cryptexd::assets {

namespace {

[[noreturn]] void unusable(std::string reason) {
    throw cryptexdError({CryptexdErrorKind::BadDdiBundle, std::move(reason), {}, 0});
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// A part of the disk image's bundle, to a bound far above any part.
std::vector<std::uint8_t> readWhole(const std::string& path) {
    constexpr std::size_t partLimit = std::size_t(1) << 30;
    auto read = StoredFile::read(path, partLimit, {}, StoredFile::Links::followed);
    if (read.state == StoredFile::State::missing) unusable("cannot read " + path + ": " + std::strerror(ENOENT));
    if (read.state == StoredFile::State::refused)
        unusable(read.error != 0 ? "cannot read " + path + ": " + std::strerror(read.error) : read.sentence(path));
    return std::vector<std::uint8_t>(read.bytes.begin(), read.bytes.end());
}

const PropertyList& identityValue(const PlistDictionary& identity, const std::string& key) {
    const PropertyList* value = identity.find(key);
    if (!value) unusable("build identity has no " + key);
    return *value;
}

std::uint64_t identityUnsigned(const PlistDictionary& identity, const std::string& key) {
    const PropertyList* value = identity.find(key);
    std::optional<std::uint64_t> number = value && value->integer() ? value->integer()->uint64() : std::nullopt;
    if (!number) unusable("build identity has no unsigned " + key);
    return *number;
}

}  // namespace

std::string payloadPath(const PlistDictionary& identity, std::string_view component) {
    const PlistDictionary* step = &identity;
    for (std::string_view key : {std::string_view("Manifest"), component, std::string_view("Info")}) {
        const PropertyList* next = step->find(key);
        step = next ? next->dictionary() : nullptr;
        if (!step) break;
    }
    const PropertyList* path = step ? step->find("Path") : nullptr;
    if (!path || !path->string()) unusable("build manifest has no path for " + std::string(component));
    return *path->string();
}

Cryptex1Assets Cryptex1Assets::load(const std::string& folder) {
    const auto manifestBytes = readWhole(joined(folder, "BuildManifest.plist"));
    PropertyList manifest;
    try {
        manifest = PropertyList::read(manifestBytes);
        if (!manifest.dictionary())
            PropertyListError::readFailure("the build manifest is not a dictionary");
    } catch (const std::exception& e) {
        throw plistError(e);
    }
    Cryptex1Assets assets;
    assets.identity = tss::selectCryptexBuildIdentity(*manifest.dictionary());
    std::vector<std::uint8_t>* targets[] = {&assets.image, &assets.trustcache, &assets.info, &assets.volumehash};
    const std::string_view components[] = {imageComponent, trustCacheComponent, infoComponent, volumeHashComponent};
    for (std::size_t i = 0; i < 4; ++i)
        *targets[i] = readWhole(joined(folder, payloadPath(assets.identity, components[i])));
    return assets;
}

std::uint64_t Cryptex1Assets::nonceDomain() const {
    const PropertyList* value = identity.find("Cryptex1,NonceDomain");
    std::optional<std::uint64_t> number = value && value->integer() ? value->integer()->uint64() : std::nullopt;
    if (!number) unusable("build identity has no Cryptex1,NonceDomain");
    return *number;
}

xpc::XPCDictionary Cryptex1Assets::cryptex1Properties() const {
    xpc::XPCDictionary properties;
    properties.set("Cryptex1,UseProductClass",
                   xpc::XPCObject::fromPlist(identityValue(identity, "Cryptex1,UseProductClass")));
    properties.set("MountedCryptex", xpc::XPCObject(false));
    properties.set("Cryptex1,SubType", xpc::XPCObject(identityUnsigned(identity, "Cryptex1,SubType")));
    properties.set("Cryptex1,NonceDomain", xpc::XPCObject(identityUnsigned(identity, "Cryptex1,NonceDomain")));
    properties.set("Cryptex1,Version", xpc::XPCObject::fromPlist(identityValue(identity, "Cryptex1,Version")));
    properties.set("Cryptex1,PreauthVersion",
                   xpc::XPCObject::fromPlist(identityValue(identity, "Cryptex1,PreauthorizationVersion")));
    return properties;
}

}  // namespace tolvane::quellink::cryptexd::assets
