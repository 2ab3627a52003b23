#include "mcp/ArgumentValidation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/TolvaneError.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;

// What the check says about arguments under a schema: "" when it lets them through.
std::string verdict(const json& arguments, const json& schema) {
    try {
        validateArgument(arguments, schema, "");
        return "";
    } catch (const TolvaneError& e) {
        EXPECT_FALSE(e.code()) << e.message();
        EXPECT_FALSE(e.inputSent()) << e.message();
        EXPECT_EQ(e.localizedMessage(), e.message());
        return e.message();
    }
}

struct SchemaCase {
    json arguments;
    json schema;
    std::string message;  // "" when the arguments pass
};

void expectVerdicts(const std::vector<SchemaCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump() + " against " + c.schema.dump());
        EXPECT_EQ(verdict(c.arguments, c.schema), c.message);
    }
}

json withProperties(json properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }

TEST(ArgumentValidation, TypesAreMatchedByKindAndNumbersMustBeFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const json integer = withProperties({{"n", {{"type", "integer"}}}});
    const json number = withProperties({{"n", {{"type", "number"}}}});
    // The refusal says what the argument must be, in the words for its types.
    const std::string bad = "Invalid type or non-finite value for argument: n";
    const std::string notWhole = bad + ". It must be a whole number.";
    const std::string notNumber = bad + ". It must be a number.";
    expectVerdicts({
        {{{"n", 2}}, integer, ""},
        {{{"n", 2.0}}, integer, ""},
        {{{"n", -3.0}}, integer, ""},
        {{{"n", 2.5}}, integer, notWhole},
        {{{"n", "2"}}, integer, notWhole},
        {{{"n", nan}}, integer, notWhole},
        {{{"n", 1.5}}, number, ""},
        {{{"n", -7}}, number, ""},
        {{{"n", nan}}, number, notNumber},
        {{{"n", -inf}}, number, notNumber},
        {{{"n", true}}, number, notNumber},
        {{{"n", nullptr}}, number, notNumber},
        {{{"n", json::binary({1, 2})}}, number, notNumber},
        // A list of types: any one of them will do.
        {{{"n", nullptr}}, withProperties({{"n", {{"type", {"string", "null"}}}}}), ""},
        {{{"n", 3}}, withProperties({{"n", {{"type", {"string", "null"}}}}}), bad + ". It must be a text or null."},
        // An empty list names no type and restricts nothing.
        {{{"n", 3}}, withProperties({{"n", {{"type", json::array()}}}}), ""},
        // A type this check doesn't know, or one that isn't a name, matches
        // nothing, and the refusal names no type.
        {{{"n", 3}}, withProperties({{"n", {{"type", "float"}}}}), bad},
        {{{"n", 3}}, withProperties({{"n", {{"type", 7}}}}), bad},
        {{{"n", "x"}}, withProperties({{"n", {{"type", {7, "string"}}}}}), ""},
        {{{"n", json::binary({1})}}, withProperties({{"n", {{"type", {"string", "array", "object"}}}}}),
         bad + ". It must be a text, a list or a map."},
        {{{"n", {1}}}, withProperties({{"n", {{"type", "array"}}}}), ""},
        {{{"n", {{"a", 1}}}}, withProperties({{"n", {{"type", "object"}}}}), ""},
        {{{"n", false}}, withProperties({{"n", {{"type", "boolean"}}}}), ""},
        // A schema that is not an object accepts anything.
        {{{"n", "x"}}, withProperties({{"n", true}}), ""},
        {json::array({1, 2}), json::array(), ""},
    });
}

TEST(ArgumentValidation, EnumTellsIntegersFromDoubles) {
    const json counts = withProperties({{"n", {{"enum", {1, 2}}}}});
    const json halves = withProperties({{"n", {{"enum", {0.5, 1.0}}}}});
    const json shapes = withProperties({{"n", {{"enum", {json::array({1, 2}), json{{"a", 1}}}}}}});
    // The refusal lists the allowed values, doubles as doubles.
    const std::string bad = "Invalid value for argument: n. It must be one of: ";
    const std::string notCount = bad + "1, 2.";
    expectVerdicts({
        {{{"n", 1}}, counts, ""},
        {{{"n", 1.0}}, counts, notCount},
        {{{"n", 1.0}}, halves, ""},
        {{{"n", 1}}, halves, bad + "0.5, 1.0."},
        {{{"n", "1"}}, counts, notCount},
        {{{"n", {1, 2}}}, shapes, ""},
        {{{"n", {1, 2.0}}}, shapes, bad + "[1,2], {\"a\":1}."},
        {{{"n", {{"a", 1}}}}, shapes, ""},
        {{{"n", {{"a", 1.0}}}}, shapes, bad + "[1,2], {\"a\":1}."},
        // enum that is not a list says nothing.
        {{{"n", 9}}, withProperties({{"n", {{"enum", 1}}}}), ""},
    });
}

TEST(ArgumentValidation, BoundsAreInclusiveAndWrittenAsDoubles) {
    const json count = withProperties({{"count", {{"type", "integer"}, {"minimum", 1}, {"maximum", 2}}}});
    const json hold = withProperties({{"hold", {{"type", "number"}, {"minimum", 0.1}, {"maximum", 60}}}});
    expectVerdicts({
        {{{"count", 1}}, count, ""},
        {{{"count", 2}}, count, ""},
        {{{"count", 2.0}}, count, ""},
        {{{"count", 3}}, count, "count must be at most 2.0"},
        {{{"count", 0}}, count, "count must be at least 1.0"},
        {{{"hold", 0.1}}, hold, ""},
        {{{"hold", 0.05}}, hold, "hold must be at least 0.1"},
        {{{"hold", 60.5}}, hold, "hold must be at most 60.0"},
        // Bounds of another kind are ignored.
        {{{"hold", 500}}, withProperties({{"hold", {{"maximum", "60"}}}}), ""},
        // A number beyond every bound, with no type to refuse it first.
        {{{"hold", std::numeric_limits<double>::infinity()}}, withProperties({{"hold", {{"maximum", 60}}}}),
         "hold must be at most 60.0"},
    });
}

TEST(ArgumentValidation, PatternsSearchUnanchored) {
    const json ref = withProperties({{"ref", {{"type", "string"}, {"pattern", "^[eE][0-9]{1,6}$"}}}});
    const json device = withProperties({{"device", {{"type", "string"}, {"pattern", "\\S"}}}});
    const std::string badRef = "Invalid value for argument: ref";
    expectVerdicts({
        {{{"ref", "e12"}}, ref, ""},
        {{{"ref", "E7"}}, ref, ""},
        {{{"ref", "e1234567"}}, ref, badRef},
        {{{"ref", "12"}}, ref, badRef},
        {{{"device", "  iPad  "}}, device, ""},
        {{{"device", "   "}}, device, "Invalid value for argument: device"},
        // A pattern that doesn't compile restricts nothing.
        {{{"ref", "x"}}, withProperties({{"ref", {{"pattern", "("}}}}), ""},
    });
}

// Calls of several tools are checked at once, each on its own thread, and
// each pattern is compiled on first use: those first uses meet.
TEST(ArgumentValidation, ChecksOnSeveralThreadsAtOnceAgree) {
    constexpr int threads = 6;
    constexpr int patterns = 120;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<tolvane::testing::EndingThread> checkers;
    for (int t = 0; t < threads; ++t)
        checkers.emplace_back([&, t] {
            ++ready;
            while (ready < threads) std::this_thread::yield();
            for (int n = 0; n < patterns; ++n) {
                const auto i = std::to_string((n + t * 7) % patterns);
                const json schema = withProperties({{"ref", {{"type", "string"}, {"pattern", "^p" + i + "-[0-9]+$"}}}});
                try {
                    validateArgument({{"ref", "p" + i + "-12"}}, schema, "");
                } catch (const TolvaneError&) {
                    ++wrong;
                }
                try {
                    validateArgument({{"ref", "p" + i + "-x"}}, schema, "");
                    ++wrong;
                } catch (const TolvaneError&) {
                }
            }
        });
    for (auto& checker : checkers) checker.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ArgumentValidation, ListsAreCountedAndEveryElementChecked) {
    const json point = {{"type", "object"},
                        {"properties", {{"x", {{"type", "number"}}}, {"y", {{"type", "number"}}}}},
                        {"required", {"x", "y"}}};
    const json points = withProperties({{"points", {{"type", "array"}, {"items", point}, {"minItems", 1},
                                                    {"maxItems", 3}}}});
    const json pairs = withProperties({{"pairs", {{"type", "array"}, {"minItems", 2.0}, {"maxItems", 1}}}});
    expectVerdicts({
        {{{"points", {{{"x", 1}, {"y", 2}}}}}, points, ""},
        {{{"points", json::array()}}, points, "points must have at least 1 item"},
        {{{"pairs", {1}}}, pairs, "pairs must have at least 2 items"},
        {{{"pairs", {1, 2, 3}}}, withProperties({{"pairs", {{"maxItems", 1}}}}), "pairs must have at most 1 items"},
        {{{"points", json::array({json::object(), json::object(), json::object(), json::object()})}}, points,
         "points must have at most 3 items"},
        {{{"points", {{{"x", 1}, {"y", 2}}, {{"x", 1}}}}}, points,
         "Missing required argument: points[1].y. Required arguments of points[1]: x, y."},
        // Of several bad elements, the first is named.
        {{{"points", {{{"x", 1}, {"y", 2}}, {{"x", "a"}, {"y", 0}}, {{"x", 1}, {"y", "b"}}}}}, points,
         "Invalid type or non-finite value for argument: points[1].x. It must be a number."},
        {{{"grid", {{1, 2}, {3, "4"}}}},
         withProperties({{"grid", {{"items", {{"items", {{"type", "integer"}}}}}}}}),
         "Invalid type or non-finite value for argument: grid[1][1]. It must be a whole number."},
    });
}

TEST(ArgumentValidation, ObjectsCheckRequiredKeysFirstThenEachEntry) {
    const json tap = {{"type", "object"},
                      {"properties", {{"x", {{"type", "number"}}}, {"ref", {{"type", "string"}}}}},
                      {"required", {"x", 7, "ref"}}};
    const json nested = withProperties(
        {{"options", {{"type", "object"}, {"properties", {{"speed", {{"type", "number"}, {"minimum", 1}}}}}}}});
    expectVerdicts({
        {{{"x", 1}, {"ref", "e1"}}, tap, ""},
        // A missing key is reported even when another argument is wrong too.
        // Either refusal names what the object takes: its required keys in
        // their order, then the others.
        {{{"x", "far"}}, tap, "Missing required argument: ref. Required arguments: x, ref."},
        // A key that is present passes the rule, null included, and then meets its type.
        {{{"x", 1}, {"ref", nullptr}}, tap,
         "Invalid type or non-finite value for argument: ref. It must be a text."},
        {{{"x", 1}, {"ref", "e1"}, {"foo", 1}}, tap, "Unknown argument: foo. Required arguments: x, ref."},
        {{{"foo", 1}}, withProperties({{"x", json::object()}, {"ref", json::object()}}),
         "Unknown argument: foo. Accepted arguments: ref, x."},
        {{{"ref", 1}}, {{"properties", {{"ref", json::object()}, {"x", json::object()}}}, {"required", {"x"}}},
         "Missing required argument: x. Required argument: x; optional: ref."},
        {{{"options", {{"speed", 0.5}}}}, nested, "options.speed must be at least 1.0"},
        {{{"options", {{"pace", 2}}}}, nested,
         "Unknown argument: options.pace. Accepted arguments of options: speed."},
        // additionalProperties true lets other keys through unchecked; an
        // object checks them; false refuses them even without properties.
        {{{"x", 1}, {"foo", "anything"}}, {{"properties", {{"x", json::object()}}}, {"additionalProperties", true}},
         ""},
        {{{"x", 1}, {"foo", "text"}},
         {{"properties", {{"x", json::object()}}}, {"additionalProperties", {{"type", "number"}}}},
         "Invalid type or non-finite value for argument: foo. It must be a number."},
        {{{"foo", 1}}, {{"additionalProperties", false}}, "Unknown argument: foo. It takes no arguments."},
        // Without properties and without additionalProperties any key goes.
        {{{"foo", 1}}, {{"type", "object"}}, ""},
        // properties that is not an object names nothing but still closes the object.
        {{{"foo", 1}}, {{"properties", 5}}, "Unknown argument: foo. It takes no arguments."},
    });
    EXPECT_EQ(argumentPath("", "x"), "x");
    EXPECT_EQ(argumentPath("points[2]", "x"), "points[2].x");
}

}  // namespace
}  // namespace tolvane
