/*
 * Checks the texts an error carries, English for agents beside one in the set language, together
 * with its optional code and its optional word on whether input was sent. Errors are built
 * directly or through the factories, then read back through their accessors and
 * displayDescription. The remaining tests cover the names of the error codes and the wording of
 * two more specific errors. Only the localization test changes static state, which it has to undo
 * at its end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/TolvaneError.h"

using namespace tolvane;

TEST(TolvaneError, RefusalStartsWithNothingWasSent) {
    auto e = TolvaneError::refusal(ToolErrorCode::invalidArguments, "x");
    EXPECT_EQ(e.message(), "Nothing was sent: x");
    EXPECT_EQ(e.localizedMessage(), "Nothing was sent: x");
    EXPECT_EQ(e.code(), ToolErrorCode::invalidArguments);
    // An empty optional doesn't equal false, so this passes only if the refusal recorded that no
    // input was sent.
    EXPECT_EQ(e.inputSent(), false);
}

TEST(TolvaneError, PlainTextAndAgentTextForms) {
    TolvaneError plain("Take a screenshot to see why.");
    EXPECT_EQ(plain.message(), plain.localizedMessage());
    EXPECT_EQ(plain.description(), "Take a screenshot to see why.");
    EXPECT_FALSE(plain.code().has_value());
    EXPECT_FALSE(plain.inputSent().has_value());

    TolvaneError both(AgentText("Locked.", "Gesperrt."), ToolErrorCode::deviceLocked, true);
    EXPECT_EQ(std::string(both.what()), "Locked.");
    EXPECT_EQ(displayDescription(both), "Gesperrt.");
    EXPECT_EQ(both.inputSent(), true);

    // An exception that carries no localized text is shown by its what().
    std::runtime_error other("plain failure");
    EXPECT_EQ(displayDescription(other), "plain failure");
}

TEST(TolvaneError, LocalizedTextsKeepEnglishForAgents) {
    Localization::setLanguageForTesting("de");
    Localization::addTranslations("de", "Localizable", {{"%@ is busy.", "%@ ist beschäftigt."}});
    // The template with its placeholder is the lookup key; "Tab" goes into the English and the
    // German text alike.
    auto text = AgentText(LocalizedString("%@ is busy.", {"Tab"}));
    EXPECT_EQ(text.english, "Tab is busy.");
    EXPECT_EQ(text.localized, "Tab ist beschäftigt.");
    auto untranslated = AgentText(LocalizedString("No translation for %@.", {"Tab"}));
    EXPECT_EQ(untranslated.english, untranslated.localized);
    auto error = TolvaneError::localized(LocalizedString("%@ is busy.", {"Tab"}), ToolErrorCode::failed);
    EXPECT_EQ(error.message(), "Tab is busy.");
    EXPECT_EQ(error.localizedMessage(), "Tab ist beschäftigt.");
    // EXPECT failures don't end the test, so this cleanup still runs after one.
    Localization::clearTranslations();
    Localization::setLanguageForTesting("");
}

TEST(ToolErrorCode, RawValuesAreCaseSensitiveNames) {
    EXPECT_EQ(fromRawValue<ToolErrorCode>(std::string_view("failed")), ToolErrorCode::failed);
    EXPECT_FALSE(fromRawValue<ToolErrorCode>(std::string_view("Failed")).has_value());
    EXPECT_FALSE(fromRawValue<ToolErrorCode>(std::string_view("")).has_value());
    auto all = allCases<ToolErrorCode>();
    // Adding or removing a code means changing this count.
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all.front(), ToolErrorCode::invalidArguments);
    EXPECT_EQ(all.back(), ToolErrorCode::failed);
    for (auto c : all) EXPECT_EQ(fromRawValue<ToolErrorCode>(rawValue(c)), c);
}

TEST(DeviceLockedError, MessageAndUnlockAdvice) {
    DeviceLockedError android("Pixel 8", "Android");
    EXPECT_EQ(android.message(), "Pixel 8 is locked: Android opens apps and links only once it's unlocked.");
    EXPECT_EQ(android.unlock(), "PIN, pattern or password");
    // The platform name is matched by case: "android" doesn't get the advice "Android" does.
    EXPECT_EQ(DeviceLockedError("Pixel 8", "android").unlock(), "Face ID or passcode");
    // A device not live yet is a device not ready to every caller that
    // doesn't wait for it, and its words say what to do.
    const NotLiveYetError notLive("not connected yet: tunnel");
    EXPECT_EQ(notLive.message(), "not connected yet: tunnel: try again once the mirror is live");
    EXPECT_EQ(notLive.code(), ToolErrorCode::deviceNotReady);
    EXPECT_EQ(notLive.inputSent(), false);
    // Words that already say to try again don't get that advice appended twice.
    const NotLiveYetError withStep("not connected yet (starting): try again once the mirror is live");
    EXPECT_EQ(withStep.message(), "not connected yet (starting): try again once the mirror is live");
}
