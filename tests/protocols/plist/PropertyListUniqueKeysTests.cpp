#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocols/plist/PropertyList.h"

namespace tolvane {
namespace {

// {"AA": 1, "BB": 2} in both forms, then "BB" turned into a second "AA".
std::vector<std::vector<std::uint8_t>> twiceGivenKeys() {
    PropertyList value(PlistDictionary{{"AA", 1}, {"BB", 2}});
    auto xml = value.xml();
    auto binary = value.binary();
    auto repeat = [](auto& bytes) {
        const std::string from = "BB";
        auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        EXPECT_NE(at, bytes.end());
        std::fill(at, at + 2, 'A');
    };
    repeat(xml);
    repeat(binary);
    return {std::vector<std::uint8_t>(xml.begin(), xml.end()), binary};
}

TEST(PropertyListUniqueKeys, ARepeatedKeyFailsOnlyWhenAsked) {
    for (const auto& bytes : twiceGivenKeys()) {
        SCOPED_TRACE(bytes[0] == 'b' ? "binary" : "XML");
        // The plain readers keep the last value.
        EXPECT_EQ(PropertyList::read(bytes), PropertyList(PlistDictionary{{"AA", 2}}));
        try {
            PropertyList::readUniqueKeys(bytes);
            ADD_FAILURE() << "the repeated key was taken";
        } catch (const PropertyListError& e) {
            EXPECT_NE(std::string(e.what()).find("the key \"AA\" is given twice"), std::string::npos) << e.what();
        }
    }
    PropertyList nested(PlistDictionary{{"Outer", PlistDictionary{{"AA", 1}}}, {"AA", 2}});
    auto xml = nested.xml();
    EXPECT_EQ(PropertyList::readUniqueKeys(std::vector<std::uint8_t>(xml.begin(), xml.end())), nested);
    EXPECT_EQ(PropertyList::readUniqueKeys(nested.binary()), nested);
}

}  // namespace
}  // namespace tolvane
