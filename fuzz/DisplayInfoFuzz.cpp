// The display service's display information, as the device's reply (a
// property list) passed on as JSON: the shown display, the count, the
// orientation and the summary are read from any reply without failing; the
// shown display has a positive id and is chosen among no more displays than
// are listed.
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "Displays.h"
#include "PlistJson.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/plist/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using namespace tolvane::bridge;
    std::optional<PropertyList> reply;
    try {
        reply = PropertyList::read(std::span<const std::uint8_t>(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const auto info = json::fromPlist(*reply);
    const auto count = displays::listed(info);
    if (const auto shown = displays::shown(info)) {
        fuzz::check(shown->displayId > 0, "the shown display has a positive id");
        fuzz::check(shown->candidates >= 1 && shown->candidates <= count, "chosen among the listed displays");
        (void)shown->describe();
    } else {
        fuzz::check(!displays::orientation(info), "no orientation without a shown display");
    }
    (void)displays::orientation(info);
    (void)displays::summary(info);
    return 0;
}
