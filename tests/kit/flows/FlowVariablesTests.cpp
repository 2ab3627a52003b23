/*
 * Pins down how variable references in flow texts are replaced, listed and traced to secrets. A
 * name is looked up in the run's overrides, then the flow's defaults, then the built-ins, then the
 * environment, and only values from the defaults are expanded further. expand() throws Undefined
 * or Cycle, and value() and expandAny() apply the same rules to one name or a whole JSON value.
 * names() only scans for references, and secretValues() follows them to the environment values
 * they reach.
 */
#include "flows/FlowVariables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// SHADOWED and DIR_OVER are set in several sources to show which one wins. LITERAL and ENV_LITERAL
// hold references that must come back as written, while GREETING leads through WHO to RUN, two
// lookups deep.
FlowVariables sampleVariables() {
    FlowVariables v;
    v.overrides = {{"RUN", "from-run"}, {"LITERAL", "${X}"}, {"SHADOWED", "run wins"}};
    v.defaults = {{"GREETING", "hello ${WHO}"}, {"WHO", "${RUN}"}, {"SHADOWED", "flow"}, {"EMPTY", ""},
                  {"DIR_OVER", "flow dir"}};
    v.environment = {{"HOME", "/home/u"}, {"ENV_LITERAL", "$${A} ${B}"}, {"DIR_OVER", "env"}};
    v.builtIn = {{"FLOW_DIR", "/flows"}, {"DIR_OVER", "builtin"}};
    return v;
}

TEST(FlowVariablesTest, ExpandsTextsAsWritten) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Text that isn't a well-formed reference stays as it is: a lone dollar, an empty name,
    // spaces, a leading digit or a missing closing brace. A default after ":-" is used only when
    // the name is found nowhere, and it is expanded in turn, so "${MISSING:-${ALSO:-deep}}" tries
    // ALSO before it gives "deep".
    const Case cases[] = {
        {"no references", "no references"},
        {"price $5", "price $5"},
        {"ends in $", "ends in $"},
        {"$", "$"},
        {"$${HOME}", "${HOME}"},
        {"$$$${HOME}", "$$${HOME}"},  // only the dollar before the brace is taken
        {"${HOME}/x", "/home/u/x"},
        {"${}", "${}"},
        {"${ A }", "${ A }"},
        {"${A", "${A"},
        {"${1A}", "${1A}"},
        {"${RUN}", "from-run"},
        {"${LITERAL}", "${X}"},                // a run value is never expanded
        {"${ENV_LITERAL}", "$${A} ${B}"},      // nor an environment value
        {"${SHADOWED}", "run wins"},
        {"${DIR_OVER}", "flow dir"},           // a flow variable beats the built-ins and the environment
        {"${FLOW_DIR}", "/flows"},
        {"${GREETING}!", "hello from-run!"},
        {"${EMPTY:-fallback}", ""},            // an empty value is a value
        {"${MISSING:-fallback}", "fallback"},
        {"${MISSING:-}", ""},
        {"${MISSING:-${HOME}}", "/home/u"},
        {"${MISSING:-${ALSO:-deep}}", "deep"},
        {"${MISSING:-{x}}", "{x}"},            // a plain brace opens no level: the default is {x
        {"a${HOME}b${RUN}c", "a/home/ub" "from-runc"},
        {"ü${HOME}ß", "ü/home/uß"},
    };
    const FlowVariables v = sampleVariables();
    for (const auto& c : cases) EXPECT_EQ(v.expand(c.text), c.expected) << c.text;
}

TEST(FlowVariablesTest, ReportsUndefinedNamesInOrderWithTheExactSentence) {
    const FlowVariables v = sampleVariables();
    struct Case {
        const char* text;
        std::vector<std::string> names;
        const char* description;
    };
    // Names are gathered over the whole text, in order and with repeats, before the throw. The
    // hint after --var uses the first name only.
    const Case cases[] = {
        {"${TOKEN}", {"TOKEN"},
         "Variable ${TOKEN} has no value: give it in the flow's variables, with run --var TOKEN=…, or in the "
         "environment."},
        {"${A} and ${B} and ${A}", {"A", "B", "A"},
         "Variables ${A}, ${B}, ${A} have no value: give it in the flow's variables, with run --var A=…, or in the "
         "environment."},
    };
    for (const auto& c : cases) {
        try {
            v.expand(c.text);
            ADD_FAILURE() << c.text << " expanded";
        } catch (const FlowVariables::Undefined& e) {
            EXPECT_EQ(e.names, c.names);
            EXPECT_EQ(std::string(e.what()), c.description);
        }
    }
}

TEST(FlowVariablesTest, AnInnerUndefinedEndsTheExpansion) {
    FlowVariables v;
    v.defaults = {{"URL", "${HOST}/x"}};
    try {
        // Y is undefined as well but not reported: expanding URL throws for HOST before the outer
        // text is read to its end.
        v.expand("${URL} ${Y}");
        FAIL();
    } catch (const FlowVariables::Undefined& e) {
        EXPECT_EQ(e.names, std::vector<std::string>{"HOST"});
    }
}

TEST(FlowVariablesTest, FindsCyclesAmongFlowVariables) {
    struct Case {
        FlowVariables::Values defaults;
        const char* text;
        const char* name;
    };
    // The name reported is the first one met again while its own value is still being expanded. In
    // the last case that goes A, B, then C, which is undefined, so its default leads back to B;
    // the name is B although the text started at A.
    const Case cases[] = {
        {{{"A", "${B}"}, {"B", "${A}"}}, "${A}", "A"},
        {{{"A", "x${A}"}}, "${A}", "A"},
        {{{"A", "${B}"}, {"B", "${C:-${B}}"}}, "go ${A}", "B"},
    };
    for (const auto& c : cases) {
        FlowVariables v;
        v.defaults = c.defaults;
        try {
            v.expand(c.text);
            ADD_FAILURE() << c.text;
        } catch (const FlowVariables::Cycle& e) {
            EXPECT_EQ(e.name, c.name);
            EXPECT_EQ(std::string(e.what()), std::string("Variable ${") + c.name + "} uses itself.");
        }
    }
    // The same variable used twice side by side is no cycle.
    FlowVariables v;
    // A name counts as in use only until its value is done, so the second ${B} is free again. A
    // gives "bb", and two of them "bbbb".
    v.defaults = {{"A", "${B}${B}"}, {"B", "b"}};
    EXPECT_EQ(v.expand("${A}${A}"), "bbbb");
}

TEST(FlowVariablesTest, LooksUpOneName) {
    const FlowVariables v = sampleVariables();
    EXPECT_EQ(v.value("GREETING"), std::optional<std::string>("hello from-run"));
    EXPECT_EQ(v.value("HOME"), std::optional<std::string>("/home/u"));
    // An unknown name gives no value here, where expand() would throw; a cycle still throws.
    EXPECT_EQ(v.value("NOPE"), std::nullopt);
    FlowVariables cyclic;
    cyclic.defaults = {{"A", "${A}"}};
    EXPECT_THROW(cyclic.value("A"), FlowVariables::Cycle);
}

TEST(FlowVariablesTest, ExpandsValuesButNeverKeys) {
    const FlowVariables v = sampleVariables();
    // Numbers, booleans and null pass through unchanged, and nested lists and maps are walked. The
    // key "${HOME}" stays as written even though HOME has a value.
    const json input = {{"${HOME}", "${RUN}"}, {"list", {"${HOME}", 3, true, nullptr, {{"k", "${FLOW_DIR}"}}}},
                        {"n", 2.5}};
    const json expected = {{"${HOME}", "from-run"}, {"list", {"/home/u", 3, true, nullptr, {{"k", "/flows"}}}},
                           {"n", 2.5}};
    EXPECT_EQ(v.expandAny(input), expected);
    EXPECT_THROW(v.expandAny(json{{"a", json::array({"ok", "${NOPE}"})}}), FlowVariables::Undefined);
}

TEST(FlowVariablesTest, NamesTheReferencesOfAValue) {
    struct Case {
        json value;
        std::set<std::string> names;
    };
    // The scan is looser than expand(): "${C" without its brace and "${B-x}" without the colon
    // still count, though expand() leaves an unclosed reference as text. An escaped "$${" names
    // nothing, and neither do map keys, so KEY is missing from the result.
    const Case cases[] = {
        {"$${A}", {}},
        {"${A:-x} ${B-x} ${C", {"A", "B", "C"}},
        {"${ A} ${1B} ${_ok9}", {"_ok9"}},
        {"$$${A} x$${B} ${C}", {"C"}},
        {json{{"${KEY}", "${V}"}, {"l", {"${L}", 1}}}, {"V", "L"}},
        {42, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FlowVariables::names(c.value), c.names) << c.value.dump();
}

TEST(FlowVariablesTest, PicksOutSecretsReachedThroughTheEnvironment) {
    FlowVariables v;
    v.overrides = {{"GIVEN", "long run value"}};
    // SELF refers to itself, which expand() would report as a cycle; collecting secrets must
    // simply end there.
    v.defaults = {{"LOGIN", "${USER}:${PW}"}, {"SELF", "${SELF}"}, {"GIVEN", "${PW}"}};
    v.environment = {{"USER", "zeta"}, {"PW", "alpha-secret"}, {"SHORT", "abc"}, {"WIDE", "ééé"},
                     {"EMOJI", "👍👍👍👍"}, {"FLOW_DIR", "/shadowed/by/builtin"}};
    v.builtIn = {{"FLOW_DIR", "/flows"}};
    using Names = std::set<std::string>;
    using Secrets = std::vector<std::string>;
    // Values under four characters are not treated as secrets: "abc" is left out and "zeta" is in.
    // Characters are counted, not bytes.
    EXPECT_EQ(v.secretValues(Names{"SHORT"}), Secrets{});
    EXPECT_EQ(v.secretValues(Names{"WIDE"}), Secrets{});  // three characters, six bytes
    EXPECT_EQ(v.secretValues(Names{"EMOJI"}), Secrets{"👍👍👍👍"});
    EXPECT_EQ(v.secretValues(Names{"GIVEN"}), Secrets{});  // a run value is not hidden, nor what its flow variable uses
    // The longer value comes first although LOGIN refers to USER before PW.
    EXPECT_EQ(v.secretValues(Names{"LOGIN"}), (Secrets{"alpha-secret", "zeta"}));
    // PW is reached directly and through LOGIN but listed once.
    EXPECT_EQ(v.secretValues(Names{"LOGIN", "PW", "SELF"}), (Secrets{"alpha-secret", "zeta"}));
    // The built-in FLOW_DIR hides the environment's value, so that one is never used and isn't
    // listed. An unknown name is skipped without a throw.
    EXPECT_EQ(v.secretValues(Names{"FLOW_DIR", "NOPE"}), Secrets{});
}

}  // namespace
}  // namespace tolvane
