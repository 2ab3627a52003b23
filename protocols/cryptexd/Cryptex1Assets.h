#pragma once
// A developer disk image bundle as Xcode keeps it in a folder on the Mac:
// its "BuildManifest.plist", the build identity of its Cryptex1 variant, and
// the four payload files that identity names, read whole.
//
//   auto assets = Cryptex1Assets::load(folder);      // throws QuellinkError
//   std::uint64_t domain = assets.nonceDomain();
//
// A bundle that lacks a file or a key fails with Cryptexd BadDdiBundle
// ("developer disk image bundle is unusable: ..."); a manifest that doesn't
// parse with the library's Plist error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::cryptexd::assets {

// The manifest components the bundle's payloads are, in the order read.
inline constexpr std::string_view imageComponent = "Cryptex1,GenericDmg";
inline constexpr std::string_view trustCacheComponent = "Cryptex1,GenericTrustCache";
inline constexpr std::string_view infoComponent = "Cryptex1,CryptexInfoPlist";
inline constexpr std::string_view volumeHashComponent = "Cryptex1,GenericVolume";

struct Cryptex1Assets {
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> trustcache;
    std::vector<std::uint8_t> info;
    std::vector<std::uint8_t> volumehash;
    // The build identity chosen from the manifest (a copy).
    PlistDictionary identity;

    static Cryptex1Assets load(const std::string& folder);
    // The identity's "Cryptex1,NonceDomain".
    std::uint64_t nonceDomain() const;
    // The "cryptex1-properties" of the install request.
    xpc::XPCDictionary cryptex1Properties() const;
};

// identity["Manifest"][component]["Info"]["Path"].
std::string payloadPath(const PlistDictionary& identity, std::string_view component);

}  // namespace tolvane::quellink::cryptexd::assets
