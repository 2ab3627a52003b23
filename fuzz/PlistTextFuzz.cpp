// The reader of the old text form of property lists, as tools print them.
#include "foundation/Text.h"
#include "fuzz/PlistRoundTrip.h"
#include "protocols/plist/PropertyListText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto input = fuzz::text(data, size);
    return fuzz::readAndWriteBack(
        [&] { return readPropertyListText(input); }, true,
        [&](const PropertyList& list) {
            // The form has only texts, data and containers, so a list read from
            // UTF-8 can always be written: its escapes must make UTF-8 too.
            if (text::isValidUTF8(input))
                fuzz::check(fuzz::writtenOrNothing([&] { return list.binary(); }).has_value(),
                            "a list read from UTF-8 text holds UTF-8 text");
        });
}
