#pragma once
// A small developer disk image bundle as Xcode keeps one: a
// "BuildManifest.plist" whose Cryptex1 build identity names four payload
// files, and those files, written into a folder of the test's.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane::testing::diskimage {

inline PropertyList bytesOf(const std::string& text) { return PropertyList(PropertyList::Data(text.begin(), text.end())); }

inline PlistDictionary component(const std::string& path, const std::string& digest, bool personalize = true) {
    return PlistDictionary{
        {"Digest", bytesOf(digest)},
        {"Info", PropertyList(PlistDictionary{{"Path", PropertyList(path)}, {"PersonalizeDigest", PropertyList(personalize)}})},
        {"Trusted", PropertyList(true)},
    };
}

// The build identity of the developer disk image.
inline PlistDictionary cryptexIdentity() {
    return PlistDictionary{
        {"Info", PropertyList(PlistDictionary{{"Variant", PropertyList("iOS Developer Disk Image Cryptex")}})},
        {"Cryptex1,ChipID", PropertyList("0x8140")},
        {"Cryptex1,ProductClass", PropertyList(std::uint64_t{0xF0})},
        {"Cryptex1,Type", PropertyList(std::uint64_t{0x3EC})},
        {"Cryptex1,SubType", PropertyList(std::uint64_t{1})},
        {"Cryptex1,UseProductClass", PropertyList(true)},
        {"Cryptex1,NonceDomain", PropertyList(std::uint64_t{3})},
        {"Cryptex1,Version", PropertyList("27.0.1")},
        {"Cryptex1,PreauthorizationVersion", PropertyList("1")},
        {"Manifest", PropertyList(PlistDictionary{
                         {"Cryptex1,GenericDmg", PropertyList(component("payloads/image.dmg", "dmg digest"))},
                         {"Cryptex1,GenericTrustCache", PropertyList(component("payloads/image.trustcache", "tc digest"))},
                         {"Cryptex1,CryptexInfoPlist", PropertyList(component("payloads/Info.plist", "info digest"))},
                         {"Cryptex1,GenericVolume", PropertyList(component("payloads/image.root_hash", "volume digest"))},
                         {"Cryptex1,MetaData", PropertyList(component("payloads/meta", "meta digest", false))},
                     })},
    };
}

// A manifest with a restore identity before the disk image's.
inline PlistDictionary buildManifest(const PlistDictionary& identity = cryptexIdentity()) {
    PlistDictionary restore{{"Info", PropertyList(PlistDictionary{{"Variant", PropertyList("Customer Erase Install (IPSW)")}})}};
    return PlistDictionary{{"BuildIdentities", PropertyList(PropertyList::Array{PropertyList(restore), PropertyList(identity)})}};
}

// The payload bytes a bundle written here holds.
inline const std::string imageBytes = "a disk image";
inline const std::string trustCacheBytes = "a trust cache";
inline const std::string volumeHashBytes = "a volume hash";

inline std::string infoPlist(const std::optional<std::string>& version) {
    PlistDictionary info{{"CFBundleIdentifier", PropertyList("com.apple.MobileAsset.DDI")}};
    if (version) info.set("CFBundleVersion", PropertyList(*version));
    return PropertyList(info).xml();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The manifest and the payloads; the information property list has no
// "CFBundleVersion" when `version` is nothing.
inline void writeBundle(const std::filesystem::path& folder, const std::optional<std::string>& version = "27.0.1",
                        const PlistDictionary& manifest = buildManifest()) {
    writeFile(folder / "BuildManifest.plist", PropertyList(manifest).xml());
    writeFile(folder / "payloads/image.dmg", imageBytes);
    writeFile(folder / "payloads/image.trustcache", trustCacheBytes);
    writeFile(folder / "payloads/Info.plist", infoPlist(version));
    writeFile(folder / "payloads/image.root_hash", volumeHashBytes);
}

}  // namespace tolvane::testing::diskimage
