/*
 * Feeds made-up sets of device keyboards to routeOf and checks the route that comes back: either
 * keys to press in a named layout, or free typing with a named keyboard. Each test is a table of
 * cases, and routeIs compares the result with an ExpectedRoute built by keysRoute or freeRoute.
 * The first table covers devices whose keyboard lists decide the route, the second those where the
 * preferred language has to. Cases share nothing but constant identifiers, so their order doesn't
 * matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "typing/KeyboardRoute.h"

using namespace tolvane;

namespace {

// With hw=Automatic the expected layout follows from the rest of the identifier; a named hw wins,
// as in the case where en_US@sw=QWERTY;hw=German must give German.
constexpr const char* usQwerty = "en_US@sw=QWERTY;hw=Automatic";
constexpr const char* frenchAzerty = "fr_FR@sw=AZERTY;hw=Automatic";
constexpr const char* germanQwertz = "de_DE@sw=QWERTZ-German;hw=Automatic";

using Ids = std::vector<std::string>;

// A route written the way the tables below read: keys with a layout id,
// whether it is sure and the ids of `among`, or free with a keyboard name.
struct ExpectedRoute {
    // Holds a layout id or a keyboard name, and `free` tells which. "German" here with free =
    // false therefore never matches a free route of that name.
    std::string layoutOrKeyboard;
    bool free = false;
    bool sure = false;
    // No list and an empty list are different expectations: nullopt says the route carries no
    // list, Ids{} that it carries one with nothing in it.
    std::optional<std::vector<std::string>> among;
};

ExpectedRoute keysRoute(std::string layout, bool sure, std::optional<std::vector<std::string>> among) {
    return {std::move(layout), false, sure, std::move(among)};
}
// The false and nullopt are only fillers, since routeIs compares nothing but the keyboard name of
// a free route.
ExpectedRoute freeRoute(std::string keyboard) { return {std::move(keyboard), true, false, std::nullopt}; }

struct RouteCase {
    const char* what;
    // Filled in the order current keyboards, second keyboard list, preferred languages, locale.
    // The locale may be nullopt.
    DeviceKeyboards keyboards;
    ExpectedRoute route;
};

::testing::AssertionResult routeIs(const KeyboardRoute& route, const ExpectedRoute& expected) {
    if (const auto* free = route.free()) {
        if (expected.free && free->keyboard == expected.layoutOrKeyboard) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "free(" << free->keyboard << ")";
    }
    // Dereferenced without a check: a route that isn't free must hold keys.
    const auto& keys = *route.keys();
    std::optional<std::vector<std::string>> among;
    if (keys.among) {
        among.emplace();
        // The ids keep the order of the route's list, so {"US", "French"} and {"French", "US"} are
        // unequal.
        for (const auto& layout : *keys.among) among->push_back(layout.id());
    }
    // A keys route where a free one was expected falls through to the failure below, even if the
    // names agree.
    if (!expected.free && keys.layout.id() == expected.layoutOrKeyboard && keys.sure == expected.sure &&
        among == expected.among)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "keys(" << keys.layout.id() << ", sure: " << keys.sure << ", among: ";
    // Keeps the two kinds of emptiness apart in the message: a missing list prints "nothing)", an
    // empty one just ")".
    if (!among) return failure << "nothing)";
    for (const auto& id : *among) failure << id << " ";
    return failure << ")";
}

}  // namespace

TEST(KeyboardRoute, FollowsTheDevicesMixOfInputModes) {
    const std::vector<std::string> en{"en-US"};
    // The list of layouts starts with the current one: French current with U.S. listed before it
    // still gives French, US. An empty current list differs from one with only unusable entries.
    // The former gives French, unsure and without a list; the latter, "@@" and "", takes German
    // from the second list and is sure of it.
    const RouteCase cases[] = {
        {"one U.S. keyboard", {{usQwerty}, {usQwerty}, en, "en_US"}, keysRoute("US", true, Ids{"US"})},
        {"emoji in front of U.S.",
         {{"emoji@sw=Emoji"}, {"emoji@sw=Emoji", usQwerty}, en, "en_US"},
         keysRoute("US", true, Ids{"US"})},
        {"U.S. and French",
         {{usQwerty}, {usQwerty, frenchAzerty}, en, "en_US"},
         keysRoute("US", false, Ids{"US", "French"})},
        {"French first", {{frenchAzerty}, {usQwerty, frenchAzerty}, en, "en_US"},
         keysRoute("French", false, Ids{"French", "US"})},
        {"German alone", {{germanQwertz}, {germanQwertz}, {"de-DE"}, "de_DE"}, keysRoute("German", true, Ids{"German"})},
        {"Austrian and German name one layout",
         {{"de_AT@sw=QWERTZ;hw=Automatic"}, {"de_AT@sw=QWERTZ;hw=Automatic", germanQwertz}, en, "en_US"},
         keysRoute("German", true, Ids{"German"})},
        {"U.S. keys set to a German layout",
         {{"en_US@sw=QWERTY;hw=German"}, {"en_US@sw=QWERTY;hw=German"}, en, "en_US"},
         keysRoute("German", true, Ids{"German"})},
        {"a layout the device picks", {{"id_ID@sw=QWERTY"}, {"id_ID@sw=QWERTY"}, en, "en_US"},
         keysRoute("US", false, std::nullopt)},
        {"U.S. beside a layout the device picks",
         {{usQwerty}, {usQwerty, "id_ID@sw=QWERTY"}, en, "en_US"},
         keysRoute("US", false, std::nullopt)},
        // Converting and non-Latin modes name no Latin layout but keep the
        // route from being sure.
        {"U.S. beside Russian and Pinyin",
         {{usQwerty}, {usQwerty, "ru_RU@sw=Russian;hw=Automatic", "zh_Hans-Pinyin@sw=Pinyin;hw=Automatic"}, en, "en_US"},
         keysRoute("US", false, Ids{"US"})},
        {"Russian current", {{"ru_RU@sw=Russian;hw=Automatic"}, {usQwerty}, en, "en_US"}, freeRoute("Russian")},
        {"Kana current", {{"ja_JP-Kana@sw=Kana;hw=US"}, {usQwerty}, en, "en_US"}, freeRoute("Japanese")},
        {"Pinyin current", {{"zh_Hans-Pinyin@sw=Pinyin;hw=US"}, {}, en, "en_US"}, freeRoute("Chinese")},
        {"a hardware layout without a name", {{"en_US@hw="}, {}, en, "en_US"}, freeRoute("English")},
        {"nothing current", {{}, {frenchAzerty, usQwerty}, en, "en_US"}, keysRoute("French", false, std::nullopt)},
        {"identifiers that aren't modes are dropped",
         {{"@@", ""}, {"@", germanQwertz}, en, "en_US"},
         keysRoute("German", true, Ids{"German"})},
    };
    for (const auto& c : cases) EXPECT_TRUE(routeIs(routeOf(c.keyboards), c.route)) << c.what;
}

TEST(KeyboardRoute, WithoutATypingModeFallsBackOnThePreferredLanguage) {
    // The language picks the layout and the locale only refines it: "fr" with fr_CH gives
    // SwissFrench, while de_DE without any language stays on an unsure US. Sure routes here carry
    // an empty list, because no keyboard named a layout; unsure ones carry none.
    const RouteCase cases[] = {
        // Sure only when a current keyboard exists and nothing contradicts.
        {"dictation current, German preferred", {{"dictation"}, {"emoji@sw=Emoji"}, {"de-DE"}, "de_DE"},
         keysRoute("German", true, Ids{})},
        {"no keyboards, German preferred", {{}, {}, {"de-DE"}, "de_DE"}, keysRoute("German", false, std::nullopt)},
        {"the locale's region", {{"emoji@sw=Emoji"}, {}, {"fr"}, "fr_CH"}, keysRoute("SwissFrench", true, Ids{})},
        {"a preferred language typed with another script", {{"dictation"}, {}, {"ru-RU"}, "ru_RU"},
         freeRoute("Russian")},
        {"a preferred language with a layout the device picks", {{"dictation"}, {}, {"sw"}, std::nullopt},
         keysRoute("US", false, std::nullopt)},
        {"no preferred language", {{"dictation"}, {}, {}, "de_DE"}, keysRoute("US", false, std::nullopt)},
        {"nothing at all", {{}, {}, {}, std::nullopt}, keysRoute("US", false, std::nullopt)},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and `what` names the
    // one that failed.
    for (const auto& c : cases) EXPECT_TRUE(routeIs(routeOf(c.keyboards), c.route)) << c.what;
}
