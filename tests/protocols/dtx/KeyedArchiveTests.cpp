/*
 * Checks keyed archives in both directions: what archive writes is read back as a plain property
 * list or passed through unarchive, and hand-built object tables are given to unarchive alone. uid
 * and classEntry make the pieces of such a table, and archiveOf wraps it in the four top-level
 * keys and returns binary bytes. Objects refer to one another by their index in the table, so the
 * order of the elements passed to archiveOf is part of each case. Tables that cannot be resolved
 * must end in KeyedArchiveError.
 */
#include <gtest/gtest.h>

#include "protocols/dtx/KeyedArchive.h"

namespace tolvane::quellink::dtx {
namespace {

PlistUid uid(std::uint64_t v) {
    return PlistUid{v};
}

// The chain is the given name followed directly by NSObject, so the entry for NSMutableDictionary
// does not list NSDictionary as an ancestor.
PropertyList classEntry(const char* name) {
    return PlistDictionary{{"$classname", name}, {"$classes", PropertyList::Array{PropertyList(name), "NSObject"}}};
}

// The default root is index 1 because the tables here keep "$null" at index 0. A case passes its
// own root to aim elsewhere.
std::vector<std::uint8_t> archiveOf(PropertyList::Array objects, PropertyList root = PropertyList(uid(1))) {
    PlistDictionary whole;
    whole.set("$archiver", "NSKeyedArchiver");
    whole.set("$version", 100000);
    whole.set("$top", PlistDictionary{{"root", std::move(root)}});
    whole.set("$objects", std::move(objects));
    return PropertyList(std::move(whole)).binary();
}

TEST(KeyedArchive, WritesTheArchiverLayout) {
    auto whole = PropertyList::read(archive(PropertyList("runningProcesses")));
    const auto& top = *whole.dictionary();
    ASSERT_EQ(top.size(), 4u);
    // Only the place of "$archiver" is pinned. The other keys are looked up by name, so their
    // order may change without failing the test.
    EXPECT_EQ(top.entries()[0].first, "$archiver");
    EXPECT_EQ(*top.find("$archiver"), PropertyList("NSKeyedArchiver"));
    EXPECT_EQ(top.find("$version")->int64(), 100000);
    EXPECT_EQ(*top.find("$top"), PropertyList(PlistDictionary{{"root", uid(1)}}));
    EXPECT_EQ(*top.find("$objects"), PropertyList(PropertyList::Array{"$null", "runningProcesses"}));
}

TEST(KeyedArchive, ValuesSurviveTheRoundTrip) {
    // The empty array under "list" has to come back as an entry, unlike a reference to $null,
    // which is left out of the dictionary.
    std::vector<PropertyList> values = {
        PropertyList("text"),
        PropertyList(42),
        PropertyList(-7),
        PropertyList(2.5),
        PropertyList(true),
        PropertyList(PropertyList::Data{1, 2, 3}),
        PropertyList(PropertyList::Array{"a", 1, PropertyList::Array{"b"}}),
        PropertyList(PlistDictionary{{"z", 1}, {"a", PlistDictionary{{"inner", "x"}}}, {"list", PropertyList::Array{}}}),
    };
    for (const auto& value : values) EXPECT_EQ(unarchive(archive(value)), value) << value.xml();
}

TEST(KeyedArchive, ReadsTheDevicesObjectForms) {
    // A mutable dictionary whose values are an NSString object, a $null
    // (left out) and an object of a class of its own.
    auto bytes = archiveOf({"$null",
                            PlistDictionary{{"NS.keys", PropertyList::Array{uid(2), uid(3), uid(4)}},
                                            {"NS.objects", PropertyList::Array{uid(5), uid(0), uid(7)}},
                                            {"$class", uid(9)}},
                            "name", "gone", "process",
                            PlistDictionary{{"NS.string", "Springboard"}, {"$class", uid(6)}}, classEntry("NSMutableString"),
                            PlistDictionary{{"pid", 52}, {"title", uid(2)}, {"$class", uid(8)}},
                            classEntry("DTProcessInfo"), classEntry("NSMutableDictionary")});
    // Keys 2, 3 and 4 pair with objects 5, 0 and 7. Index 5 is the string object, 0 drops "gone",
    // and 7 becomes a dictionary whose title, uid(2), resolves to the same "name" string that
    // serves as a key. Its class at index 8 turns into the "$classname" entry.
    auto expected = PlistDictionary{
        {"name", "Springboard"},
        {"process", PlistDictionary{{"pid", 52}, {"title", "name"}, {"$classname", "DTProcessInfo"}}}};
    EXPECT_EQ(unarchive(bytes), PropertyList(expected));
}

TEST(KeyedArchive, RefusesWhatIsNoSoundArchive) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // In the case of the key that is no text, uid(2) resolves to the integer 7 as both key and
    // value, so the lengths agree and the key alone is at fault.
    std::vector<Case> cases = {
        {"not a property list", {1, 2, 3, 4}},
        {"a plain property list", PropertyList(PlistDictionary{{"a", 1}}).binary()},
        {"root out of range", archiveOf({"$null"}, PropertyList(uid(5)))},
        {"root is $null", archiveOf({"$null"}, PropertyList(uid(0)))},
        {"class without a name", archiveOf({"$null", PlistDictionary{{"$class", uid(2)}}, PlistDictionary{}})},
        {"keys and objects differ",
         archiveOf({"$null",
                    PlistDictionary{{"NS.keys", PropertyList::Array{uid(2)}}, {"NS.objects", PropertyList::Array{}},
                                    {"$class", uid(3)}},
                    "k", classEntry("NSDictionary")})},
        {"a key that is no text",
         archiveOf({"$null",
                    PlistDictionary{{"NS.keys", PropertyList::Array{uid(2)}},
                                    {"NS.objects", PropertyList::Array{uid(2)}}, {"$class", uid(3)}},
                    7, classEntry("NSDictionary")})},
        // An array that holds itself would expand for ever.
        {"a cycle",
         archiveOf({"$null", PlistDictionary{{"NS.objects", PropertyList::Array{uid(1)}}, {"$class", uid(2)}},
                    classEntry("NSArray")})},
    };
    for (const auto& c : cases) EXPECT_THROW(unarchive(c.bytes), KeyedArchiveError) << c.name;
}

TEST(KeyedArchive, ASmallArchiveCannotExpandIntoAHugeValue) {
    // Each level refers to the one below it eight times: 8^12 leaves from a
    // few hundred bytes.
    PropertyList::Array objects{"$null"};
    const int levels = 12;
    // Level n sits at index n + 1 and points to n + 2. The last level, 11, is at index 12 and
    // points to the leaf at 13, with the shared class at 14. No object contains itself, so
    // detecting cycles is not enough to refuse this table.
    for (int level = 0; level < levels; ++level) {
        PropertyList::Array members(8, PropertyList(uid(level + 2)));
        objects.push_back(PlistDictionary{{"NS.objects", members}, {"$class", uid(levels + 2)}});
    }
    objects.push_back("leaf");
    objects.push_back(classEntry("NSArray"));
    EXPECT_THROW(unarchive(archiveOf(objects)), KeyedArchiveError);
}

}  // namespace
}  // namespace tolvane::quellink::dtx
