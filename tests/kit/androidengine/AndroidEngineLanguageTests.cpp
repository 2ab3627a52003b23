// The Android engine's language: the locale program's answers, the refusal
// of old devices, the retry with a fresh helper copy (with a scripted adb),
// and the change end to end on the virtual phone, which runs the helper
// jar's locale program and keeps the list in its own settings.
#include <gtest/gtest.h>

#include "AndroidEngineOnPhone.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/UIAutomatorTree.h"
#include "androidengine/AndroidEngine.h"
#include "devices/DeviceLanguage.h"

using namespace tolvane;
using tolvane::testing::AndroidEngineOnPhone;
using tolvane::testing::ScriptedAndroidEngine;
using tolvane::testing::callsMatching;
using tolvane::testing::ManualClockRunner;
using tolvane::testing::plainFailure;
using tolvane::testing::scriptedADB;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::TempDir;

TEST(AndroidEngineLanguage, HelperReplies) {
    using List = std::vector<std::string>;
    auto reply = AndroidEngine::languageHelperReply("WARNING: linker: something\nLOCALES fr-FR,en-US\n");
    EXPECT_EQ(reply.locales, (List{"fr-FR", "en-US"}));
    EXPECT_FALSE(reply.refusal);
    EXPECT_EQ(AndroidEngine::languageHelperReply("  \tLOCALES ,,\n").locales, List{});
    EXPECT_EQ(AndroidEngine::languageHelperReply("LOCALES de-DE, en-US\n").locales, (List{"de-DE", " en-US"}));
    reply = AndroidEngine::languageHelperReply("FAILED  java.lang.SecurityException: no \t\nLOCALES en-US\n");
    EXPECT_FALSE(reply.locales);
    ASSERT_TRUE(reply.refusal);
    EXPECT_EQ(reply.refusal->message(), "Android refused the language change: java.lang.SecurityException: no");
    reply = AndroidEngine::languageHelperReply("Error: Could not find class\nLOCALESfr\n");
    EXPECT_FALSE(reply.locales || reply.refusal);
}

TEST(AndroidEngineLanguage, OldAndroidIsRefusedUnsent) {
    for (std::optional<std::int64_t> level : {std::optional<std::int64_t>(23), std::optional<std::int64_t>()}) {
        // Without a level in the record the device is asked, and says nothing usable.
        ScriptedAndroidEngine phone("case \"$*\" in *getprop*) echo;; esac", {.apiLevel = level});
        for (int setting = 0; setting < 2; ++setting) {
            try {
                if (setting) phone.engine->setLanguage("fr", std::nullopt);
                else phone.engine->deviceLanguage();
                ADD_FAILURE() << "not refused";
            } catch (const TolvaneError& error) {
                EXPECT_EQ(error.message(),
                          "Nothing was sent: Work Phone runs Android 6 or older: set_language needs Android 7 or later. "
                          "Change its language in Settings › Languages & input.");
                EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
                EXPECT_EQ(error.inputSent(), false);
            }
        }
        EXPECT_EQ(phone.calls("push"), 0u);
        EXPECT_EQ(phone.calls("SystemLocales"), 0u);
    }
}

TEST(AndroidEngineLanguage, SilentHelperIsPushedAgainOnce) {
    if (!UIAutomatorTree::helperJarURL()) GTEST_SKIP() << "the helper jar isn't built";
    ScriptedAndroidEngine phone("", {.apiLevel = 34});
    EXPECT_EQ(plainFailure([&] { phone.engine->deviceLanguage(); }), "Work Phone didn't run Tolvane's language helper.");
    EXPECT_EQ(phone.calls(" push "), 2u);
    EXPECT_EQ(phone.calls(" app_process / com.vantorel.tolvane.SystemLocales"), 2u);

    ScriptedAndroidEngine talking("case \"$*\" in *SystemLocales*) echo \"  Killed: $*\";; esac", {.apiLevel = 34});
    const auto message = plainFailure([&] { talking.engine->deviceLanguage(); });
    EXPECT_EQ(message.rfind("Work Phone didn't run Tolvane's language helper: Killed: -s R5CT1 shell CLASSPATH=", 0), 0u)
        << message;
}

TEST(AndroidEngineLanguage, TheTagReachesTheShellAsOneWord) {
    if (!UIAutomatorTree::helperJarURL()) GTEST_SKIP() << "the helper jar isn't built";
    ScriptedAndroidEngine phone("case \"$*\" in *SystemLocales*) echo 'LOCALES ,,';; esac", {.apiLevel = 34});
    EXPECT_EQ(plainFailure([&] { phone.engine->setLanguage("fr", "fr_FR"); }),
              "Set Work Phone's language to fr-FR, but it reports none first.");
    EXPECT_EQ(phone.calls(" com.vantorel.tolvane.SystemLocales 'fr-FR'"), 1u);
}

TEST(AndroidEngineLanguage, OnTheVirtualPhone) {
    if (!UIAutomatorTree::helperJarURL()) GTEST_SKIP() << "the helper jar isn't built";
    AndroidEngineOnPhone on;
    auto& engine = *on.engine;
    const auto before = engine.deviceLanguage();
    ASSERT_FALSE(before.languages.empty());
    EXPECT_FALSE(before.locale);
    EXPECT_FALSE(before.restarted);

    const auto changed = engine.setLanguage("fr_FR", std::nullopt);
    ASSERT_FALSE(changed.languages.empty());
    EXPECT_EQ(changed.languages.front(), "fr-FR");
    EXPECT_EQ(on.answer("getprop persist.sys.locale"), "fr-FR");
    EXPECT_EQ(engine.deviceLanguage().languages, changed.languages);
    // The earlier first language keeps its place after the new one.
    EXPECT_EQ(changed.languages.size(), before.languages.size() + (DeviceLanguage::shows("fr-FR", before.languages.front()) ? 0 : 1));

    EXPECT_THROW(engine.setLanguage("de", "xx_!!"), TolvaneError);
    EXPECT_EQ(on.answer("getprop persist.sys.locale"), "fr-FR");
}
