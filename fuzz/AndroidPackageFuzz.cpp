// An Android package a client pushes to the virtual phone and installs, or
// names to the stand-in aapt2: its zip, and the binary XML of its manifest.
// Read or refused, never more; a manifest read names its package.
#include "AndroidPackage.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::androidpackage;
    const std::string_view bytes = tolvane::fuzz::text(data, size);
    if (const auto manifest = readBinaryManifest(bytes))
        tolvane::fuzz::check(!manifest->package.empty(), "a manifest read names its package");
    const auto reading = readPackage(bytes);
    if (reading.manifest) tolvane::fuzz::check(!reading.manifest->package.empty(), "a package read is named");
    return 0;
}
