// The binary property-list reader ("bplist00"), fed bytes from a device.
#include "fuzz/PlistRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    return fuzz::readAndWriteBack([&] { return PropertyList::readBinary({data, size}); }, false);
}
