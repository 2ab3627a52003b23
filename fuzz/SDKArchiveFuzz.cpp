// An SDK package's archive as it comes from outside, read for entries that
// would land outside the folder it is unpacked into before unzip runs: any
// bytes are read without failing (an archive libzip can't read is left to
// unzip). Nothing is unpacked: only the archive's directory and its links'
// targets are read.
#include <string>

#include "android/AndroidSDKInstaller.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto archive = fuzz::scratchFile("archive.zip");
    fuzz::putFile(archive, data, size);
    (void)AndroidSDKInstaller::outwardEntry(archive);
    return 0;
}
