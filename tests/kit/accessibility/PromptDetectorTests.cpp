/*
 * Checks how lines of text read from a screen are matched to a known system prompt. An ordered
 * table of rules gives each prompt a kind and a reason; detect returns the match of the first rule
 * that fits any line, or nothing. A separate, looser check looks for a VPN prompt only. The last
 * test changes the language and translations of the whole process and restores them at its end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accessibility/PromptDetector.h"
#include "foundation/Localization.h"

using namespace tolvane;

TEST(PromptDetector, RecognisesThePastePromptByItsButtonsOrItsQuestion) {
    const PromptDetector::Match paste{"paste", "iOS is asking whether an app may paste from another app."};
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::optional<PromptDetector::Match> expected;
    };
    // Button texts must fill the whole line, which is why "Allow Paste?" finds nothing, while the
    // question is found inside a longer line. Case, surrounding blanks and the shape of the
    // apostrophe make no difference, and the Cyrillic case shows that folding goes beyond ASCII.
    const Case cases[] = {
        {"no lines", {}, std::nullopt},
        {"button", {"Allow Paste"}, paste},
        {"button among other lines", {"Notes", "Do you want to allow this?", "Don't Allow Paste"}, paste},
        {"case and blanks around", {"  DON\u2019T ALLOW PASTE \n"}, paste},
        {"question", {"\u201CNotes\u201D would like to paste from \u201CSafari\u201D"}, paste},
        {"pasteboard service named in the question", {"com.apple.dtpasteboardd"}, paste},
        {"upper-case Cyrillic",
         {"\u0420\u0410\u0417\u0420\u0415\u0428\u0418\u0422\u042C "
          "\u0412\u0421\u0422\u0410\u0412\u041A\u0423"},
         paste},
        // A combining tilde equals the precomposed letter of the table.
        {"decomposed letters", {"Na\u0303o permitir colar"}, paste},
        {"button text inside a longer line", {"Allow Paste?"}, std::nullopt},
        {"other text", {"Paste", "Copy", "Select All"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PromptDetector::detect(c.lines), c.expected);
    }
}

namespace {

// Takes the expected reason from the rule table, so the cases name only a kind. An unknown kind
// fails the test without ending it, and the empty match returned then is only a filler.
PromptDetector::Match promptOfKind(const std::string& kind) {
    for (const auto& rule : PromptDetector::rules())
        if (rule.kind == kind) return {rule.kind, rule.reason};
    ADD_FAILURE() << "no rule of kind " << kind;
    return {};
}

}  // namespace

TEST(PromptDetector, RulesStandInTheirOrderOfPrecedence) {
    std::vector<std::string> kinds;
    for (const auto& rule : PromptDetector::rules()) kinds.push_back(rule.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"passcode", "face_id", "touch_id", "apple_account", "vpn", "paste",
                                               "profile", "purchase"}));
    // Compares addresses: each call must hand out the same list, not a fresh one.
    EXPECT_EQ(&PromptDetector::rules(), &PromptDetector::rules());
}

TEST(PromptDetector, NamesEachPromptByItsPhrasesOrWholeLines) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::string> kind;
    };
    // Some names count only as a whole line: "FACE ID" matches, "Use Face ID" does not. "Touch ID
    // for" needs a quoted name after it, in straight or curly quotes. Every case has at least one
    // line, as the trace reads the first.
    const Case cases[] = {
        {{"  Enter Passcode \n"}, "passcode"},
        {{"Enter iPhone Passcode for \u201CSettings\u201D"}, "passcode"},
        {{"FACE ID"}, "face_id"},
        {{"Use Face ID"}, std::nullopt},
        {{"Look at your iPad to continue"}, "face_id"},
        {{"Touch ID"}, "touch_id"},
        {{"Touch ID for \u201CApp Store\u201D"}, "touch_id"},
        {{"Touch ID for \"App Store\""}, "touch_id"},
        {{"Touch ID for App Store"}, std::nullopt},
        {{"Rest your finger on Touch ID"}, "touch_id"},
        {{"Enter the password for jo@example.com"}, "apple_account"},
        {{"\u201CProxy\u201D Would Like to Add VPN Configurations"}, "vpn"},
        {{"Connect to VPN"}, std::nullopt},
        {{"Install Profile"}, "profile"},
        {{"Double Click to Pay"}, "purchase"},
        {{"Double-click to install"}, "purchase"},
        {{"Confirm with Top Button"}, "purchase"},
        {{"Settings", "General", "About"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        const auto match = PromptDetector::detect(c.lines);
        if (!c.kind) {
            EXPECT_EQ(match, std::nullopt);
            // Skips the comparison below, which would read a kind that is not there.
            continue;
        }
        EXPECT_EQ(match, promptOfKind(*c.kind));
    }
}

TEST(PromptDetector, AnEarlierRuleWinsOverAnEarlierLine) {
    struct Case {
        std::vector<std::string> lines;
        std::string kind;
    };
    // In each case both lines match a rule, and the line of the later rule comes first. "Allow
    // Paste" stands before the finger text, but touch_id is third in the table and paste sixth, so
    // touch_id is the answer.
    const Case cases[] = {
        {{"Face ID", "Enter iPhone Passcode"}, "passcode"},
        {{"Allow Paste", "Place your finger on the Home button"}, "touch_id"},
        {{"Install Profile", "Would like to add VPN configuration"}, "vpn"},
        {{"Double Click to Pay", "Sign in with your Apple Account"}, "apple_account"},
        {{"Confirm with Side Button", "Install Profile"}, "profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(PromptDetector::detect(c.lines), promptOfKind(c.kind));
    }
}

TEST(PromptDetector, AnyMentionOfVpnIsTheVpnPrompt) {
    const std::vector<std::string> connect{"Settings", "Connect to VPN"};
    const auto match = PromptDetector::vpnPrompt(connect);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->kind, "vpn");
    EXPECT_EQ(match->reason, "iOS is asking to allow a VPN configuration.");
    // The same lines are no prompt for the general check, which needs more than a mention of VPN.
    // The two functions are not interchangeable.
    EXPECT_EQ(PromptDetector::detect(connect), std::nullopt);

    EXPECT_EQ(PromptDetector::vpnPrompt(std::vector<std::string>{"Allow Paste", "Enter Passcode"}), std::nullopt);
    EXPECT_EQ(PromptDetector::vpnPrompt(std::vector<std::string>{}), std::nullopt);
}

TEST(PromptDetector, ReasonsAreLocalisedOnlyForTheKnownKinds) {
    // "Install Profile" is translated only for the last check below: there it is the reason of an
    // unknown kind, and a lookup by text would wrongly return the German words.
    Localization::addTranslations("de", std::string(Localization::defaultTable),
                                  {{"Install Profile", "Profil installieren"},
                                   {"The device is asking for its passcode.", "Das Gerät fragt nach seinem Code."}});
    Localization::setLanguageForTesting("de");

    EXPECT_EQ(promptOfKind("passcode").localizedReason(), "Das Gerät fragt nach seinem Code.");
    // The kind decides: the table's sentence is looked up, not the match's text.
    EXPECT_EQ((PromptDetector::Match{"passcode", "anything"}.localizedReason()), "Das Gerät fragt nach seinem Code.");
    // No translation: the English sentence.
    EXPECT_EQ(promptOfKind("profile").localizedReason(), "A configuration profile needs approval on the device.");
    // An unknown kind keeps its reason, even one that has a translation.
    EXPECT_EQ((PromptDetector::Match{"other", "Install Profile"}.localizedReason()), "Install Profile");

    // The language and the added translations are static state that later tests in the same
    // process would see. The checks above are all EXPECTs, so a failing one still reaches this
    // cleanup.
    Localization::setLanguageForTesting("");
    Localization::clearTranslations();
}
