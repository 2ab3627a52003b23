#pragma once
// Where the tests find the device clients written by others that they run
// against the virtual iPhone: go-ios, from the tests' Node packages
// (scripts/setup installs it; a test fails, not skips, without it).
#include <filesystem>

#include "TestSupport.h"

namespace tolvane::testing {

inline std::filesystem::path goIosProgram() {
#if defined(__aarch64__)
    constexpr const char* build = "go-ios-linux-arm64_linux_arm64";
#else
    constexpr const char* build = "go-ios-linux-amd64_linux_amd64";
#endif
    return sourcePath(std::string("tests/support/node/node_modules/go-ios/dist/") + build + "/ios");
}

}  // namespace tolvane::testing
