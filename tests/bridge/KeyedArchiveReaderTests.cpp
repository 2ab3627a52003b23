#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KeyedArchiveReader.h"
#include "protocols/dtx/KeyedArchive.h"

namespace tolvane::bridge::keyed {
namespace {

// A keyed archive's top dictionary around these objects and this root.
std::vector<std::uint8_t> archiveOf(PropertyList::Array objects, PropertyList root) {
    PlistDictionary whole{{"$archiver", "NSKeyedArchiver"},
                          {"$objects", std::move(objects)},
                          {"$top", PlistDictionary{{"root", std::move(root)}}},
                          {"$version", 100000}};
    return PropertyList(std::move(whole)).binary();
}

std::string refusal(const std::vector<std::uint8_t>& bytes) {
    try {
        Archive::parse(bytes);
    } catch (const ArchiveError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(KeyedArchiveReader, RefusesWhatIsNoArchiveWithTheFirstReasonThatApplies) {
    const PropertyList::Array two{PropertyList("$null"), PropertyList("root")};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;  // nullptr: accepted
    };
    const Case cases[] = {
        {"root one less than the count", archiveOf(two, PlistUid{1}), nullptr},
        {"root equal to the count", archiveOf(two, PlistUid{2}), "archive: root out of range"},
        {"root an integer", archiveOf(two, PropertyList(1)), "archive: no root object"},
        {"not a dictionary", PropertyList(PropertyList::Array{}).binary(), "archive: not a dictionary"},
        {"no objects", PropertyList(PlistDictionary{{"$top", PlistDictionary{{"root", PlistUid{0}}}}}).binary(),
         "archive: no objects"},
        {"objects not an array",
         PropertyList(PlistDictionary{{"$top", PlistDictionary{{"root", PlistUid{0}}}}, {"$objects", "x"}}).binary(),
         "archive: no objects"},
        {"neither root nor objects: the root first", PropertyList(PlistDictionary{}).binary(),
         "archive: no root object"},
        {"$top not a dictionary", PropertyList(PlistDictionary{{"$top", 1}, {"$objects", two}}).binary(),
         "archive: no root object"},
        {"the XML form is read too", [] {
             auto xml = PropertyList(PlistDictionary{{"$top", PlistDictionary{{"root", PlistUid{0}}}},
                                                     {"$objects", PropertyList::Array{PropertyList("x")}}})
                            .xml();
             return std::vector<std::uint8_t>(xml.begin(), xml.end());
         }(),
         nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.bytes), c.text ? c.text : "accepted") << c.name;
    }
    const std::vector<std::uint8_t> junk{'n', 'o', 'p', 'e'};
    EXPECT_EQ(refusal(junk).rfind("archive: ", 0), 0u) << refusal(junk);
    EXPECT_NE(refusal(junk), "archive: ");
}

TEST(KeyedArchiveReader, NestingBeyondThePropertyListLimitIsRefusedAsUnreadable) {
    auto archiveNested = [](int depth) {
        std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>$top</key><dict><key>root</key>"
                          "<dict><key>CF$UID</key><integer>0</integer></dict></dict><key>$objects</key><array>";
        for (int i = 0; i < depth; ++i) xml += "<array>";
        for (int i = 0; i < depth; ++i) xml += "</array>";
        xml += "</array></dict></plist>";
        return std::vector<std::uint8_t>(xml.begin(), xml.end());
    };
    EXPECT_EQ(refusal(archiveNested(8)), "accepted");
    const std::string deep = refusal(archiveNested(PropertyList::maxDepth + 8));
    EXPECT_EQ(deep.rfind("archive: ", 0), 0u) << deep;
    EXPECT_NE(deep, "accepted");
}

// One archive with every shape the lookups meet.
struct Sample {
    Archive archive;
    const PropertyList* object(std::size_t index) const { return &archive.objects[index]; }
};

Sample sample() {
    PropertyList::Array objects{
        PropertyList("$null"),                                          // 0
        PropertyList("hello"),                                          // 1
        PropertyList(PlistDictionary{{"NS.string", PlistUid{1}}}),      // 2: wrapper by UID
        PropertyList(PlistDictionary{{"NSString", "plain"}}),           // 3: only NSString
        PropertyList(PlistDictionary{{"NS.string", 5}, {"NSString", "not tried"}}),  // 4
        PropertyList(PlistDictionary{{"NS.string", PlistUid{2}}}),      // 5: two wrappers
        PropertyList(PlistDictionary{{"NS.string", PlistUid{5}}}),      // 6: three wrappers
        PropertyList(PlistDictionary{{"NS.string", PlistUid{6}}}),      // 7: four wrappers
        PropertyList(PlistDictionary{{"NS.string", PlistUid{8}}}),      // 8: names itself
        PropertyList(PlistDictionary{{"far", PlistUid{99}}, {"near", PlistUid{1}}, {"direct", 7}}),  // 9
        PropertyList("$nulls"),                                         // 10
        PropertyList(PropertyList::Array{PropertyList(1)}),             // 11
    };
    return Sample{Archive::parse(archiveOf(std::move(objects), PlistUid{9}))};
}

TEST(KeyedArchiveReader, GetFollowsOneReferenceAndFindsNothingOutOfRange) {
    Sample s = sample();
    const PropertyList* root = &s.archive.rootObject();
    ASSERT_NE(Obj::get(s.archive, root, "near"), nullptr);
    EXPECT_EQ(*Obj::get(s.archive, root, "near"), PropertyList("hello"));
    EXPECT_EQ(*Obj::get(s.archive, root, "direct"), PropertyList(7));
    EXPECT_EQ(Obj::get(s.archive, root, "far"), nullptr);
    EXPECT_EQ(Obj::get(s.archive, root, "missing"), nullptr);
    EXPECT_EQ(Obj::get(s.archive, s.object(11), "NS.objects"), nullptr) << "an array has no keys";
    EXPECT_EQ(Obj::get(s.archive, nullptr, "near"), nullptr);
    // A wrapper that names itself is followed once, never round and round.
    EXPECT_EQ(Obj::get(s.archive, s.object(8), "NS.string"), s.object(8));
}

TEST(KeyedArchiveReader, StringLooksThroughAtMostThreeWrappers) {
    Sample s = sample();
    struct Case {
        std::size_t index;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {0, std::nullopt},     // the null marker
        {10, "$nulls"},
        {1, "hello"},
        {2, "hello"},          // NS.string by UID
        {3, "plain"},          // NSString alone
        {4, std::nullopt},     // NS.string an integer: NSString is not tried
        {5, "hello"},
        {6, "hello"},          // three wrappers
        {7, std::nullopt},     // four
        {8, std::nullopt},     // a cycle ends at the limit
        {11, std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = Obj::string(s.archive, s.object(c.index));
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.text) << c.index;
    }
    const PropertyList null("null");
    EXPECT_EQ(Obj::string(s.archive, &null), "null");
    EXPECT_EQ(Obj::string(s.archive, nullptr), std::nullopt);
}

TEST(KeyedArchiveReader, IntegersAndBooleansReadTheirOwnKindsOnly) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        PropertyList value;
        std::optional<std::int64_t> integer;
        std::optional<bool> boolean;
    };
    const Case cases[] = {
        {"3.9", PropertyList(3.9), 3, std::nullopt},
        {"-3.9", PropertyList(-3.9), -3, std::nullopt},
        {"1.0 is no boolean", PropertyList(1.0), 1, std::nullopt},
        {"infinity", PropertyList(infinity), std::nullopt, std::nullopt},
        {"NaN", PropertyList(std::nan("")), std::nullopt, std::nullopt},
        {"1e300 saturates", PropertyList(1e300), std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {"-1e300 saturates", PropertyList(-1e300), std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {"true", PropertyList(true), 1, true},
        {"false", PropertyList(false), 0, false},
        {"2", PropertyList(2), 2, true},
        {"0", PropertyList(0), 0, false},
        {"-7", PropertyList(-7), -7, true},
        {"2^64-1 reads negative, no boolean", PropertyList(std::numeric_limits<std::uint64_t>::max()), -1,
         std::nullopt},
        {"text", PropertyList("5"), std::nullopt, std::nullopt},
        {"data", PropertyList(PropertyList::Data{1}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Obj::integer(&c.value), c.integer) << c.name;
        EXPECT_EQ(Obj::boolean(&c.value), c.boolean) << c.name;
    }
    EXPECT_EQ(Obj::integer(nullptr), std::nullopt);
    EXPECT_EQ(Obj::boolean(nullptr), std::nullopt);
}

TEST(KeyedArchiveReader, GeometryValuesGiveTheirNumbersInTextOrder) {
    struct Case {
        const char* name;
        PlistDictionary value;
        std::optional<std::vector<double>> numbers;
    };
    const Case cases[] = {
        {"rectangle", {{"NS.rectval", "{{0, 20}, {390, 844}}"}}, std::vector<double>{0, 20, 390, 844}},
        {"point", {{"NS.pointval", "{195, 422}"}}, std::vector<double>{195, 422}},
        {"exponents", {{"NS.rectval", "{{-1.5e2, 0}, {3, 4}}"}}, std::vector<double>{-150, 0, 3, 4}},
        {"no numbers is an empty list", {{"NS.rectval", "{a, b}"}}, std::vector<double>{}},
        {"a piece that doesn't read is skipped", {{"NS.rectval", "{1-2, 3}"}}, std::vector<double>{3}},
        {"point before size", {{"NS.sizeval", "{9, 9}"}, {"NS.pointval", "{1, 2}"}}, std::vector<double>{1, 2}},
        {"rectval not text falls through", {{"NS.rectval", 5}, {"NS.pointval", "{1, 2}"}}, std::vector<double>{1, 2}},
        {"out-of-range reference counts as none", {{"NS.rectval", PlistUid{99}}, {"NS.sizeval", "{3,4}"}},
         std::vector<double>{3, 4}},
        {"non-ASCII splits", {{"NS.pointval", "1\xC2\xA0" "2"}}, std::vector<double>{1, 2}},
        {"nothing usable", {{"NS.other", "{1, 2}"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto bytes = archiveOf({PropertyList("$null"), PropertyList(c.value)}, PlistUid{1});
        Archive archive = Archive::parse(bytes);
        EXPECT_EQ(Obj::nsValueNumbers(archive, &archive.rootObject()), c.numbers) << c.name;
    }
    Archive archive = Archive::parse(archiveOf({PropertyList("{1, 2}")}, PlistUid{0}));
    EXPECT_EQ(Obj::nsValueNumbers(archive, &archive.rootObject()), std::nullopt) << "plain text is no value";
}

TEST(KeyedArchiveReader, ReadsWhatTheArchiveWriterWrites) {
    quellink::dtx::ArchiveWriter writer;
    auto text = writer.value(PropertyList("Continue"));
    auto wrapper = writer.object("NSMutableString", {{"NS.string", text}});
    auto root = writer.object("AXPTranslationObject", {{"objectID", writer.value(PropertyList(4711))}, {"label", wrapper}});
    Archive archive = Archive::parse(writer.finish(root));
    EXPECT_EQ(Obj::integer(Obj::get(archive, &archive.rootObject(), "objectID")), 4711);
    EXPECT_EQ(Obj::string(archive, Obj::get(archive, &archive.rootObject(), "label")), "Continue");
}

}  // namespace
}  // namespace tolvane::bridge::keyed
