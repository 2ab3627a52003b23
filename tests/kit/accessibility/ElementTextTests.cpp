/*
 * Pins the exact text an accessibility tree gives for its elements: a node's row, its geometry,
 * the script names of letters and the summary of a keyboard's keys. The row, geometry and keys
 * tests build a tree from JSON and compare the whole string, so even a changed space fails. The
 * script tests climb from one letter to a text to a map of counts, and the keys row uses the same
 * script names. The tests share no mutable state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "accessibility/ElementText.h"
#include "tests/kit/accessibility/TreeFixtures.h"

using namespace tolvane;
using tolvane::testing::keyElements;
using tolvane::testing::treeFromJSON;

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace

TEST(ElementText, RowsShowWhatDiffers) {
    struct Case {
        const char* element;  // the second node of its tree, so its ref is e2
        std::string row;
    };
    // Repeats drop out: an id or placeholder equal to the label is left out, and so is a value
    // equal to the placeholder. Label "Name", value "Anna" and placeholder "Name" leave only the
    // first two. A value of "1" reads as on for a Switch, but a Button keeps value="1". Quotes
    // become apostrophes and newlines become spaces, though an id keeps its quotes. An empty label
    // still prints, unlike a missing one.
    const std::vector<Case> cases = {
        {R"({"y":"Button"})", "e2 Button"},
        {R"({"y":"Button","l":""})", "e2 Button \"\""},
        {R"({"y":"StaticText","l":"Line one\nsaid \"hi\""})", "e2 StaticText \"Line one said 'hi'\""},
        {R"({"y":"Switch","l":"Wi-Fi","v":"1"})", "e2 Switch \"Wi-Fi\" on"},
        {R"({"y":"Toggle","v":"0"})", "e2 Toggle off"},
        {R"({"y":"CheckBox","l":"Agree","v":"mixed"})", "e2 CheckBox \"Agree\" value=\"mixed\""},
        {R"({"y":"Slider","l":"Volume","v":"50%","t":["Adjustable"]})", "e2 Slider \"Volume\" value=\"50%\""},
        {R"({"y":"Button","l":"Play","v":"1"})", "e2 Button \"Play\" value=\"1\""},
        {R"({"y":"TextField","v":"Name","ph":"Name"})", "e2 TextField placeholder=\"Name\""},
        {R"({"y":"TextField","l":"Name","v":"Name","ph":"Name"})", "e2 TextField \"Name\""},
        {R"({"y":"TextField","l":"Name","v":"Anna","ph":"Name"})", "e2 TextField \"Name\" value=\"Anna\""},
        {R"({"y":"TextField","ph":"Say \"x\"\n"})", "e2 TextField placeholder=\"Say 'x' \""},
        {R"({"y":"Button","l":"Save","id":"Save"})", "e2 Button \"Save\""},
        {R"({"y":"Button","l":"Save","id":"save \"it\""})", "e2 Button \"Save\" id=save \"it\""},
        {R"({"y":"Link","u":"https://a.example/\"q\""})", "e2 Link url=https://a.example/'q'"},
        {R"({"y":"Button","e":0,"s":1})", "e2 Button selected disabled"},
        {R"({"y":"TextField","fo":1,"t":["Header"],"hl":3})", "e2 TextField focused heading 3"},
        {R"({"y":"StaticText","t":["Header","Adjustable"]})", "e2 StaticText heading adjustable"},
        {R"({"y":"Adjustable","t":["Adjustable"]})", "e2 Adjustable"},
        {R"({"y":"Table","e":0})", "e2 Table disabled scrollable"},
        {R"({"y":"Other","l":"a","v":"b","ph":"c","id":"d","u":"e","s":1,"e":0,"fo":1,"hl":1,"t":["Adjustable"]})",
         "e2 Other \"a\" value=\"b\" placeholder=\"c\" id=d url=e selected disabled focused heading 1 adjustable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The empty object takes index 0, so the element under test lands at index 1 and prints as
        // e2.
        const auto tree = treeFromJSON(std::string("[{},") + c.element + "]");
        EXPECT_EQ(tree.nodes[1].rowText(false), c.row);
        EXPECT_EQ(tree.nodes[1].rowText(true), c.row);  // no frame, no geometry
    }

    // Each é is two bytes in UTF-8, yet the cut comes after 160 of them, not after 160 bytes.
    const auto longLabel = treeFromJSON(R"([{"l":")" + repeated("é", 200) + R"("}])");
    EXPECT_EQ(longLabel.nodes[0].rowText(false), "e1 Other \"" + repeated("é", 160) + "…\"");
    // This emoji is two code points, a thumb and a skin tone, so the limit counts characters as a
    // reader sees them. Exactly 160 still fit without an ellipsis.
    const auto exactly = treeFromJSON(R"([{"l":")" + repeated("👍🏽", 160) + R"("}])");
    EXPECT_EQ(exactly.nodes[0].rowText(false), "e1 Other \"" + repeated("👍🏽", 160) + "\"");
}

TEST(ElementText, GeometryIsTheRoundedFrameAndAFarTapPoint) {
    struct Case {
        const char* element;
        std::string geometry;
    };
    // Halves round away from zero: 10.5 gives 11 and -0.5 gives -1. A negative size is turned
    // round, so x 110 with width -100 becomes x 10 with width 100. The tap point shows only when
    // it is more than 8 points from the centre (50,20) in a straight line: (55,26) is about 7.8
    // away, (56,26.5) about 8.8. It may lie half a point outside the frame, but not two.
    const std::vector<Case> cases = {
        {R"({"f":[10.5,-0.5,100.49,44]})", " (11,-1,100,44)"},
        {R"({"f":[-2.5,2.5,0,0]})", " (-3,3,0,0)"},
        {R"({"f":[110,50,-100,-40]})", " (10,10,100,40)"},
        {R"({"f":[0,0,100,40],"c":[50,20]})", " (0,0,100,40)"},
        {R"({"f":[0,0,100,40],"c":[58,20]})", " (0,0,100,40)"},
        {R"({"f":[0,0,100,40],"c":[58.1,20]})", " (0,0,100,40) tap=(58,20)"},
        {R"({"f":[0,0,100,40],"c":[55,26]})", " (0,0,100,40)"},
        {R"({"f":[0,0,100,40],"c":[56,26.5]})", " (0,0,100,40) tap=(56,27)"},
        {R"({"f":[0,0,100,40],"c":[100.5,39.5]})", " (0,0,100,40) tap=(101,40)"},
        {R"({"f":[0,0,100,40],"c":[102,20]})", " (0,0,100,40)"},
        {R"({"c":[500,500]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        const auto tree = treeFromJSON(std::string("[") + c.element + "]");
        EXPECT_EQ(tree.nodes[0].rowText(true), "e1 Other" + c.geometry);
        EXPECT_EQ(tree.nodes[0].rowText(false), "e1 Other");
    }
}

TEST(ElementText, CoordinateTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    // A negative value that rounds to zero loses its sign. The last case is a border: as a double
    // it becomes 2^63, one more than the largest int64, so it cannot be converted to that type and
    // takes the exponent form.
    const std::vector<Case> cases = {
        {0, "0"},          {-0.0, "0"},       {-0.4, "0"},         {0.5, "1"},      {-0.5, "-1"},
        {2.5, "3"},        {-2.5, "-3"},      {844.49, "844"},     {1e15, "1000000000000000"},
        {1e20, "1e+20"},   {-1e20, "-1e+20"}, {inf, "inf"},        {-inf, "-inf"},
        {9223372036854775807.0, "9.22337e+18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(coordinateText(c.value), c.text);
    }
}

TEST(ElementText, LetterScripts) {
    struct Case {
        const char* text;
        const char* script;
        std::optional<bool> latin;
    };
    // The first code point decides: e with a combining accent after it is Latin, but with the
    // accent in front it is not. Digits, emoji and scripts without a name here give "non-Latin",
    // while empty text gives "other" and no answer on Latin.
    const std::vector<Case> cases = {
        {"", "other", std::nullopt},  {"a", "Latin", true},         {"Z", "Latin", true},
        {"é", "Latin", true},         {"ẞ", "Latin", true},         {"Ɑ", "Latin", true},
        {"Ꝁ", "Latin", true},         {"ab", "Latin", true},        {"1", "non-Latin", false},
        {"α", "Greek", false},        {"ἀ", "Greek", false},        {"д", "Cyrillic", false},
        {"Ԁ", "Cyrillic", false},     {"ա", "Armenian", false},     {"א", "Hebrew", false},
        {"ب", "Arabic", false},       {"ݐ", "Arabic", false},       {"क", "Devanagari", false},
        {"ก", "Thai", false},         {"ა", "Georgian", false},     {"한", "Korean", false},
        {"ᄀ", "Korean", false},       {"ㅂ", "Korean", false},      {"か", "Japanese", false},
        {"カ", "Japanese", false},    {"ㄅ", "Chinese", false},     {"ˇ", "Chinese", false},
        {"ˊ", "Chinese", false},      {"˙", "Chinese", false},      {"中", "Chinese", false},
        {"ᚠ", "non-Latin", false},    {"ߊ", "non-Latin", false},    {"😀", "non-Latin", false},
        {"e\u0301", "Latin", true},   {"\u0301e", "non-Latin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(letterScript(c.text), c.script);
        EXPECT_EQ(isLatinLetter(c.text), c.latin);
    }
}

TEST(ElementText, TheDominantScriptOfATextAndOfCounts) {
    struct TextCase {
        const char* text;
        std::optional<std::string> script;
    };
    // Letters vote for their script. "abc где" is three against three and goes to Cyrillic,
    // because Latin loses ties; "abcd где" is four against three and stays Latin.
    const std::vector<TextCase> texts = {
        {"abc где", "Cyrillic"},
        {"αβγ где", "Cyrillic"},
        {"abcd где", "Latin"},
        {"123 !?", std::nullopt},
        {"", std::nullopt},
        {"किताब abc", "Devanagari"},  // three characters with their vowel signs against three
        {"किताब abcd", "Latin"},      // the vowel signs are no letters of their own
        {"ᚠᚢ ab", "non-Latin"},       // two against two: any script beats "Latin"
        {"ᚠᚢ αβ", "Greek"},
        {"日本語です", "Chinese"},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AccessibilityTree::Keyboard::script(c.text), c.script);
    }

    struct CountCase {
        std::map<std::string, std::int64_t> counts;
        std::optional<std::string> script;
    };
    // In these ties Latin yields to any other entry, "non-Latin" yields to a named script, and of
    // two named scripts the one that sorts first wins. The order written here has no effect, since
    // std::map sorts its keys.
    const std::vector<CountCase> counts = {
        {{}, std::nullopt},
        {{{"Latin", 3}}, "Latin"},
        {{{"Latin", 2}, {"Cyrillic", 2}}, "Cyrillic"},
        {{{"Latin", 2}, {"non-Latin", 2}}, "non-Latin"},
        {{{"Greek", 1}, {"Cyrillic", 1}, {"Latin", 1}}, "Cyrillic"},
        {{{"Korean", 1}, {"non-Latin", 1}}, "Korean"},
        {{{"Latin", 3}, {"Greek", 2}}, "Latin"},
        {{{"Arabic", 1}, {"Thai", 4}}, "Thai"},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        EXPECT_EQ(dominantScript(c.counts), c.script);
    }
}

TEST(ElementText, TheKeysRow) {
    // ASSERT cannot be used in a lambda that returns a value, so a missing board is reported by
    // EXPECT and answered with an empty text.
    auto summary = [](const std::string& elements) {
        const auto board = treeFromJSON("[" + elements + "]").keyboard({390, 844});
        EXPECT_TRUE(board);
        return board ? board->keysSummary() : std::string();
    };
    // Has an id but no label, so it is not counted as a character key: 26 letters plus this key
    // still report 26.
    const std::string shift = R"({"y":"Key","id":"shift","f":[0,550,40,40]})";
    std::vector<std::string> alphabet;
    for (char c = 'a'; c <= 'z'; ++c) alphabet.emplace_back(1, c);

    // At most twelve keys are listed. The ellipsis stands for the other fourteen here, and is
    // absent below when there are exactly twelve.
    EXPECT_EQ(summary(keyElements(alphabet) + "," + shift),
              "Keys \"a\" \"b\" \"c\" \"d\" \"e\" \"f\" \"g\" \"h\" \"i\" \"j\" \"k\" \"l\" … (26 character keys, "
              "Latin letters: type_text types text; include_keyboard lists every key)");
    const std::vector<std::string> twelve(alphabet.begin(), alphabet.begin() + 12);
    EXPECT_EQ(summary(keyElements(twelve) + "," + shift),
              "Keys \"a\" \"b\" \"c\" \"d\" \"e\" \"f\" \"g\" \"h\" \"i\" \"j\" \"k\" \"l\" (12 character keys, "
              "Latin letters: type_text types text; include_keyboard lists every key)");
    // The last label is escaped twice: C++ yields a backslash and a quote, JSON reads a quote, and
    // the summary prints an apostrophe. With no letters among the keys, the part about letters is
    // left out.
    EXPECT_EQ(summary(keyElements({"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\\\""}) + "," +
                      R"({"y":"Key","id":"delete","f":[0,550,40,40]})"),
              "Keys \"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\" \"9\" \"0\" \"'\" (11 character keys: type_text "
              "types text; include_keyboard lists every key)");
    EXPECT_EQ(summary(keyElements({"й", "ц", "у", "к", "е", "н", "г", "ш"}) + "," + shift),
              "Keys \"й\" \"ц\" \"у\" \"к\" \"е\" \"н\" \"г\" \"ш\" (8 character keys, Cyrillic letters: type_text "
              "types text; include_keyboard lists every key)");
    // A next-keyboard button alone is enough to make a board. Its key list is empty, so the spaces
    // around the list meet.
    EXPECT_EQ(summary(R"({"y":"Button","l":"Next keyboard","f":[0,780,40,40]})"),
              "Keys  (0 character keys: type_text types text; include_keyboard lists every key)");
}
