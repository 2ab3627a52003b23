// What "dumpsys activity activities" prints on an Android device: a package
// read from it is always a valid package name that appears in the text.
#include "engine/AndroidResumedPackage.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto input = fuzz::text(data, size);
    if (auto package = resumedPackage(input)) {
        fuzz::check(isAndroidPackageName(*package), "the package is a package name");
        fuzz::check(input.find(*package) != std::string_view::npos, "the package comes from the text");
    }
    return 0;
}
