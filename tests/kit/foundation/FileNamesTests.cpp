// Names from outside as file names: a plain name stays as it is, any other
// is encoded into one name that can't leave its folder, hide, be cut short
// or meet another name's encoding.
#include "foundation/FileNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(FileNames, PlainNamesStayAndOthersAreEncodedIntoOneNameOfTheirOwn) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"00008110-001A2B3C4D5E601E", "00008110-001A2B3C4D5E601E"},
        {"emulator-5554", "emulator-5554"},
        {"R5CT1_x", "R5CT1_x"},
        {"", "%"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"../../x", "%2E%2E%2F%2E%2E%2Fx"},
        {"/etc", "%2Fetc"},
        {"10.0.0.7:5555", "10%2E0%2E0%2E7%3A5555"},
        {"%2E", "%252E"},
        {std::string("a\0b", 3), "a%00b"},
        {"\xff", "%FF"},
    };
    std::set<std::string> seen;
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(fileNames::encoded(name), file) << name;
        EXPECT_EQ(fileNames::isSafe(name), name == file) << name;
        EXPECT_TRUE(seen.insert(file).second) << file;
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_NE(file.front(), '.');
    }

    // Beyond 128 a name isn't plain; a long encoding is cut and ends in the
    // whole name's digest, so two long names that start alike stay apart.
    EXPECT_TRUE(fileNames::isSafe(std::string(128, 'a')));
    EXPECT_FALSE(fileNames::isSafe(std::string(129, 'a')));
    EXPECT_EQ(fileNames::encoded(std::string(150, 'a')), std::string(150, 'a'));
    const auto longA = fileNames::encoded(std::string(300, '.') + "a");
    const auto longB = fileNames::encoded(std::string(300, '.') + "b");
    EXPECT_NE(longA, longB);
    EXPECT_EQ(longA.size(), 160u + 1 + 40);
    EXPECT_EQ(fileNames::encoded(std::string(300, 'a')).size(), 160u + 1 + 40);
}

}  // namespace
}  // namespace tolvane
