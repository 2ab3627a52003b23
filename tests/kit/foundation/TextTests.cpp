#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "Deadlines.h"

using namespace tolvane;

// The helpers that hand back views into their text take a string that
// outlives the call, never a temporary one.
template <class T>
concept SplitsIntoLines = requires(T&& t) { text::nonEmptyLines(std::forward<T>(t)); };
template <class T>
concept SplitsIntoWords = requires(T&& t) { text::blankSeparatedWords(std::forward<T>(t)); };
template <class T>
concept SplitsIntoPieces = requires(T&& t) { text::nonEmptyPieces(std::forward<T>(t), ','); };
template <class T>
concept TrimsToAView = requires(T&& t) { text::trimmedSpacesAndTabs(std::forward<T>(t)); };
static_assert(!SplitsIntoLines<std::string> && !SplitsIntoWords<std::string> && !SplitsIntoPieces<std::string> &&
              !TrimsToAView<std::string>);
static_assert(SplitsIntoLines<const std::string&> && SplitsIntoWords<std::string&> &&
              SplitsIntoPieces<std::string_view> && TrimsToAView<const char*>);
using namespace tolvane::text;

namespace {

struct FoldCase {
    std::string input;
    std::string expected;
};

}  // namespace

TEST(Text, FoldingIgnoresCaseDiacriticsAndWidth) {
    const std::vector<FoldCase> cases = {
        {"Café", "cafe"},
        {"CAFE", "cafe"},
        {"Cafe\u0301", "cafe"},                // decomposed accent
        {"Ñandú", "nandu"},
        {"ÅNGSTRÖM", "angstrom"},
        {"Ｔｏｌｖａｎｅ１２", "tolvane12"},    // full-width letters and digits
        {"ｶﾀｶﾅ", "カタカナ"},                   // half-width katakana
        {"ﬁle", "file"},                         // the ligature case-folds to two letters
        {"Straße", "strasse"},
        {"İstanbul", "istanbul"},               // capital dotted I: the dot is a diacritic
        {"ø", "ø"},                              // a letter of its own, not an o with a mark
        {"が", "が"},                            // kana voicing is no diacritic
        {"हिन्दी", "हिन्दी"},                     // Indic vowel signs stay
        {"Ελληνικά", "ελληνικα"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(folded(c.input), c.expected) << c.input;

    EXPECT_EQ(folded("Café", {.caseInsensitive = true, .diacriticInsensitive = false, .widthInsensitive = false}),
              "café");
    EXPECT_EQ(folded("Café", {.caseInsensitive = false, .diacriticInsensitive = true, .widthInsensitive = false}),
              "Cafe");
    EXPECT_EQ(folded("Ａb", {.caseInsensitive = false, .diacriticInsensitive = false, .widthInsensitive = true}), "Ab");
}

TEST(Text, NormalizationForms) {
    const std::string composed = "\u00e9";
    const std::string decomposed = "e\u0301";
    EXPECT_EQ(nfc(decomposed), composed);
    EXPECT_EQ(nfd(composed), decomposed);
    EXPECT_EQ(nfkc("ﬁ①"), "fi1");
}

TEST(Text, GraphemeCountsAndPrefixes) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},                                   // letter with combining accent
        {"👍🏽", 1},                                      // emoji with skin tone
        {"🇩🇪🇫🇷", 2},                                      // two flags
        {"👩‍👩‍👧‍👦", 1},                                        // family joined by ZWJ
        {"\r\n", 1},
        {"한국어", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;

    EXPECT_EQ(prefixGraphemes("👍🏽🇩🇪abc", 2), "👍🏽🇩🇪");
    EXPECT_EQ(prefixGraphemes("abc", 10), "abc");
    EXPECT_EQ(prefixGraphemes("abc", 0), "");
    EXPECT_EQ(prefixGraphemes("e\u0301x", 1), "e\u0301");

    EXPECT_EQ(graphemes(""), std::vector<std::string>{});
    EXPECT_EQ(graphemes("e\u0301👍🏽\r\nकि"), (std::vector<std::string>{"e\u0301", "👍🏽", "\r\n", "कि"}));
}

TEST(Text, AlphabeticAndNumericScalars) {
    struct Case {
        char32_t scalar;
        bool alphabetic;
        bool numeric;
    };
    const std::vector<Case> cases = {
        {U'a', true, false},  {U'é', true, false},     {U'д', true, false},  {U'中', true, false}, {U'三', true, true},
        {U'7', false, true},  {U'٣', false, true},     {U'½', false, true},  {U'\u093F', true, false},
        {U' ', false, false}, {U'!', false, false},    {U'👍', false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.scalar));
        EXPECT_EQ(isAlphabetic(c.scalar), c.alphabetic);
        EXPECT_EQ(isNumeric(c.scalar), c.numeric);
    }
    EXPECT_EQ(firstScalar(""), std::nullopt);
    EXPECT_EQ(firstScalar("é!"), U'é');
    EXPECT_EQ(firstScalar("👍🏽"), U'👍');
    EXPECT_EQ(firstScalar("\xff"), U'\uFFFD');
}

TEST(Text, LossyDecodingReplacesEachInvalidSequence) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::string r = "\uFFFD";
    const std::vector<Case> cases = {
        {"plain ✓", "plain ✓"},
        {"a\x80z", "a" + r + "z"},                      // stray continuation byte
        {"a\xF0\x9F\x98z", "a" + r + "z"},              // truncated four-byte sequence: one replacement
        {"a\xC0\x80z", "a" + r + r + "z"},              // overlong NUL: two bytes, two replacements
        {"a\xED\xA0\x80z", "a" + r + r + r + "z"},      // encoded surrogate
        {"\xFF", r},
        {"end\xE2\x82", "end" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromBytesLossy(c.bytes), c.expected);
        EXPECT_EQ(isValidUTF8(c.bytes), c.bytes == c.expected);
        std::vector<std::uint8_t> raw(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(fromBytesLossy(raw), c.expected);
        EXPECT_EQ(fromUTF32(toUTF32(c.bytes)), c.expected);
    }
    EXPECT_TRUE(isValidUTF8(std::string("nul\0inside", 10)));
}

TEST(Text, CaseMappingAndTrimming) {
    EXPECT_EQ(lowercased("ÀÉÎ İ"), "àéî i̇");
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    // Pure ASCII maps letter by letter and leaves everything else; one
    // character beyond it (the Kelvin sign, a long s) brings the whole
    // Unicode mapping back.
    std::string ascii, lower, upper;
    for (int c = 0; c < 128; ++c) {
        ascii += static_cast<char>(c);
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    EXPECT_EQ(lowercased(ascii), lower);
    EXPECT_EQ(uppercased(ascii), upper);
    EXPECT_EQ(lowercased("Content-\u212A"), "content-k");
    EXPECT_EQ(uppercased("po\u017Ft"), "POST");
    // The view without a string of its own lowers exactly as lowercased,
    // short or long, ASCII or not.
    for (const std::string& text : {std::string(), std::string("Mcp-Session-Id"), ascii, ascii + ascii,
                                    std::string("Content-\u212A"), std::string(64, 'X'), std::string(65, 'X')})
        EXPECT_EQ(LowercasedView(text).view(), lowercased(text)) << text;
    // ASCII letters in either case; every other byte only as itself.
    EXPECT_TRUE(containsASCIIFolded("/USERS/Ann", "/users/"));
    EXPECT_TRUE(containsASCIIFolded("x@y", "@"));
    EXPECT_TRUE(containsASCIIFolded("anything", ""));
    EXPECT_FALSE(containsASCIIFolded("/Users", "/users/"));
    EXPECT_FALSE(containsASCIIFolded("[HOME]", "{home}"));
    EXPECT_FALSE(containsASCIIFolded("\u212Aelvin", "kelvin"));
    EXPECT_EQ(trimmed(" \t\n\u00A0\u3000 inner  text \u2028\r\n"), "inner  text");
    EXPECT_EQ(trimmed("\u200Bzero width\u200B"), "\u200Bzero width\u200B");  // not white space
    EXPECT_EQ(trimmed("   "), "");

    EXPECT_TRUE(isWhitespace(U'\u00A0'));
    EXPECT_TRUE(isWhitespace(U'\u2029'));
    EXPECT_FALSE(isWhitespace(U'\u200B'));
    EXPECT_TRUE(isLetterOrDigit(U'é'));
    EXPECT_TRUE(isLetterOrDigit(U'\u0301'));  // marks count, as in the platform's alphanumerics
    EXPECT_TRUE(isLetterOrDigit(U'٣'));
    EXPECT_FALSE(isLetterOrDigit(U'-'));
    EXPECT_FALSE(isLetterOrDigit(U'👍'));
}

TEST(Text, JoinedPutsTheSeparatorBetweenEachTwoPiecesOnly) {
    using Pieces = std::vector<std::string>;
    const struct {
        Pieces pieces;
        const char* separator;
        const char* all;
        const char* nonEmpty;
    } cases[] = {
        {{}, ", ", "", ""},
        {{"one"}, ", ", "one", "one"},
        {{"a", "b", "c"}, ", ", "a, b, c", "a, b, c"},
        // Empty pieces keep their place, or are left out with the separators they would bring.
        {{"", "b"}, "; ", "; b", "b"},
        {{"a", "", "c"}, "/", "a//c", "a/c"},
        {{"a", ""}, "\n", "a\n", "a"},
        {{"", ""}, " · ", " · ", ""},
        // A separator of several bytes or none at all.
        {{"Lab", "iPhone 17"}, " \u00B7 ", "Lab \u00B7 iPhone 17", "Lab \u00B7 iPhone 17"},
        {{"x", "y"}, "", "xy", "xy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined(c.pieces, c.separator), c.all) << c.all;
        EXPECT_EQ(joinedNonEmpty(c.pieces, c.separator), c.nonEmpty) << c.all;
        const std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(joined(views, c.separator), c.all) << c.all;
    }
    EXPECT_EQ(joined({std::string("Tolvane"), "1.0"}, " "), "Tolvane 1.0");
    EXPECT_EQ(joinedNonEmpty({std::string("Tolvane"), "", "(7)"}, " "), "Tolvane (7)");
}

TEST(Text, ContainingAsWordsSplitsNoWord) {
    struct Case {
        std::string_view haystack, needle;
        bool contained;
    };
    for (const auto& c : std::vector<Case>{
             {"row 2", "row 2", true},
             {"row 2 of 5", "row 2", true},
             {"row 24", "row 2", false},
             {"row 24, row 2", "row 2", true},  // a later place counts
             {"arrow 2", "row 2", false},
             {"(row 2)", "row 2", true},
             {"loading…", "loading", true},
             {"loading…", "…", true},    // no word at the needle's ends: nothing to split
             {"cafés", "café", false},   // a letter beyond ASCII
             {"été", "t", false},
             {"2١", "2", false},               // an Arabic-Indic digit
             {"row 2", "", false},
         }) {
        SCOPED_TRACE(std::string(c.haystack) + " / " + std::string(c.needle));
        EXPECT_EQ(text::containsAsWords(c.haystack, c.needle), c.contained);
    }
}

TEST(Text, DecimalIntegersAndFixedDigits) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"42", 42},         {"+42", 42},
        {"-42", -42},       {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"+-1", std::nullopt}, {"-+1", std::nullopt},
        {"4K", std::nullopt},  {" 1", std::nullopt},
        {"", std::nullopt},    {"-", std::nullopt},
        {"\u0661", std::nullopt},  // an Arabic-Indic one
    };
    for (const auto& [given, value] : cases) EXPECT_EQ(decimalInteger(given), value) << given;
    EXPECT_EQ(fixedDigits("2024-03-05", 5, 2), 3);
    EXPECT_EQ(fixedDigits("2024-03-05", 0, 4), 2024);
    EXPECT_EQ(fixedDigits("2024-03-05", 3, 2), std::nullopt);
    EXPECT_EQ(fixedDigits("2024", 3, 2), std::nullopt);
    EXPECT_EQ(fixedDigits("2024", 5, 0), std::nullopt);
}

TEST(Text, CaseInsensitiveComparison) {
    EXPECT_EQ(compareCaseInsensitive("iPhone", "IPHONE"), 0);
    EXPECT_EQ(compareCaseInsensitive("Straße", "STRASSE"), 0);
    EXPECT_EQ(compareCaseInsensitive("caf\u00e9", "CAFE\u0301"), 0);  // canonical equivalence
    EXPECT_LT(compareCaseInsensitive("apple", "Banana"), 0);
    EXPECT_GT(compareCaseInsensitive("b", "A"), 0);
    EXPECT_LT(compareCaseInsensitive("abc", "abcd"), 0);
    EXPECT_NE(compareCaseInsensitive("cafe", "café"), 0);  // diacritics still count

    EXPECT_TRUE(equalsCaseInsensitive("Lab's iPad", "LAB'S IPAD"));
    EXPECT_TRUE(containsCaseInsensitive("Error: Connection REFUSED", "connection refused"));
    EXPECT_TRUE(containsCaseInsensitive("MASSE", "ß"));
    EXPECT_FALSE(containsCaseInsensitive("café", "cafe"));
    EXPECT_TRUE(containsCaseInsensitive("anything", ""));
}

TEST(Text, NumericComparisonHasNoLocale) {
    const std::vector<std::string> sorted = {"1.9", "1.10", "2", "Item 2", "Item 10", "Item 10a", "iPad", "iPhone 9",
                                             "iPhone 16"};
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_LT(compareNumeric(sorted[i], sorted[i + 1]), 0) << sorted[i] << " < " << sorted[i + 1];
        EXPECT_GT(compareNumeric(sorted[i + 1], sorted[i]), 0);
    }
    EXPECT_EQ(compareNumeric("v18.0", "v18.0"), 0);
    EXPECT_EQ(compareNumeric("a007", "a7"), 0);  // the same number
    EXPECT_LT(compareNumeric("IPad", "iPad"), 0);  // code point order, case counts
    EXPECT_LT(compareNumeric("x99999999999999999999998", "x99999999999999999999999"), 0);  // beyond 64 bits
    EXPECT_LT(compareNumeric("", "0"), 0);
}

TEST(Text, LocalizedStandardOrderIsFinderLike) {
    std::vector<std::string> names = {"item 10", "Item 2", "item 1", "Zebra", "apple", "Äpple", "Apple", "iPhone 15 Pro",
                                      "iPhone 15", "iPhone 9"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return localizedStandardCompare(a, b) < 0; });
    const std::vector<std::string> expected = {"apple",    "Apple",     "Äpple",         "iPhone 9", "iPhone 15",
                                               "iPhone 15 Pro", "item 1", "Item 2",    "item 10",  "Zebra"};
    EXPECT_EQ(names, expected);

    // Texts that differ only in case still get a fixed order, both ways round.
    EXPECT_EQ(localizedStandardCompare("a", "A"), -localizedStandardCompare("A", "a"));
    EXPECT_NE(localizedStandardCompare("a", "A"), 0);
    EXPECT_EQ(localizedStandardCompare("same", "same"), 0);
}

TEST(Regex, GroupsAnchorsAndOptions) {
    Regex version(R"((\d+)\.(\d+)(?:\.(\d+))?)");
    auto m = version.firstMatch("iOS 17.4 and 18.0.1");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groups[0], "17.4");
    EXPECT_EQ(m->groups[1], "17");
    EXPECT_EQ(m->groups[2], "4");
    EXPECT_EQ(m->groups[3], std::nullopt);  // the optional group took no part

    auto all = version.allMatches("iOS 17.4 and 18.0.1");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].groups[3], "1");

    EXPECT_TRUE(Regex("^abc$").matches("abc"));
    EXPECT_FALSE(Regex("abc").matches("xabc"));  // the whole text must match
    EXPECT_TRUE(Regex("abc").search("xabcx"));
    EXPECT_FALSE(Regex("^two$").search("one\ntwo\nthree"));
    EXPECT_TRUE(Regex("^two$", {.multiline = true}).search("one\ntwo\nthree"));
    EXPECT_FALSE(Regex("a.b").search("a\nb"));
    EXPECT_TRUE(Regex("a.b", {.dotMatchesNewlines = true}).search("a\nb"));
    EXPECT_TRUE(Regex("CAFÉ", {.caseInsensitive = true}).matches("café"));
    EXPECT_FALSE(Regex("CAFÉ").matches("café"));

    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
    EXPECT_THROW(Regex("[z-a]"), std::invalid_argument);
}

TEST(Regex, ATimeLimitEndsRunawayBacktrackingWithAnError) {
    // Nested repetition before a text that almost matches backtracks for
    // longer than any test would wait without the limit.
    const std::string almost = std::string(40, 'a') + "b";
    const Regex runaway("(a+)+$", {.timeLimit = 10});
    EXPECT_THROW(runaway.search(almost), RegexTimeOut);
    EXPECT_THROW(runaway.matches(almost), RegexTimeOut);
    EXPECT_THROW(runaway.firstMatch(almost), RegexTimeOut);
    EXPECT_THROW(runaway.allMatches(almost), RegexTimeOut);
    // Within the limit the answers are the usual ones.
    EXPECT_TRUE(runaway.search("aaa"));
    EXPECT_FALSE(Regex("row \\d+ x", {.timeLimit = 10}).search(std::string(5000, 'r')));
}

TEST(Regex, OffsetsAreUTF8Bytes) {
    const std::string text = "größe: 42 👍🏽 ok 7";
    auto all = Regex(R"(\d+)").allMatches(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(text.substr(all[0].begin, all[0].end - all[0].begin), "42");
    EXPECT_EQ(all[0].begin, text.find("42"));
    EXPECT_EQ(all[1].begin, text.rfind('7'));
    EXPECT_EQ(all[1].end, text.size());

    // Emoji and other characters beyond the 16-bit range count as one character.
    auto m = Regex("^.(.)").firstMatch("👍x");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groups[1], "x");
    EXPECT_EQ(m->end, std::string("👍x").size());
}

TEST(Regex, ReplaceTemplates) {
    struct Case {
        std::string pattern;
        std::string text;
        std::string replacement;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"((\w+)@(\w+))", "mail anna@host now", "$2 at $1", "mail host at anna now"},
        {R"((\d+))", "a1b22", "<$1>", "a<1>b<22>"},
        {R"((\d))", "7", "$10", "70"},                 // one group: "$10" is group 1, then "0"
        {R"(x)", "axb", "\\$1", "a$1b"},               // escaped dollar
        {R"(x)", "axb", "$", "a$b"},                   // a dollar without digits is plain text
        {R"(x)", "axb", "\\\\", "a\\b"},               // escaped backslash
        {R"((a)|(b))", "ab", "[$1$2]", "[a][b]"},      // a group that took no part gives nothing
        {R"(x)", "axb", "$5", "ab"},                   // a group that doesn't exist gives nothing
        {R"(\s+)", "a  b\t\tc", " ", "a b c"},
        {R"(^)", "line", "> ", "> line"},              // empty match at the start
        {R"(é)", "résumé", "e", "resume"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.expected) << c.pattern << " / " << c.replacement;
}

TEST(Regex, OnePatternServesManyThreadsAtOnce) {
    const Regex pattern(R"(id=(\d+);name=(\w+))", {.caseInsensitive = true});
    std::atomic<int> failures{0};
    std::vector<tolvane::testing::EndingThread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const std::string id = std::to_string(t * 1000 + i);
                const std::string name = "n" + std::to_string(t);
                const std::string text = "x ID=" + id + ";NAME=" + name + " y id=1;name=z";
                auto m = pattern.firstMatch(text);
                if (!m || m->groups[1] != id || m->groups[2] != name) ++failures;
                if (pattern.allMatches(text).size() != 2) ++failures;
                if (pattern.replaceAll(text, "$2") != "x " + name + " y z") ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);

    // A moved pattern keeps working in its new place.
    Regex moved = Regex("a+");
    Regex target("b");
    target = std::move(moved);
    EXPECT_TRUE(target.matches("aaa"));
}

TEST(Text, EscapedForDisplayShowsEveryInvisibleCharacterAndKeepsPrintableText) {
    struct Case {
        std::string given;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain text", "plain text"},
        {"Caf\u00E9 \u6771\u4EAC \U0001F44D\U0001F3FD", "Caf\u00E9 \u6771\u4EAC \U0001F44D\U0001F3FD"},
        // A family is one emoji: its joiners stay.
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"\U0001F3F3\uFE0F\u200D\U0001F308", "\U0001F3F3\uFE0F\u200D\U0001F308"},
        // What clears a terminal line and returns to its start.
        {"x\x1B[2K\r? An agent asks", "x\\u{1B}[2K\\u{D}? An agent asks"},
        {"a\tb\nc\x7F", "a\\u{9}b\\u{A}c\\u{7F}"},
        {std::string("nul\0in", 6), "nul\\u{0}in"},
        {"csi\u009B1m", "csi\\u{9B}1m"},
        // Bidirectional overrides, isolates and marks reorder what is shown.
        {"\u202Etxt.exe\u202C", "\\u{202E}txt.exe\\u{202C}"},
        {"\u2066a\u2069\u200F", "\\u{2066}a\\u{2069}\\u{200F}"},
        // Zero-width characters hide text; a lone joiner is one of them.
        {"ab\u200Bc\u200Dd\uFEFF\u00AD", "ab\\u{200B}c\\u{200D}d\\u{FEFF}\\u{AD}"},
        {"\U0001F44D\u200Dx", "\U0001F44D\\u{200D}x"},
        {"line\u2028para\u2029", "line\\u{2028}para\\u{2029}"},
        {"tag\U000E0041", "tag\\u{E0041}"},
        {"bad\xFFz", "bad\uFFFDz"},
        // Already shown: nothing more changes.
        {"\\u{1B}", "\\u{1B}"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedForDisplay(c.given), c.shown) << c.shown;
    EXPECT_EQ(escapedForDisplay("one\ntwo\r\n\x1B", true), "one\ntwo\\u{D}\n\\u{1B}");
    EXPECT_EQ(escapedForDisplay("one\ntwo", true), "one\ntwo");
}

// What escapedForDisplay writes out is left out instead, for a file name:
// an emoji's joiners stay with it.
TEST(Text, WithoutHiddenCharactersLeavesOutWhatEscapingWritesOut) {
    struct Case {
        std::string given;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"Pat's iPhone", "Pat's iPhone"},
        {"iPhone \u202E71 enohPi\u202C", "iPhone 71 enohPi"},
        {"a\u2066b\u2069\u200F\u061Cc", "abc"},
        {"tab\tline\nbreak\r\x1B[2K\x7F", "tablinebreak[2K"},
        {"csi\u009B1m\u2028\u2029", "csi1m"},
        {"ab\u200Bc\u200Dd\uFEFF\u00AD", "abcd"},
        {"tag\U000E0041", "tag"},
        {"Dev \U0001F469\u200D\U0001F4BB", "Dev \U0001F469\u200D\U0001F4BB"},
        {"\u05E9\u05DC\u05D5\u05DD <b>", "\u05E9\u05DC\u05D5\u05DD <b>"},
        {"bad\xFFz", "bad\uFFFDz"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutHiddenCharacters(c.given), c.kept) << c.kept;
}

// A text held in place in a sentence: what it opens is closed at its end,
// closers of nothing are dropped, and text that could reorder what is around
// it is isolated whole; left-to-right text stays as it is.
TEST(Text, IsolatedClosesWhatTheTextOpensAndIsolatesWhatCouldReorder) {
    struct Case {
        const char* what;
        std::string given;
        std::string held;
    };
    const std::vector<Case> cases = {
        {"plain", "~/Videos/Tolvane/iPhone 17.mp4", "~/Videos/Tolvane/iPhone 17.mp4"},
        {"accents", "Caf\u00E9 \u6771\u4EAC", "Caf\u00E9 \u6771\u4EAC"},
        {"an override never closed", "x\u202Eabc", "\u2068x\u202Eabc\u202C\u2069"},
        {"an isolate never closed", "\u2067Lab", "\u2068\u2067Lab\u2069\u2069"},
        {"closers with nothing open", "a\u202Cb\u2069c", "abc"},
        {"an isolate's end closing an override inside it", "\u2066a\u202Eb\u2069c",
         "\u2068\u2066a\u202Eb\u2069c\u2069"},
        {"right-to-left letters", "\u05E9\u05DC\u05D5\u05DD 2", "\u2068\u05E9\u05DC\u05D5\u05DD 2\u2069"},
        {"Arabic digits", "\u0661\u0662", "\u2068\u0661\u0662\u2069"},
        {"invalid bytes", "bad\xFF", "bad\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(isolated(c.given), c.held) << c.what;
}
