// aapt2 of the stand-in SDK's build tools: reads a real .apk's manifest for
// the commands that only read a package, in the real tool's output shapes.
//
//   aapt2 dump packagename FILE.apk   the package's name
//   aapt2 dump badging FILE.apk       package, SDK versions, permissions,
//                                     label and launchable activity
//   aapt2 version
//
// It builds nothing: compile, link and the rest are refused.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "AndroidPackage.h"

using namespace tolvane::androidpackage;

namespace {

int usage() {
    std::fprintf(stderr, "Usage: aapt2 dump [badging|packagename] FILE.apk\n");
    return 1;
}

// A launcher activity given relative to the package is named in full.
std::string className(const PackageManifest& m, const std::string& name) {
    if (name.empty() || name.front() != '.') return name.find('.') == std::string::npos ? m.package + "." + name : name;
    return m.package + name;
}

void badging(const PackageManifest& m) {
    std::printf("package: name='%s' versionCode='%s' versionName='%s'\n", m.package.c_str(), m.versionCode.c_str(),
                m.versionName.c_str());
    if (!m.minSdkVersion.empty()) std::printf("sdkVersion:'%s'\n", m.minSdkVersion.c_str());
    if (!m.targetSdkVersion.empty()) std::printf("targetSdkVersion:'%s'\n", m.targetSdkVersion.c_str());
    for (const auto& p : m.permissions) std::printf("uses-permission: name='%s'\n", p.c_str());
    if (!m.label.empty()) std::printf("application-label:'%s'\n", m.label.c_str());
    std::printf("application: label='%s' icon=''\n", m.label.c_str());
    if (!m.launcherActivity.empty())
        std::printf("launchable-activity: name='%s'  label='%s' icon=''\n", className(m, m.launcherActivity).c_str(),
                    m.label.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "version") {
        std::printf("Android Asset Packaging Tool (aapt) 2.19-tolvane\n");
        return 0;
    }
    if (argc != 4 || std::string(argv[1]) != "dump") return usage();
    const std::string what = argv[2], path = argv[3];
    if (what != "packagename" && what != "badging") return usage();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: error: No such file or directory.\n", path.c_str());
        return 1;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto reading = readPackage(bytes.str());
    if (!reading.manifest) {
        if (reading.problem == PackageProblem::notZip)
            std::fprintf(stderr, "%s: error: failed opening zip: Invalid file.\n", path.c_str());
        else if (reading.problem == PackageProblem::noManifest)
            std::fprintf(stderr, "%s: error: failed to find AndroidManifest.xml.\n", path.c_str());
        else
            std::fprintf(stderr, "%s: error: failed to parse AndroidManifest.xml.\n", path.c_str());
        return 1;
    }
    if (what == "packagename") std::printf("%s\n", reading.manifest->package.c_str());
    else badging(*reading.manifest);
    return 0;
}
