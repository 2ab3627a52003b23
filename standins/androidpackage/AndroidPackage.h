#pragma once
// What an Android package says of itself: the manifest inside the .apk (a
// zip archive), read from its binary XML as the package manager and aapt2
// read it. A file that is no zip, or has no binary manifest naming a
// package, is no package.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::androidpackage {

struct PackageManifest {
    std::string package;      // manifest package="…"
    std::string versionCode;  // android:versionCode as a decimal, empty when the manifest has none
    std::string versionName;
    // android:label of the application when it is a text; empty when it has
    // none or names a resource (which this reader doesn't look up).
    std::string label;
    // The first activity (or alias) whose intent filter has the MAIN action
    // and the LAUNCHER category, as the manifest names it (".MainActivity"
    // or a whole class name); empty when a launcher can't start the app.
    std::string launcherActivity;
    std::string minSdkVersion;
    std::string targetSdkVersion;
    std::vector<std::string> permissions;  // uses-permission names, in order
    // The schemes of the links its activities open: the data schemes of
    // intent filters with the VIEW action, in order, each once.
    std::vector<std::string> linkSchemes;
};

// Why the bytes are not a package, in the words the package manager and
// aapt2 use.
enum class PackageProblem { notZip, noManifest, badManifest };

struct PackageReading {
    std::optional<PackageManifest> manifest;
    PackageProblem problem = PackageProblem::notZip;  // when there is none
};

// The whole .apk's bytes.
PackageReading readPackage(std::string_view apk);
// Just the binary XML of an AndroidManifest.xml.
std::optional<PackageManifest> readBinaryManifest(std::string_view xml);

}  // namespace tolvane::androidpackage
