/*
 * Checks how FlowParser reads YAML into a JSON root and a map from value paths to line numbers,
 * and what it reports when it can't. Plain scalars are typed by the flow's own narrow rules, and
 * anything else stays text. Broken input arrives as FlowProblems, from which problemOf() takes the
 * single problem so that tests can compare its place and exact message. Limits on repeated aliases
 * and on nesting are covered at the end.
 */
#include "flows/FlowParser.h"
#include "flows/FlowProblem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// Uses the non-fatal checks because the fatal ones of GoogleTest work only in functions that
// return void. When the text reads without a problem, the failure is recorded and an empty problem
// is returned, so the caller's comparison fails too.
FlowProblem problemOf(const std::string& text, const std::string& name = "login.yaml") {
    try {
        FlowParser::readYAML(text, name);
    } catch (const FlowProblems& error) {
        EXPECT_EQ(error.problems.size(), 1u);
        return error.problems.front();
    }
    ADD_FAILURE() << "read without a problem: " << text;
    return {};
}

json rootOf(const std::string& text) { return FlowParser::readYAML(text, "flow.yaml").root; }

TEST(FlowYAMLReading, PlainScalarsAreTypedByTheFlowRules) {
    struct Case {
        const char* yaml;
        json expected;
    };
    // A number is taken as one only if its text is the form the number is written in: 30, 2.5 and
    // 1e+16 are, while 3.0, 007, +5 and 1e3 stay text. One past INT64_MAX stays text too, so no
    // digit is lost. Booleans and null are accepted in lower case, capitalized or in upper case,
    // not as tRUE or yes, even with a !!bool tag. Quotes, block style and the tags "!" and "!mine"
    // all give text. Keys remain texts as written, and "<<" is an ordinary key that merges
    // nothing.
    const std::vector<Case> cases = {
        {"on: true", json{{"on", true}}},
        {"enabled: yes", json{{"enabled", "yes"}}},
        {"flag: True", json{{"flag", true}}},
        {"flag: FALSE", json{{"flag", false}}},
        {"flag: tRUE", json{{"flag", "tRUE"}}},
        {"day: 2024-05-01", json{{"day", "2024-05-01"}}},
        {"timeout: 30", json{{"timeout", 30}}},
        {"timeout: -7", json{{"timeout", -7}}},
        {"timeout: 2.5", json{{"timeout", 2.5}}},
        {"timeout: 0.25", json{{"timeout", 0.25}}},
        {"timeout: 3.0", json{{"timeout", "3.0"}}},
        {"code: 007", json{{"code", "007"}}},
        {"n: +5", json{{"n", "+5"}}},
        {"n: 1_000", json{{"n", "1_000"}}},
        {"n: 0x1F", json{{"n", "0x1F"}}},
        {"n: 0o17", json{{"n", "0o17"}}},
        {"n: 1e3", json{{"n", "1e3"}}},
        {"n: .5", json{{"n", ".5"}}},
        {"n: 1:30", json{{"n", "1:30"}}},
        {"n: .inf", json{{"n", ".inf"}}},
        {"n: 1e+16", json{{"n", 1e16}}},
        {"n: 9223372036854775807", json{{"n", INT64_MAX}}},
        {"n: 9223372036854775808", json{{"n", "9223372036854775808"}}},
        {"steps:", json{{"steps", nullptr}}},
        {"steps: []", json{{"steps", json::array()}}},
        {"a: ~\nb: null\nc: Null\nd: nULL", json{{"a", nullptr}, {"b", nullptr}, {"c", nullptr}, {"d", "nULL"}}},
        {"q: '42'\nd: \"42\"", json{{"q", "42"}, {"d", "42"}}},
        {"t: !!int 42\nf: !!float 2.5\ns: !!str 42\nb: !!bool yes\nz: !!null x", json{{"t", 42}, {"f", 2.5}, {"s", "42"}, {"b", "yes"}, {"z", nullptr}}},
        {"t: ! 42\nm: !mine 42", json{{"t", "42"}, {"m", "42"}}},
        {"block: |\n  42\n", json{{"block", "42\n"}}},
        {"1: a\ntrue: b\n~: c", json{{"1", "a"}, {"true", "b"}, {"~", "c"}}},
        {"<<: {a: 1}\nx: =", json{{"<<", json{{"a", 1}}}, {"x", "="}}},
        {"s: \"tab\\there \\u00e9\"", json{{"s", "tab\there \u00e9"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(rootOf(c.yaml), c.expected) << c.yaml;
}

TEST(FlowYAMLReading, NumberValueStandsOnlyForItsOwnText) {
    EXPECT_EQ(FlowParser::numberValue("42"), json(42));
    EXPECT_EQ(FlowParser::numberValue("1e-05"), json(1e-05));
    EXPECT_EQ(FlowParser::numberValue("0.0001"), json(0.0001));
    // Each of these reads as a number elsewhere or comes close, but none is the text its number
    // would be written as, so there is no value. Spaces around the digits are not trimmed.
    for (const char* text : {"-0", "1.50", "1e5", " 4", "4 ", "0x10", ""}) EXPECT_FALSE(FlowParser::numberValue(text)) << text;
}

TEST(FlowYAMLReading, LinesGiveWhereEveryValueStarts) {
    const std::string text =
        "# a flow\n"
        "name: Sign in\n"
        "steps:\n"
        "  - launch_app: com.example\n"
        "  - tap:\n"
        "      text: Sign in\n"
        "  - repeat:\n"
        "      times: 2\n"
        "      steps: [ {swipe: up} ]\n"
        "a/b: 1\n";
    const FlowDocument document = FlowParser::readYAML(text, "login.yaml");
    EXPECT_EQ(document.name, "login.yaml");
    const std::map<std::string, int> expected = {
        {"", 2}, {"/name", 2}, {"/steps", 4}, {"/steps/0", 4}, {"/steps/0/launch_app", 4}, {"/steps/1", 5},
        {"/steps/1/tap", 6}, {"/steps/1/tap/text", 6}, {"/steps/2", 7}, {"/steps/2/repeat", 8},
        {"/steps/2/repeat/times", 8}, {"/steps/2/repeat/steps", 9}, {"/steps/2/repeat/steps/0", 9},
        {"/steps/2/repeat/steps/0/swipe", 9}, {"/a/b", 10},
    };
    EXPECT_EQ(document.lines, expected);
}

TEST(FlowYAMLReading, AliasesRepeatTheAnchoredValueAndItsLine) {
    const FlowDocument document = FlowParser::readYAML("base: &b\n  text: Go\nsteps:\n  - tap: *b\n", "f.yaml");
    EXPECT_EQ(document.root, (json{{"base", {{"text", "Go"}}}, {"steps", json::array({{{"tap", {{"text", "Go"}}}}})}}));
    // The anchor is part of the node, so the map starts on the anchor's line.
    EXPECT_EQ(document.lines.at("/steps/0/tap"), 1);
    EXPECT_EQ(document.lines.at("/steps/0/tap/text"), 2);
}

TEST(FlowYAMLReading, DocumentMarkersAloneGiveNullAndCommentsAloneNothing) {
    // A marker opens a document, so there is a value, if only null. Comments open none, which is
    // reported for the file as a whole, without a line.
    EXPECT_EQ(rootOf("---\n"), json(nullptr));
    EXPECT_EQ(rootOf("--- # c\n..."), json(nullptr));
    const FlowProblem empty = problemOf("# only a comment\n\n   # another\n");
    EXPECT_EQ(empty, (FlowProblem{"login.yaml", std::nullopt, "The file is empty."}));
}

TEST(FlowYAMLReading, ProblemsAreThePlacedMessages) {
    struct Case {
        const char* yaml;
        const char* place;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a: 1\n---\nb: 2\n", "login.yaml:2", "Not valid YAML: but found another document"},
        {"a: 1\n...\n---\nb: 2\n", "login.yaml:3", "Not valid YAML: but found another document"},
        {"steps:\n  - tap: *missing\n", "login.yaml:2", "Not valid YAML: found undefined alias"},
        {"x: *a\ny: &a 1\n", "login.yaml:1", "Not valid YAML: found undefined alias"},
        {"a: &a [ *a ]\n", "login.yaml:1", "Not valid YAML: found undefined alias"},
        {"steps:\n  - tap: {a: 1\n", "login.yaml:3", "Not valid YAML: did not find expected ',' or '}'"},
        {"a: b: c\n", "login.yaml:1", "Not valid YAML: mapping values are not allowed in this context"},
        {"steps:\n  ? [a]\n  : 1\n", "login.yaml:2", "A key is a text."},
        {"steps:\n  - 1: a\n    '1': b\n", "login.yaml:3",
         "1 is twice in one map: a step does one thing (put the next in a step of its own)."},
    };
    for (const auto& c : cases) {
        const FlowProblem problem = problemOf(c.yaml);
        EXPECT_EQ(problem, (FlowProblem{c.place, std::nullopt, c.message})) << c.yaml;
    }
}

TEST(FlowYAMLReading, DuplicateKeysOfOneTypeNameEveryKeyAndTheWholeText) {
    const std::string text = "steps:\n  - tap: a\n    wait: 1\n    tap: b\n    wait: 2\n";
    // Unlike 1 next to '1', keys of the same type are reported together in one message that quotes
    // the text. The position is where the map starts, at the first tap, and it stands in the
    // message only: the place has no line number.
    EXPECT_EQ(problemOf(text).message,
              "Not valid YAML: Parser: expected all keys to be unique but found the following duplicated key(s): "
              "'tap', 'wait'.\nContext:\n" + text + " in line 2, column 5\n");
    EXPECT_EQ(problemOf(text).place, "login.yaml");
}

// The line shown is the file's bytes written out as outside text: a binary
// file's escapes and control characters never reach the terminal, and the
// caret stands under the character as it is shown.
TEST(FlowYAMLReading, ForbiddenCharactersShowTheLineAndColumn) {
    // The é takes two bytes but counts as one column: seven characters for "steps: ", é as the
    // eighth, and the control character at 9, with eight spaces before the caret.
    const FlowProblem problem = problemOf("name: ok\nsteps: \xc3\xa9\x01x\n");
    EXPECT_EQ(problem.place, "login.yaml");
    EXPECT_EQ(problem.message,
              "Not valid YAML: 2:9: error: reader: control characters are not allowed:\nsteps: \xc3\xa9\\u{1}x\n        ^");
    // A byte that is no UTF-8 is shown as the replacement character, so the line printed is valid
    // text.
    EXPECT_EQ(problemOf("a: \xff\n").message,
              "Not valid YAML: 1:4: error: reader: invalid leading UTF-8 octet:\na: \xef\xbf\xbd\n   ^");
    // Only the first forbidden character sets the column, but each one in the line is written as
    // an escape.
    EXPECT_EQ(problemOf("a: \x1b[2J\x1b]0;title\x07\x7f\n").message,
              "Not valid YAML: 1:4: error: reader: control characters are not allowed:\na: \\u{1B}[2J\\u{1B}]0;title"
              "\\u{7}\\u{7F}\n   ^");
    EXPECT_EQ(problemOf("ab\x01\x1b[31m: x\n").message,
              "Not valid YAML: 1:3: error: reader: control characters are not allowed:\nab\\u{1}\\u{1B}[31m: x\n  ^");
}

TEST(FlowYAMLReading, AliasesThatMultiplyValuesAndDeepNestingAreRefused) {
    // Each list repeats the one before it ten times: a0 holds 10 values, a1 100, and a8 would hold
    // a billion, all from nine short lines. The limit has to be applied while aliases are being
    // filled in, as the full value would not fit in memory.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 9; ++i) {
        bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
        bomb += "]\n";
    }
    EXPECT_EQ(problemOf(bomb).message, "Not valid YAML: the aliases repeat more than 100000 values");
    EXPECT_EQ(problemOf(std::string(600, '[') + std::string(600, ']')).message, "Not valid YAML: the values nest more than 512 deep");
    // Neither part is too deep alone, with 400 and 200 levels, but the alias sits inside the 200
    // and brings its 400 along. Depth must therefore be counted through aliases, not just in the
    // text as written.
    std::string nested = "a: &a " + std::string(400, '[') + std::string(400, ']') + "\nb: " + std::string(200, '[') + "*a" +
                         std::string(200, ']') + "\n";
    EXPECT_EQ(problemOf(nested).message, "Not valid YAML: the values nest more than 512 deep");
}

}  // namespace
}  // namespace tolvane
