#pragma once
// What the property-list targets check of a list their reader accepted:
// each form it can be written in reads back. The binary form carries every
// value whole; the XML form drops fractions of seconds and writes UIDs as
// {CF$UID = n} dictionaries, so a list read from bytes of another kind may
// come back changed once, but never again.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::fuzz {

template <class Write>
auto writtenOrNothing(Write write) -> std::optional<decltype(write())> {
    try {
        return write();
    } catch (const PropertyListError&) {
        return std::nullopt;  // text that is not UTF-8, or a date out of range
    }
}

template <class Read>
PropertyList readBack(Read read, const char* what) {
    try {
        return read();
    } catch (const PropertyListError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        check(false, what);
    }
    return {};
}

inline PropertyList throughBinary(const std::vector<std::uint8_t>& bytes) {
    return readBack([&] { return PropertyList::readBinary(bytes); }, "a written binary list reads back");
}

inline PropertyList throughXml(const std::string& document) {
    return readBack(
        [&] {
            return PropertyList::readXml(
                {reinterpret_cast<const std::uint8_t*>(document.data()), document.size()});
        },
        "a written XML list reads back");
}

// `xmlKeepsIt`: the list came from XML or text, which the XML form carries whole.
inline void checkRoundTrips(const PropertyList& list, bool xmlKeepsIt) {
    if (const auto binary = writtenOrNothing([&] { return list.binary(); }))
        check(throughBinary(*binary) == list, "the binary form reads back equal");
    if (const auto xml = writtenOrNothing([&] { return list.xml(); })) {
        const auto back = throughXml(*xml);
        if (xmlKeepsIt) {
            check(back == list, "the XML form reads back equal");
        } else if (const auto again = writtenOrNothing([&] { return back.xml(); })) {
            check(throughXml(*again) == back, "the XML form reads back equal once written from XML");
        }
    }
}

// The whole of a property-list target: the list `read` makes of the input,
// if any, checked by `also` and written back in both forms.
template <class Read, class Also = void (*)(const PropertyList&)>
int readAndWriteBack(
    Read read, bool xmlKeepsIt, Also also = [](const PropertyList&) {}) {
    PropertyList list;
    try {
        list = read();
    } catch (const PropertyListError&) {
        return 0;
    }
    also(list);
    checkRoundTrips(list, xmlKeepsIt);
    return 0;
}

}  // namespace tolvane::fuzz
