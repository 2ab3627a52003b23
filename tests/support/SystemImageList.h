#pragma once
// A system-image list in the SDK repository's format (sys-img2-3.xml)
// offering one x86_64 image of API level 35, revision 9, whose archive
// ("x86_64-35_r09.zip" beside the list) the test serves.
//
//   server.serve(".../google_apis/sys-img2-3.xml",
//                systemImageList({"google_apis", "Google APIs", ...}, archive.size(), sha1Hex(archive)));
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace tolvane::testing {

struct OfferedSystemImage {
    std::string tag;          // "google_apis"; the package path is system-images;android-35;<tag>;x86_64
    std::string tagDisplay;   // "Google APIs"
    std::string displayName;  // the package's display name
    // The vendor's id and name; no vendor without an id.
    std::string vendorID;
    std::string vendorDisplay;
    // The emulator revision (major, minor) the image depends on; none without.
    std::optional<std::pair<int, int>> emulatorAtLeast;
};

inline std::string systemImageList(const OfferedSystemImage& image, std::size_t size,
                                   const std::string& sha1) {
    std::string vendor;
    if (!image.vendorID.empty())
        vendor = "            <vendor><id>" + image.vendorID + "</id><display>" + image.vendorDisplay +
                 "</display></vendor>\n";
    std::string dependencies;
    if (image.emulatorAtLeast)
        dependencies =
            "        <dependencies>\n"
            "            <dependency path=\"emulator\"><min-revision><major>" +
            std::to_string(image.emulatorAtLeast->first) + "</major><minor>" +
            std::to_string(image.emulatorAtLeast->second) +
            "</minor></min-revision></dependency>\n"
            "        </dependencies>\n";
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sys-img:sdk-sys-img xmlns:common="http://schemas.android.com/repository/android/common/02" xmlns:sys-img="http://schemas.android.com/sdk/android/repo/sys-img2/03" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
    <channel id="channel-0">stable</channel>
    <remotePackage path="system-images;android-35;)" +
           image.tag + R"(;x86_64">
        <type-details xsi:type="sys-img:sysImgDetailsType">
            <api-level>35</api-level>
            <tag><id>)" +
           image.tag + "</id><display>" + image.tagDisplay + "</display></tag>\n" + vendor +
           R"(            <abi>x86_64</abi>
        </type-details>
        <revision><major>9</major></revision>
        <display-name>)" +
           image.displayName + R"(</display-name>
        <uses-license ref="android-sdk-license"/>
)" + dependencies +
           R"(        <channelRef ref="channel-0"/>
        <archives>
            <archive>
                <complete>
                    <size>)" +
           std::to_string(size) + "</size>\n                    <checksum>" + sha1 +
           R"(</checksum>
                    <url>x86_64-35_r09.zip</url>
                </complete>
            </archive>
        </archives>
    </remotePackage>
</sys-img:sdk-sys-img>
)";
}

}  // namespace tolvane::testing
