// "set_language", "privacy_usage" and "url_handler": their refusal texts
// and answers, and all against the virtual iPhone through a live session,
// where a new language restarts the home screen and the installation proxy
// lists the apps' usage descriptions and URL schemes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LanguageRequests.h"
#include "LiveSessionRequests.h"
#include "VirtualIPhone.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;
using quellink::QuellinkError;

TEST(LanguageRequests, RefusedWritesSayWhatTheDeviceRefused) {
    auto refusal = [](QuellinkError error) {
        return requests::setRefusal("Language", "xx", std::make_exception_ptr(std::move(error)));
    };
    EXPECT_EQ(refusal(QuellinkError(QuellinkError::Kind::UnknownErrorType, "SetProhibited")),
              "the device doesn't take Language xx (it takes only the values it lists)");
    EXPECT_EQ(refusal(QuellinkError(QuellinkError::Kind::UnknownErrorType, "SessionInactive")),
              "lockdown refused Language xx: UnknownErrorType(\"SessionInactive\")");
    EXPECT_EQ(refusal(QuellinkError(QuellinkError::Kind::NoEstablishedConnection)),
              "lockdown refused Language xx: NoEstablishedConnection");
}

TEST(PrivacyUsage, AppsDeclareUseWithTextThatIsNotBlank) {
    const std::vector<std::string> asked{"com.a", "com.b", "com.c"};
    const PlistDictionary options = requests::privacyBrowseOptions(asked);
    EXPECT_EQ(options,
              (PlistDictionary{{"ApplicationType", "Any"},
                               {"BundleIDs", PropertyList::Array{"com.a", "com.b", "com.c"}},
                               {"ReturnAttributes",
                                PropertyList::Array{"CFBundleIdentifier", "NSMicrophoneUsageDescription",
                                                    "NSCameraUsageDescription"}}}));
    const std::vector<PropertyList> entries{
        PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.a"}, {"NSCameraUsageDescription", "scans"}}),
        PropertyList(
            PlistDictionary{{"CFBundleIdentifier", "com.b"}, {"NSMicrophoneUsageDescription", " \t\n"}}),
        PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.other"}, {"NSCameraUsageDescription", "x"}}),
        PropertyList(PlistDictionary{{"CFBundleIdentifier", 5}}),
        PropertyList("not an app"),
        // A later entry of the same app counts instead.
        PropertyList(
            PlistDictionary{{"CFBundleIdentifier", "com.a"}, {"NSMicrophoneUsageDescription", "talks"}}),
    };
    EXPECT_EQ(requests::privacyUsageJson(entries, asked),
              (json{{"com.a", {{"camera", false}, {"microphone", true}}},
                    {"com.b", {{"camera", false}, {"microphone", false}}}}));
}

TEST(UrlHandler, TheFirstAppThatDeclaresTheSchemeInAnyCase) {
    EXPECT_EQ(requests::urlHandlerBrowseOptions(),
              (PlistDictionary{{"ApplicationType", "Any"},
                               {"ReturnAttributes", PropertyList::Array{"CFBundleIdentifier", "CFBundleURLTypes"}}}));
    const auto types = [](PropertyList::Array schemes) {
        return PropertyList::Array{PlistDictionary{{"CFBundleURLName", "x"}},
                                   PlistDictionary{{"CFBundleURLSchemes", std::move(schemes)}}};
    };
    const std::vector<PropertyList> entries{
        PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.none"}}),
        PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.other"}, {"CFBundleURLTypes", types({"other", 3})}}),
        PropertyList(PlistDictionary{{"CFBundleIdentifier", ""}, {"CFBundleURLTypes", types({"myapp"})}}),
        PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.mine"}, {"CFBundleURLTypes", types({"MyApp"})}}),
        PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.later"}, {"CFBundleURLTypes", types({"myapp"})}}),
        PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.odd"}, {"CFBundleURLTypes", "myapp"}}),
        PropertyList("not an app"),
    };
    struct Case {
        const char* scheme;
        json answer;
    };
    for (const auto& c : {Case{"myapp", "com.mine"}, Case{"MYAPP", "com.mine"}, Case{"other", "com.other"},
                          Case{"mailto", nullptr}})
        EXPECT_EQ(requests::urlHandlerJson(entries, c.scheme), (json{{"bundle_id", c.answer}})) << c.scheme;
}

TEST(LanguageRequestsEndToEnd, TheLanguageChangesWithTheHomeScreenAndAppsTellTheirUses) {
    tolvane::testing::VirtualIPhone phone;
    const auto answers = testing::askLiveSession(
        phone,
        {R"({"op":"get_language"})", R"({"op":"set_language","locale":"de_CH"})",
         R"({"op":"set_language","language":"en"})", R"({"op":"set_language","language":"fr"})",
         R"({"op":"set_language","language":"xx","locale":"ja_JP"})", R"({"op":"set_language","language":5})",
         R"({"op":"get_language"})",
         R"({"op":"privacy_usage","bundle_ids":["com.example.sample","com.apple.mobilesafari","com.apple.mobilenotes","com.not.installed"]})",
         R"({"op":"privacy_usage","bundle_ids":"com.example.sample"})",
         R"({"op":"privacy_usage","bundle_ids":[1,2]})", R"({"op":"url_handler","scheme":"TolvaneTest"})",
         R"({"op":"url_handler","scheme":"mailto"})", R"({"op":"url_handler"})"});
    ASSERT_TRUE(answers.live) << answers.shown;
    ASSERT_EQ(answers.replies.size(), 13u);
    const std::string supported = R"("languages":["en","de","fr","ja"],)";
    const std::string locales = R"("locales":["en_US","de_CH","fr_FR","ja_JP"])";
    EXPECT_EQ(answers.replies[0],
              R"(1 {"language":"en",)" + supported + R"("locale":"en_US",)" + locales + "}");
    // A locale alone and the language the device has answer at once.
    EXPECT_EQ(answers.replies[1], R"(1 {"language":"en",)" + supported + R"("locale":"de_CH",)" + locales +
                                      R"(,"restarted":false})");
    EXPECT_EQ(answers.replies[2], R"(1 {"language":"en",)" + supported + R"("locale":"de_CH",)" + locales +
                                      R"(,"restarted":false})");
    EXPECT_EQ(answers.replies[3], R"(1 {"language":"fr",)" + supported + R"("locale":"de_CH",)" + locales +
                                      R"(,"restarted":true})");
    EXPECT_EQ(answers.replies[4],
              R"x(0 {"error":"the device doesn't take Language xx (it takes only the values it lists)"})x");
    EXPECT_EQ(answers.replies[5], R"(0 {"error":"give 'language' or 'locale'"})");
    // The refused language kept the locale from being written.
    EXPECT_EQ(answers.replies[6],
              R"(1 {"language":"fr",)" + supported + R"("locale":"de_CH",)" + locales + "}");
    EXPECT_EQ(answers.replies[7], R"(1 {"com.apple.mobilenotes":{"camera":true,"microphone":false},)"
                                  R"("com.apple.mobilesafari":{"camera":false,"microphone":false},)"
                                  R"("com.example.sample":{"camera":true,"microphone":true}})");
    EXPECT_EQ(answers.replies[8], R"(0 {"error":"privacy_usage needs bundle_ids"})");
    EXPECT_EQ(answers.replies[9], "1 {}");
    EXPECT_EQ(answers.replies[10], R"(1 {"bundle_id":"com.vantorel.tolvane.testapp"})");
    EXPECT_EQ(answers.replies[11], R"(1 {"bundle_id":null})");
    EXPECT_EQ(answers.replies[12], R"(0 {"error":"url_handler needs a scheme"})");
}

}  // namespace
}  // namespace tolvane::bridge
