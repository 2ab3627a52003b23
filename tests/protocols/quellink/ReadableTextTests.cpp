// The readable forms of property lists in debug lines and device errors:
// nesting, escaping, and data shown by its size only (it may be a key).
#include <gtest/gtest.h>

#include "protocols/quellink/Quellink.h"

namespace tolvane::quellink {
namespace {

TEST(ReadableText, ShowsEveryKeyAndValueOnManyLinesOrOnOne) {
    const PropertyList value(PlistDictionary{
        {"Name", "say \"hi\"\n"},
        {"Numbers", PropertyList::Array{1, -2, 2.5, true}},
        {"Key", PropertyList::Data{1, 2, 3}},
        {"Empty", PlistDictionary{}},
        {"None", PropertyList::Array{}},
        {"Inner", PlistDictionary{{"Deep", PlistDictionary{{"x", false}}}}},
    });
    EXPECT_EQ(readableText(value),
              "Dictionary({\n"
              "    \"Name\": String(\"say \\\"hi\\\"\\n\"),\n"
              "    \"Numbers\": Array([\n"
              "        Integer(1),\n"
              "        Integer(-2),\n"
              "        Real(2.5),\n"
              "        Boolean(true),\n"
              "    ]),\n"
              "    \"Key\": Data(<3 bytes>),\n"
              "    \"Empty\": Dictionary({}),\n"
              "    \"None\": Array([]),\n"
              "    \"Inner\": Dictionary({\n"
              "        \"Deep\": Dictionary({\n"
              "            \"x\": Boolean(false),\n"
              "        }),\n"
              "    }),\n"
              "})");
    EXPECT_EQ(compactText(value),
              "Dictionary({\"Name\": String(\"say \\\"hi\\\"\\n\"), "
              "\"Numbers\": Array([Integer(1), Integer(-2), Real(2.5), Boolean(true)]), "
              "\"Key\": Data(<3 bytes>), \"Empty\": Dictionary({}), \"None\": Array([]), "
              "\"Inner\": Dictionary({\"Deep\": Dictionary({\"x\": Boolean(false)})})})");
    EXPECT_EQ(compactText(PropertyList("plain")), "String(\"plain\")");
}

}  // namespace
}  // namespace tolvane::quellink
