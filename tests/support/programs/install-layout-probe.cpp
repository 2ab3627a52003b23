// Prints what this program finds of our installed files, as each of their
// users looks for them, so that a test can copy it into a prefix of its
// own and see which of the places there it takes.
//
//   install-layout-probe
//
// One line each, "<what> <path>" or "<what> none": "program" and "library"
// (the running program's file and the framework's), "ocr" (the text
// recognition helper), "xcrun" (the stand-in tool's path), "hierarchy" (the
// view hierarchy helper's jar), "scrcpy" (the screen mirror's server file,
// among its other places) and "scrcpy-place", the first place the server's
// missing file is said to belong.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "android/ScrcpyConnection.h"
#include "android/UIAutomatorTree.h"
#include "ocr/OCRHelper.h"
#include "platform/InstallLayout.h"
#include "platform/ToolPaths.h"

namespace {

void print(const char* what, const std::optional<std::filesystem::path>& path) {
    std::printf("%s %s\n", what, path ? path->c_str() : "none");
}

}  // namespace

int main() {
    using namespace tolvane;
    print("program", InstallLayout::programPath());
    print("library", InstallLayout::libraryPath());
    const auto& ocr = OCRHelper::defaultExecutable();
    print("ocr", ocr ? std::optional<std::filesystem::path>(*ocr) : std::nullopt);
    print("xcrun", ToolPaths::xcrun());
    print("hierarchy", UIAutomatorTree::helperJarURL());
    print("scrcpy", ScrcpyConnection::serverJarURL());
    const auto missing = ScrcpyConnection::missingServerText("");
    const auto at = missing.find(", at ");
    const auto end = missing.find(" (or at", at);
    std::optional<std::filesystem::path> place;
    if (at != std::string::npos) place = missing.substr(at + 5, end - at - 5);
    print("scrcpy-place", place);
    return 0;
}
