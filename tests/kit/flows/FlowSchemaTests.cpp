/*
 * Checks how FlowSchema reads tools' input schemas and uses them to convert, check and place the
 * arguments of a flow's tool steps. The tests work from the whole inwards: check() judges one
 * value against one property, shape() applies that to all arguments of a step, places a bare value
 * and collects problems as sentences, and the helpers supply near names and value texts for those
 * sentences. Most are tables whose rows hold an input and the exact output, so a change in wording
 * or order of a message shows up here.
 */
#include "flows/FlowSchema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;
using Problems = std::vector<std::string>;

// A few tools in the shapes the agent tool table gives them.
FlowSchema sampleSchema() {
    // Several entries are malformed on purpose: rotate has a property that is not a map, wait has
    // a number as its type and a text as its minimum, and nothing has neither a map of properties
    // nor a list of required names. Building the schema must not throw on them.
    return FlowSchema({
        {"tap", json{{"type", "object"},
                     {"properties",
                      {{"x", {{"type", "number"}, {"minimum", 0}}},
                       {"y", {{"type", "number"}, {"maximum", 10.5}}},
                       {"text", {{"type", "string"}}},
                       {"device", {{"type", "string"}}},
                       {"target", {{"type", "string"}}}}}}},
        {"tap_text", json{{"properties", {{"text", {{"type", "string"}}}}}}},
        {"launch_app", json{{"properties",
                             {{"name", {{"type", "string"}}},
                              {"bundle_id", {{"type", "string"}}},
                              {"device", {{"type", "string"}}},
                              {"arguments", {{"type", "array"}}}}},
                            {"required", {"device", "bundle_id"}}}},
        {"press_key", json{{"properties",
                            {{"key", {{"type", "string"}, {"enum", {"home", "back", 3, json::object()}}}},
                             {"count", {{"type", "integer"}, {"minimum", 1}, {"maximum", 9}}},
                             {"hold", {{"type", "boolean"}}},
                             {"then", {{"type", "object"}}}}},
                           {"required", {"key", "count"}}}},
        {"rotate", json{{"properties", {{"turns", {{"type", {"integer", "null"}}}}, {"odd", "not a map"}}}}},
        {"wait", json{{"properties", {{"seconds", {{"type", 7}, {"minimum", "2"}}}}}}},
        {"nothing", json{{"properties", 5}, {"required", "x"}}},
    });
}

// Parts of a schema with the wrong shape are dropped one by one, and the rest of the tool stays
// usable.
TEST(FlowSchemaTest, ReadsInputSchemasLeniently) {
    const FlowSchema schema = sampleSchema();
    // Decided by whether the properties include one named device; tap_text has only text.
    EXPECT_TRUE(schema.tools.at("tap").acceptsDevice());
    EXPECT_FALSE(schema.tools.at("tap_text").acceptsDevice());
    // Keeps the schema's order, which later decides the order of the "needs" problems and which
    // argument a bare value fills.
    EXPECT_EQ(schema.tools.at("launch_app").required, (std::vector<std::string>{"device", "bundle_id"}));
    EXPECT_EQ(schema.tools.at("rotate").properties.count("odd"), 0u);
    EXPECT_TRUE(schema.tools.at("nothing").properties.empty());
    EXPECT_TRUE(schema.tools.at("nothing").required.empty());
    // Of two tools with the same name the later one wins whole: the property x of the first is not
    // merged in.
    const FlowSchema replaced({{"a", json{{"properties", {{"x", json::object()}}}}}, {"a", json::object()}});
    EXPECT_TRUE(replaced.tools.at("a").properties.empty());
}

// Texts are converted to the type the schema asks for, since a value in a flow may arrive as text,
// and values that already fit are left alone.
TEST(FlowSchemaTest, ChecksOneValue) {
    struct Case {
        json value;
        json schema;
        json converted;           // null with a failure
        // Decides which outcome a row expects. A null in converted cannot, because null is also a
        // valid result where the schema allows it.
        const char* failure;      // empty when the value passes
    };
    const json integer = {{"type", "integer"}};
    const json number = {{"type", "number"}};
    const json boolean = {{"type", "boolean"}};
    const json text = {{"type", "string"}};
    // Whole numbers must lie within 999999999 either way, even when given as text. 3.0 passes as a
    // whole number but stays a floating-point value. Bounds apply without a type too, and when
    // both are broken the minimum is reported. Enum entries that are maps are left out of the
    // message, 3.0 matches an entry 3, and a list is not compared with the enum at all.
    const Case cases[] = {
        {"3", integer, 3, ""},
        {"-12", integer, -12, ""},
        {"3.5", integer, nullptr, "is a whole number, not 3.5"},
        {"3.5", number, 3.5, ""},
        {"1e3", number, 1000.0, ""},
        {" 3", number, nullptr, "is a number, not  3"},
        {"inf", number, nullptr, "is a number, not inf"},
        {"0x10", number, nullptr, "is a number, not 0x10"},
        {"left", number, nullptr, "is a number, not left"},
        {"yes", boolean, nullptr, "is true or false, not yes"},
        {"true", boolean, true, ""},
        {"True", boolean, nullptr, "is true or false, not True"},
        {2000000000, integer, nullptr, "is a whole number, not 2000000000"},
        {"2000000000", integer, nullptr, "is a whole number, not 2000000000"},
        {999999999, integer, 999999999, ""},
        {3.0, integer, 3.0, ""},
        {2.5, integer, nullptr, "is a whole number, not 2.5"},
        {true, integer, nullptr, "is a whole number, not true"},
        {true, number, nullptr, "is a number, not true"},
        {5, text, "5", ""},
        {true, text, "true", ""},
        {2.0, text, "2", ""},
        {json{1, "a/b"}, text, nullptr, R"(is a text, not [1,"a/b"])"},
        {json{{"b", 1}, {"a", 2.0}}, {{"type", "array"}}, nullptr, R"(is a list, not {"a":2,"b":1})"},
        {nullptr, {{"type", {"integer", "null"}}}, nullptr, ""},
        {"x", {{"type", {"integer", "object"}}}, nullptr, "is a whole number or a map, not x"},
        {"x", {{"type", "uuid"}}, "x", ""},  // a type the check does not know fits everything
        {"x", {{"type", 7}}, "x", ""},                         // a malformed type checks nothing
        {5, {{"type", {"string", "integer"}}}, 5, ""},          // fits one type: stays a number
        {"0", {{"type", "number"}, {"minimum", 1}}, nullptr, "is at least 1, not 0"},
        {"0", {{"type", "string"}, {"minimum", 1}}, "0", ""},   // texts are never range-checked
        {12, {{"maximum", 10.5}}, nullptr, "is at most 10.5, not 12"},
        {0, {{"minimum", 1}, {"maximum", -5}}, nullptr, "is at least 1, not 0"},
        {5, {{"minimum", "2"}}, 5, ""},
        {1, {{"minimum", "2"}}, nullptr, "is at least 2, not 1"},  // a bound written as a number in text
        {5, {{"minimum", "two"}}, 5, ""},
        {"back", {{"enum", {"home", "back"}}}, "back", ""},
        {"side", {{"enum", {"home", 3, json::object(), "back"}}}, nullptr, "is one of home, 3, back, not side"},
        {3.0, {{"enum", {3}}}, 3.0, ""},
        {json::array(), {{"enum", {"a"}}}, json::array(), ""},
        {"a", {{"enum", "a"}}, "a", ""},
        {"x", "not a map", "x", ""},
    };
    for (const auto& c : cases) {
        const auto checked = FlowSchema::check(c.value, c.schema);
        const std::string where = c.value.dump() + " against " + c.schema.dump();
        // True when the expected failure is not an empty text.
        if (*c.failure) {
            EXPECT_FALSE(checked.value) << where;
            EXPECT_EQ(checked.failure, c.failure) << where;
        } else {
            // Must stop the test on a missing value, because the next lines dereference it.
            ASSERT_TRUE(checked.value) << where << ": " << checked.failure;
            EXPECT_EQ(*checked.value, c.converted) << where;
            // The JSON library treats 3 and 3.0 as equal, so equality alone would miss a value
            // whose number type changed.
            EXPECT_EQ(checked.value->type(), c.converted.type()) << where;
        }
    }
}

TEST(FlowSchemaTest, ShapesToolSteps) {
    struct Case {
        const char* tool;
        json arguments;
        // Nothing here means that the step gave no bare value, which differs from a bare value
        // that is null.
        std::optional<json> shorthand;
        json shaped;
        Problems problems;
    };
    // Problems about given arguments come in the alphabetical order of their names, since JSON
    // objects keep their keys sorted, and missing ones in the order of required. A missing device
    // is not reported: launch_app requires device and bundle_id but only the second is named. For
    // the same reason the bare value goes to bundle_id, where it replaces "old" and turns 5 into
    // "5". An unknown tool gives one problem, and its arguments are returned unchecked.
    const Case cases[] = {
        {"tap", {{"x", "10"}, {"y", 2}}, std::nullopt, {{"x", 10.0}, {"y", 2}}, {}},
        {"tap", {{"y", "up"}, {"x", "left"}, {"zoom", 2}, {"a", 1}},
         std::nullopt,
         {{"y", "up"}, {"x", "left"}, {"zoom", 2}, {"a", 1}},
         {"tap has no argument a (it takes device, text, x, y).", "tap's x is a number, not left.",
          "tap's y is a number, not up.", "tap has no argument zoom (it takes device, text, x, y)."}},
        // The schema settles nothing here: the tool's short form does.
        {"tap_text", json::object(), json("Sign in"), {{"text", "Sign in"}}, {}},
        {"launch_app", json::object(), json("com.example"), {{"bundle_id", "com.example"}}, {}},  // required beats the table
        {"launch_app", {{"bundle_id", "old"}}, json(5), {{"bundle_id", "5"}}, {}},
        {"launch_app", {{"name", "Maps"}}, std::nullopt, {{"name", "Maps"}}, {"launch_app needs bundle_id."}},
        {"press_key", json::object(), json("home"), {{"key", "home"}}, {"press_key needs count."}},
        {"press_key", {{"key", "side"}, {"count", "0"}, {"hold", "yes"}},
         std::nullopt,
         {{"key", "side"}, {"count", "0"}, {"hold", "yes"}},  // a failed value stays as given
         {"press_key's count is at least 1, not 0.", "press_key's hold is true or false, not yes.",
          "press_key's key is one of home, back, 3, not side."}},
        {"press_key", {{"hold", true}}, std::nullopt, {{"hold", true}},
         {"press_key needs key.", "press_key needs count."}},
        {"nothing", {{"x", 1}}, std::nullopt, {{"x", 1}}, {"nothing has no argument x (it takes none)."}},
        {"nothing", json::object(), json(1), json::object(), {"Give nothing's arguments as a map: nothing: {  }."}},
        {"tapp", {{"x", "nonsense"}}, json(1), {{"x", "nonsense"}},
         {"No tool named tapp. Did you mean tap? tolvane-cli tools lists them."}},
        {"zzzzzz", json::object(), std::nullopt, json::object(), {"No tool named zzzzzz. tolvane-cli tools lists them."}},
    };
    const FlowSchema schema = sampleSchema();
    for (const auto& c : cases) {
        const auto shaped = schema.shape(c.tool, c.arguments, c.shorthand);
        EXPECT_EQ(shaped.arguments, c.shaped) << c.tool << " " << c.arguments.dump();
        EXPECT_EQ(shaped.problems, c.problems) << c.tool << " " << c.arguments.dump();
    }
    // Without any tools there is nothing to suggest, so the question is left out of the message.
    EXPECT_EQ(FlowSchema().shape("tap", json::object(), std::nullopt).problems,
              Problems{"No tool named tap. tolvane-cli tools lists them."});
}

// Suggestions are limited by distance and by number, closest first and alphabetical among equals.
TEST(FlowSchemaTest, SuggestsNearToolNames) {
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        std::vector<std::string> suggested;
    };
    // In the fourth row tip, tab, tapx and top are all one edit away. Sorted by name, the first
    // three are kept and top drops out, as does tapxx at two edits.
    const Case cases[] = {
        {"tap_txt", {"tap_text", "tap"}, {"tap_text"}},
        {"abcdefghijkl", {"abcdefghixxx", "abcdefxxxxxx"}, {"abcdefghixxx"}},  // 12 characters: distance 3 kept
        {"abcdefghijk", {"abcdefghxxx", "abcdefghijx"}, {"abcdefghijx"}},      // 11 characters: only 2
        {"tap", {"tip", "tab", "tapx", "top", "tapxx"}, {"tab", "tapx", "tip"}},
        {"Tap", {"tap"}, {"tap"}},
    };
    for (const auto& c : cases) EXPECT_EQ(nameSuggestions(c.name, c.tools), c.suggested) << c.name;
    std::vector<std::pair<std::string, json>> tools;
    for (const char* name : {"tap_text", "tap_test", "tap_next", "tap_texts"}) tools.emplace_back(name, json::object());
    // tap_text is one edit away and the other three are two. The tie is settled by name, so
    // tap_texts is the one left out, whatever order the tools were given in.
    EXPECT_EQ(FlowSchema(tools).shape("tap_tex", json::object(), std::nullopt).problems,
              Problems{"No tool named tap_tex. Did you mean tap_text, tap_next, tap_test? tolvane-cli tools lists them."});
}

// Counts what a reader sees as one character, so a name with accents or emoji is not judged
// further away because it takes more bytes.
TEST(FlowSchemaTest, MeasuresEditDistanceInCharacters) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    // The thumb with a skin tone is two code points but counts as one deletion. Case matters, so
    // tap and Tap differ by 1.
    const Case cases[] = {
        {"", "tap", 3},    {"tap", "", 3},       {"tap", "Tap", 1},      {"kitten", "sitting", 3},
        {"tap", "tap", 0}, {"é", "e", 1},        {"👍🏽x", "x", 1},        {"flaw", "lawn", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

// scalarText gives nothing for null, lists and maps, while valueText has a text for every row, so
// a message can quote whatever was given.
TEST(FlowSchemaTest, WritesValuesForMessages) {
    struct Case {
        json value;
        std::optional<std::string> scalar;
        std::string text;
    };
    // Whole floating-point numbers lose their ".0", also inside lists and maps, and negative zero
    // loses its sign. Maps are written with sorted keys and slashes are not escaped.
    const Case cases[] = {
        {"a/b", "a/b", "a/b"},
        {true, "true", "true"},
        {-7, "-7", "-7"},
        {3.0, "3", "3"},
        {-0.0, "0", "0"},
        {20.5, "20.5", "20.5"},
        {0.1, "0.1", "0.1"},
        {json{{"z", "a/b"}, {"a", json::array({1.5, 2.0})}}, std::nullopt, R"({"a":[1.5,2],"z":"a/b"})"},
        {nullptr, std::nullopt, "null"},
        {json::array({std::string("a\xFF")}), std::nullopt, "[\"a\xEF\xBF\xBD\"]"},  // not UTF-8: no JSON, still a text
    };
    for (const auto& c : cases) {
        // The text after << is built only when the expectation fails. That matters for the last
        // row, because dump() throws on text that is not UTF-8.
        EXPECT_EQ(FlowSchema::scalarText(c.value), c.scalar) << c.value.dump();
        EXPECT_EQ(FlowSchema::valueText(c.value), c.text) << c.value.dump();
    }
}

// Tests the bare type match, without the conversion that check() adds: the text "3" is neither an
// integer nor a number here.
TEST(FlowSchemaTest, MatchesSchemaTypes) {
    struct Case {
        json value;
        const char* type;
        bool fits;
    };
    // Booleans do not count as numbers, and 1e9 is just past the largest whole number allowed.
    // Type names are matched exactly, so "Integer" is an unknown type and, like "any", fits every
    // value.
    const Case cases[] = {
        {"s", "string", true},     {3, "string", false},      {true, "boolean", true},  {0, "boolean", false},
        {3, "integer", true},      {3.0, "integer", true},    {2.5, "integer", false},  {1e9, "integer", false},
        {-999999999, "integer", true}, {true, "integer", false}, {"3", "integer", false}, {"3", "number", false},
        {2.5, "number", true},     {false, "number", false},  {json::array(), "array", true},
        {json::object(), "object", true}, {json::array(), "object", false}, {nullptr, "null", true},
        {0, "null", false},        {nullptr, "any", true},    {"x", "Integer", true},
    };
    for (const auto& c : cases) EXPECT_EQ(FlowSchema::valueMatchesType(c.value, c.type), c.fits) << c.value.dump() << " " << c.type;
}

// Where a tool's schema doesn't settle which argument a bare value fills,
// the tool's short form does; where it does, the schema wins.
TEST(FlowSchemaTest, ABareValueFillsTheToolsShortForm) {
    // The three tools cover the three outcomes: no required argument but a known short form, one
    // required argument, and neither of the two.
    const FlowSchema schema({
        {"list_elements", json{{"properties", {{"view", {{"type", "string"}}}, {"source", {{"type", "string"}}}}}}},
        {"tap_text", json{{"properties", {{"text", {{"type", "string"}}}, {"within", {{"type", "string"}}}}},
                          {"required", {"text"}}}},
        {"get_device_info", json{{"properties", {{"device", {{"type", "string"}}}, {"x", {{"type", "string"}}}}}}},
    });
    EXPECT_EQ(schema.shape("list_elements", json::object(), json("controls")).arguments, (json{{"view", "controls"}}));
    EXPECT_EQ(schema.shape("tap_text", json::object(), json("OK")).arguments, (json{{"text", "OK"}}));
    // The value is refused although x is the only argument besides device: being the only one left
    // is not enough to choose it. The hint then shows x as the argument to write and leaves device
    // out.
    EXPECT_EQ(schema.shape("get_device_info", json::object(), json("x")).problems,
              std::vector<std::string>{"Give get_device_info's arguments as a map: get_device_info: { x: … }."});
}

}  // namespace
}  // namespace tolvane
