// The XML property-list reader, fed a document from a device or a tool.
#include "fuzz/PlistRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    return fuzz::readAndWriteBack([&] { return PropertyList::readXml({data, size}); }, true);
}
