// A device's property list (either form) on its way to the engine as JSON:
// the conversion never fails, and the JSON it gives is written and read
// back unchanged.
#include <nlohmann/json.hpp>

#include "PlistJson.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/plist/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    PropertyList plist;
    try {
        plist = PropertyList::read(std::span<const std::uint8_t>(data, size));
    } catch (const PropertyListError&) {
        return 0;
    }
    const PropertyList before = plist;
    auto json = bridge::json::fromPlist(plist);
    fuzz::check(plist == before, "the property list is left alone");
    auto text = json.dump();
    fuzz::check(nlohmann::json::parse(text) == json, "the JSON reads back as written");
    return 0;
}
