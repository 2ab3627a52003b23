/*
 * Holds the JSON writer, the number formats and the reader to exact text and values. Written
 * output is compared character by character, because key order, escaped slashes and the ".0" of
 * whole doubles are all part of the result. The reading tests set readJson and JsonText beside
 * nlohmann's parser, which decides what a text means and whether it is JSON at all. Long strings
 * take a path of their own through the reader, so those tests carry large fillers to get there.
 * The last test measures the memory of the whole process through /proc.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonLongStrings.h"
#include "support/TestSupport.h"

using namespace tolvane;
using nlohmann::json;

TEST(Json, CompactAndPrettyForms) {
    // The keys are out of order on purpose. Sorting goes by bytes, so "B" (0x42) comes before "a"
    // (0x61). 1 and 3.0 are there to show that an integer stays bare while a whole double keeps
    // its fraction.
    const json value = json::parse(R"({"b": {}, "a": [1, 2.5, {"x/y": "u/v"}], "c": [], "B": null, "d": 3.0})");

    // Without options the output is compact and slashes are escaped, in keys as well as in values.
    EXPECT_EQ(writeJson(value), R"({"B":null,"a":[1,2.5,{"x\/y":"u\/v"}],"b":{},"c":[],"d":3.0})");
    EXPECT_EQ(writeJson(value, {.sortedKeys = true, .pretty = false, .escapeSlashes = false}),
              R"({"B":null,"a":[1,2.5,{"x/y":"u/v"}],"b":{},"c":[],"d":3.0})");

    // The layout is fixed down to its blanks: a space on both sides of the colon, two spaces for
    // each level, and an empty line inside an empty array or object.
    const std::string pretty = "{\n"
                               "  \"B\" : null,\n"
                               "  \"a\" : [\n"
                               "    1,\n"
                               "    2.5,\n"
                               "    {\n"
                               "      \"x/y\" : \"u/v\"\n"
                               "    }\n"
                               "  ],\n"
                               "  \"b\" : {\n"
                               "\n"
                               "  },\n"
                               "  \"c\" : [\n"
                               "\n"
                               "  ],\n"
                               "  \"d\" : 3.0\n"
                               "}";
    EXPECT_EQ(writeJson(value, {.sortedKeys = true, .pretty = true, .escapeSlashes = false}), pretty);
    // Without the fraction the double 3.0 is written like the integer 3, so reading the text back
    // gives an integer.
    EXPECT_EQ(writeJson(json::array({3.0, -2.0, 2.5, 7}), {.wholeDoublesWithFraction = false}), "[3,-2,2.5,7]");
    EXPECT_EQ(writeJson(json::object(), {.pretty = true}), "{\n\n}");
    EXPECT_EQ(writeJson(json::array(), {.pretty = true}), "[\n\n]");
    // The options are independent: asking for the pretty form leaves slashes escaped.
    EXPECT_EQ(writeJson(json("top/level"), {.pretty = true}), "\"top\\/level\"");

    // What it writes reads back as the same value.
    EXPECT_EQ(json::parse(writeJson(value, {.pretty = true})), value);
}

TEST(Json, ScalarsAndStringEscapes) {
    struct Case {
        json value;
        std::string expected;
    };
    // JSON requires escapes only for quotes, backslashes and characters below 0x20, so 0x7f goes
    // out as it is. The byte 0xff can't occur in UTF-8 and is replaced by U+FFFD, which keeps the
    // output valid.
    const std::vector<Case> cases = {
        {json(true), "true"},
        {json(nullptr), "null"},
        {json(-7), "-7"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(3.0), "3.0"},
        {json(-0.5), "-0.5"},
        {json(0.1), "0.1"},
        {json(1e-5), "1e-05"},
        {json(1e20), "1e+20"},
        {json("quote\" back\\ tab\t nl\n cr\r bs\b ff\f"), R"("quote\" back\\ tab\t nl\n cr\r bs\b ff\f")"},
        {json(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\""},
        {json("ünïcødé ✓ 👍"), "\"ünïcødé ✓ 👍\""},   // written as UTF-8, not escaped
        {json(std::string("bad\xff")), "\"bad\uFFFD\""},  // invalid UTF-8 repaired
    };
    for (const auto& c : cases) EXPECT_EQ(writeJson(c.value), c.expected) << c.value.dump();

    // JSON has no way to write these numbers. They are refused, even deep in an array, where
    // nlohmann's own dump would write null and lose the value silently.
    EXPECT_THROW(writeJson(json(std::nan(""))), std::invalid_argument);
    EXPECT_THROW(writeJson(json::array({1, std::numeric_limits<double>::infinity()})), std::invalid_argument);
}

TEST(Json, DoublesInTheirShortestForm) {
    struct Case {
        double value;
        std::string withFraction;
        std::string plain;
    };
    // Plain digits are used for 0.0001 but not for 0.00001, and up to 2^53 = 9007199254740992 but
    // not for the next double, 2^53 + 2. The sum 0.1 + 0.2 needs all 17 digits, since a shorter
    // text would read back as a neighbouring double. Infinity and NaN get words here, although
    // writeJson refuses them.
    const std::vector<Case> cases = {
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {2.0, "2.0", "2"},
        {60.0, "60.0", "60"},
        {-122.0, "-122.0", "-122"},
        {37.422, "37.422", "37.422"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1e-05", "1e-05"},
        {123456789.125, "123456789.125", "123456789.125"},
        {9007199254740992.0, "9007199254740992.0", "9007199254740992"},  // 2^53: still plain
        {9007199254740994.0, "9.007199254740994e+15", "9.007199254740994e+15"},
        // Below -2^53 as above 2^53: the exponent form, with the sign.
        {-9007199254740992.0, "-9007199254740992.0", "-9007199254740992"},
        {-9007199254740994.0, "-9.007199254740994e+15", "-9.007199254740994e+15"},
        {1e20, "1e+20", "1e+20"},
        {-1e20, "-1e+20", "-1e+20"},
        {-123456789012345678.0, "-1.2345678901234568e+17", "-1.2345678901234568e+17"},
        {1e100, "1e+100", "1e+100"},
        {-1e100, "-1e+100", "-1e+100"},
        {5e-324, "5e-324", "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308", "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf", "inf"},
        {std::nan(""), "nan", "nan"},
    };
    for (const auto& c : cases) {
        // The flag matters only for whole numbers written in plain digits; a text with a fraction
        // or an exponent is the same either way.
        EXPECT_EQ(formatDouble(c.value, true), c.withFraction);
        EXPECT_EQ(formatDouble(c.value, false), c.plain);
    }

    // Every output reads back as the very same double.
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns, not random numbers from a range, reach tiny, huge and subnormal
        // doubles alike.
        std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Patterns with all exponent bits set are infinities or NaN. A NaN doesn't equal even
        // itself, so the comparison below would fail on it.
        if (!std::isfinite(d)) continue;
        const std::string text = formatDouble(d, true);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    }
}

TEST(Json, FixedFormats) {
    struct Case {
        double value;
        int digits;
        std::string expected;
    };
    // 2.5 and 3.5 are exact in binary and lie halfway, so they go to the even neighbour: 2 and 4.
    // -0.001 keeps its sign though its digits round to zero, and 1e21 is written out in full
    // without an exponent.
    const std::vector<Case> cases = {
        {3.14159, 2, "3.14"}, {2.5, 0, "2"},    {3.5, 0, "4"},     {1.005, 2, "1.00"},  // 1.005 is just below
        {-0.001, 2, "-0.00"}, {1e21, 1, "1000000000000000000000.0"}, {0.5, 3, "0.500"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFixed(c.value, c.digits), c.expected) << c.value;
}

TEST(Json, NumbersIgnoreADecimalCommaLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the text setlocale points to may be overwritten by the calls below.
    const std::string saved = previous ? previous : "C";
    const char* commaLocale = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "nl_NL.UTF-8"}) {
        // For a locale that isn't installed setlocale returns null and changes nothing, so the
        // loop can go on to the next name. The first one found stays set for the checks below.
        if (std::setlocale(LC_ALL, name)) {
            commaLocale = name;
            break;
        }
    }
    if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Makes sure the locale really uses a comma; with a point, the checks below would pass without
    // proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(formatDouble(1.5, true), "1.5");
    EXPECT_EQ(formatFixed(1234.5, 2), "1234.50");
    EXPECT_EQ(writeJson(json::array({0.25, 1.0})), "[0.25,1.0]");
    EXPECT_EQ(readDecimal("2.5"), 2.5);
    EXPECT_EQ(readDecimal("2,5"), std::nullopt);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Json, DecimalsAreReadOnlyWhenTheWholeTextIsANumber) {
    // The text has to be a number from its first character to its last. Unlike strtod, this
    // neither skips blanks in front nor stops quietly at "px". It is wider than JSON's own
    // numbers, though: ".5" is read.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"0.25", 0.25}, {"-12", -12.0}, {"1e3", 1000.0}, {".5", 0.5},
        {"", std::nullopt}, {" 1", std::nullopt}, {"\n1", std::nullopt}, {"1 ", std::nullopt},
        {"1,5", std::nullopt}, {"12px", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(readDecimal(text), value) << "\"" << text << "\"";
}

// What the look before reading counts is the values the text reads as:
// each array, object, element and member once, whatever stands in strings.
TEST(Json, TheLookBeforeReadingCountsTheValuesTheTextHolds) {
    // The value and what it holds: a member with its key counts once.
    const std::function<std::size_t(const json&)> held = [&](const json& value) -> std::size_t {
        // A value counts itself and then what it holds. For [1, 2, [3, [4, 5]], {"k": [6, 7]}]
        // that is 1 for the outer array, 1 + 1 for the numbers, 5 for the inner array and 4 for
        // the object: 12.
        std::size_t count = 1;
        if (value.is_structured())
            for (const auto& inner : value) count += held(inner);
        return count;
    };
    const std::string manyStrings = "[" + tolvane::testing::repeated("\"a\",", 100'000) + "\"a\"]";
    const std::vector<std::string> texts = {
        "7",
        R"("a, [b], {c}")",
        R"([1, 2, [3, [4, 5]], {"k": [6, 7]}])",
        R"({"a,b": {"[c": "d]"}, "e\",f": [true, false, null]})",
        " \n [ 1 ,\t2 ] \r\n",
        manyStrings,
        "[\"" + std::string(longJsonStringBytes + 10, ',') + "\", 2]",
    };
    // Strings full of commas and brackets show whether the count mistakes text for structure. The
    // last text holds a string longer than longJsonStringBytes, so the long path is covered too.
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const JsonText look(text);
        EXPECT_EQ(look.values(), held(json::parse(text)));
        // Counting must not use up the text: the same object is asked for the value afterwards.
        EXPECT_EQ(look.read(), json::parse(text));
    }
    // The repeated part gives 100,000 strings, the end one more, and the array itself counts as
    // well.
    EXPECT_EQ(JsonText(manyStrings).values(), 100'002u);
    // An empty array or object counts one more; a blank text none.
    EXPECT_EQ(JsonText("[]").values(), 2u);
    // The outer object and its member make 2, and the empty inner object adds one. Such texts are
    // kept out of the table above because held() has no extra count for them.
    EXPECT_EQ(JsonText(R"({"a":{}})").values(), 3u);
    EXPECT_EQ(JsonText(" \n").values(), 0u);
}

TEST(Json, ReadingRefusesNestingPastTheLimitAndCountsNoBracketsInsideStrings) {
    // Arrays and objects taking turns, `depth` of them one inside the other.
    const auto nested = [](int depth) {
        // Each repeat opens two levels, an array and an object. An odd depth gets its last level
        // from "[1]": for 5, two repeats make 4 and the "[1]" makes the fifth.
        return tolvane::testing::repeated("[{\"k\":", depth / 2) + (depth % 2 ? "[1]" : "1") +
               tolvane::testing::repeated("}]", depth / 2);
    };
    const std::string brackets = tolvane::testing::repeated("[{", 10'000);
    struct Case {
        std::string name;
        std::string text;
        bool read;
    };
    // The rows with quotes and backslashes check where a string ends. Taking an escaped quote for
    // the end would count the 20,000 brackets after it. Missing the end after an escaped backslash
    // would hide real nesting: there the outer array adds one level to a text already at the
    // limit.
    const std::vector<Case> cases = {
        {"flat", R"({"a":[1,{"b":"c"}]})", true},
        {"at the limit", nested(maxNestingDepth), true},
        {"one past the limit", nested(maxNestingDepth + 1), false},
        {"twenty thousand deep", nested(20'000), false},
        {"brackets inside a string", "[\"" + brackets + "\"]", true},
        {"brackets inside a key", "{\"" + brackets + "\":[]}", true},
        {"brackets after an escaped quote", "[\"\\\"" + brackets + "\"]", true},
        // The string ends after an escaped backslash, so what follows counts.
        {"past the limit after an escaped backslash", "[\"\\\\\"," + nested(maxNestingDepth) + "]", false},
        {"not JSON", "[1,", false},
    };
    for (const auto& c : cases) {
        const auto value = readJson(c.text);
        // Without the second argument a failure comes back as a discarded value; with it, as an
        // exception. Both ways have to agree on what can be read.
        EXPECT_EQ(!value.is_discarded(), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(value, json::parse(c.text)) << c.name;
            EXPECT_NO_THROW(readJson(c.text, true)) << c.name;
        } else {
            EXPECT_THROW(readJson(c.text, true), json::parse_error) << c.name;
        }
    }
    // The shortest text too deep: nothing but one opening more than the
    // limit allows; one fewer fails only as unfinished JSON.
    for (const auto& [count, tooDeep] : {std::pair{maxNestingDepth, false}, std::pair{maxNestingDepth + 1, true}}) {
        // Both texts fail with the same exception type, so only the message shows whether depth or
        // the missing end was the reason. That is why the exception is caught here and not just
        // expected.
        try {
            readJson(std::string(static_cast<std::size_t>(count), '['), true);
            ADD_FAILURE() << count << " openings were read";
        } catch (const json::parse_error& e) {
            EXPECT_EQ(std::string(e.what()).find("nest more than") != std::string::npos, tooDeep) << e.what();
        }
    }
    // Bytes read alike.
    const std::string deep = nested(maxNestingDepth + 1);
    EXPECT_TRUE(readJson(std::vector<std::uint8_t>(deep.begin(), deep.end())).is_discarded());
    const std::string shallow = R"({"a":1})";
    EXPECT_EQ(readJson(std::vector<std::uint8_t>(shallow.begin(), shallow.end())), (json{{"a", 1}}));
}

// Long strings are read apart from the rest of their text, by the rules of
// JSON that nlohmann's parser holds to: the same values, and no value from
// text it fails on.
TEST(Json, LongStringsReadAsTheParserReadsThem) {
    // One MiB, meant to be long enough for the string to be read apart from the rest.
    const std::string filler(1 << 20, 'a');
    const auto quoted = [&](const std::string& inside) { return "\"" + filler + inside + "\""; };
    const std::string L = quoted("");
    struct Case {
        std::string name;
        std::string text;
        json value;  // discarded: not JSON
    };
    // Marks the cases that must fail. It is only ever asked whether it is discarded, not compared
    // as a value.
    const json notJson(json::value_t::discarded);
    // The expected result of "among every kind of value", in the order of its text. 350.0 is a
    // double because the text has 3.5e2, and the long strings end differently so that a mix-up
    // between them would show.
    json everyKind = json::array({1, -2, 350.0, std::numeric_limits<std::uint64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min(), true, false, nullptr, json::object(),
                                  json::array(), "s", filler});
    everyKind.push_back({{"a", json::array({filler, {{filler + "b", "x"}}})}, {"c", "z"}});
    everyKind.push_back(filler + "c");
    std::vector<Case> cases = {
        {"the whole text", L, filler},
        {"a key", "{" + L + ":1}", {{filler, 1}}},
        {"keys taken twice", "{" + L + ":1,\"k\":" + L + "," + L + ":2,\"k\":\"short\"}",
         {{filler, 2}, {"k", "short"}}},
        {"among every kind of value",
         " [1, -2, 3.5e2, 18446744073709551615, -9223372036854775808, true, false, null, {}, [], \"s\", " + L +
             ",\n{\"a\":[" + L + ",{" + quoted("b") + ":\"x\"}],\"c\":\"z\"}, " + quoted("c") + "] ",
         everyKind},
        {"escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t" + filler + "\\u00e9\\u20AC\\ud83d\\ude00\\u0000\\uFFFF\"]",
         json::array({"\"\\/\b\f\n\r\t" + filler + "é€😀" + std::string(1, '\0') + "\uFFFF"})},
        {"UTF-8 at its edges",
         "[" + quoted("\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f"
                      "\xbf\xbf") + "]",
         json::array({filler + "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80"
                               "\xf4\x8f\xbf\xbf"})},
        {"unfinished", "[" + L, notJson},
        {"never ending", "[\"" + filler, notJson},
        {"ending in an escape", "[\"" + filler + "\\", notJson},
        {"something after", "[" + L + "] x", notJson},
        {"no comma", "[" + L + " \"s\"]", notJson},
        {"a key without its value", "{" + L + "}", notJson},
        {"a comma too many", "{\"a\":" + L + ",}", notJson},
        {"broken before", "[01," + L + "]", notJson},
        {"broken after", "[" + L + ",tru]", notJson},
        {"a key that is no string", "{" + L + ":1,2:3}", notJson},
    };
    // Each broken string, in a long string.
    for (const auto& [name, inside] : std::vector<std::pair<std::string, std::string>>{
             {"a lone low surrogate", "\\udc00"},
             {"a high surrogate alone", "\\ud83dx"},
             {"a high surrogate before no low one", "\\ud83d\\u0041"},
             {"a high surrogate at the end", "\\ud83d"},
             {"short hex digits", "\\u12"},
             {"a letter among hex digits", "\\u12g4"},
             {"a signed hex number", "\\u-123"},
             {"an unknown escape", "\\x"},
             {"a control character", "\x01"},
             {"a tab as it stands", "\t"},
             {"an overlong NUL", "\xc0\x80"},
             {"an overlong two bytes", "\xc1\xbf"},
             {"an overlong three bytes", "\xe0\x80\x80"},
             {"a surrogate in UTF-8", "\xed\xa0\x80"},
             {"an overlong four bytes", "\xf0\x80\x80\x80"},
             {"past U+10FFFF", "\xf4\x90\x80\x80"},
             {"a lead byte past F4", "\xf5\x80\x80\x80"},
             {"a lone continuation byte", "\x80"},
             {"a sequence cut short", "\xe2\x82"},
             {"a sequence cut by an escape", "\xc3\\n"},
             {"FF", "\xff"},
         })
        cases.push_back({name, "{\"k\":" + quoted(inside) + "}", notJson});

    for (const auto& c : cases) {
        const auto value = readJson(c.text);
        // Stops at the first mismatch, so a discarded value is never compared as if it held
        // something.
        ASSERT_EQ(value.is_discarded(), c.value.is_discarded()) << c.name;
        if (!c.value.is_discarded()) {
            EXPECT_EQ(value, c.value) << c.name;
            // nlohmann treats 350 and 350.0 as equal, so the comparison above can't see a number
            // that changed its type. The dumped texts differ and can.
            EXPECT_EQ(value.dump(), c.value.dump()) << c.name;
        }
    }
    // The cases' texts shortened past what is read apart read as they did.
    for (const auto& c : cases) {
        std::string text = c.text;
        // Each filler shrinks to a single "a", which leaves nothing long in the text; the loop
        // ends once no filler is left.
        for (std::size_t at; (at = text.find(filler)) != std::string::npos;) text.replace(at, filler.size(), "a");
        // Here nlohmann's parser judges the expected column itself: a case marked as broken must
        // be broken for it too. Only success or failure is compared, as the shortened strings no
        // longer match the expected values.
        EXPECT_EQ(json::parse(text, nullptr, false).is_discarded(), c.value.is_discarded()) << c.name;
    }
    // A caller that asks for the error gets nlohmann's own.
    for (const auto* name : {"never ending", "a lone low surrogate", "no comma"}) {
        const auto& c = *std::find_if(cases.begin(), cases.end(), [&](const Case& it) { return it.name == name; });
        EXPECT_THROW(readJson(c.text, true), json::parse_error) << c.name;
    }
}

namespace {

// Resident memory now and at its highest since resetPeak(), in kB.
std::pair<long, long> residentNowAndPeak() {
    // Linux lists these figures as lines such as "VmRSS:   1234 kB". Both labels are six
    // characters long, and stol skips the blanks after them and stops before the unit. A line that
    // isn't found leaves its figure at 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    long now = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) now = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    }
    return {now, peak};
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 here asks the kernel to bring the recorded peak down to what is resident now.
    // Without it the peak would still include whatever earlier tests used.
    clear << "5";
    // The write sits in the stream's buffer until it is flushed, so a refusal by the kernel would
    // not show in good() before that.
    clear.flush();
    return clear.good();
}

}  // namespace

// A request body of one long text (a name, a text to type) is held by its
// reader once more as its value while it is read, not three or four times,
// and one whose text never ends costs nothing beside it.
TEST(Json, ALongStringCostsLittleMoreThanItsValueWhileRead) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Skipping is the only sensible outcome under a sanitizer, as the limits below are set for
    // plain allocations.
    GTEST_SKIP() << "the sanitizer's own memory beside every allocation is counted in what the process holds";
#endif
    constexpr std::size_t textBytes = 16 << 20;
    std::string letters;
    for (std::size_t i = 0; i < textBytes; ++i) letters.push_back(static_cast<char>('a' + i % 26));
    const std::string head = "{\"params\":{\"text\":\"";
    // The first round reads a finished text, the second one whose string never ends and which has
    // to be refused without a copy left behind.
    for (const bool ends : {true, false}) {
        // Built before the peak is reset, so the text is already part of the starting figure and
        // only what reading adds is measured.
        const auto text = head + letters + (ends ? "\"}}" : "");
        if (!resetPeak()) GTEST_SKIP() << "/proc/self/clear_refs refused its reset";
        // The order matters: reset the peak, note the starting figure, read, then take both
        // figures at once. An allocation made in between would be charged to the reader.
        const auto before = residentNowAndPeak().first;
        const auto value = readJson(text);
        const auto [now, peak] = residentNowAndPeak();
        const long textKB = textBytes >> 10;
        // The value is checked only after the figures are taken, so the check can't add to them.
        if (ends)
            ASSERT_EQ(value["params"]["text"], letters);
        else
            ASSERT_TRUE(value.is_discarded());
        // In numbers, with a text of 16384 kB: the peak may rise by less than 16384 + 8192 = 24576
        // kB for the finished text, which leaves no room for a second copy, and by less than 8192
        // kB for the unfinished one.
        EXPECT_LT(peak - before, (ends ? textKB : 0) + textKB / 2) << "kB at the most while read, beside the text";
        // What stays afterwards has the tighter limit: less than 16384 + 4096 = 20480 kB with the
        // value still held, and less than 4096 kB when there is none.
        EXPECT_LT(now - before, (ends ? textKB : 0) + textKB / 4) << "kB kept once read, beside the text";
    }
}
