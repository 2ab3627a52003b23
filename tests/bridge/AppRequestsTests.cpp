// The app requests: what a launch sends, and the apps of the virtual iPhone
// listed, launched, ended and removed over a session's link.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AppRequests.h"
#include "PhoneLink.h"
#include "protocols/xpc/CoreDeviceControl.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;

TEST(AppRequests, LaunchOptionsKeepOnlyTexts) {
    const auto options = requests::launchOptions(
        json{{"arguments", {"-a", 5, "b"}}, {"environment", {{"B", "2"}, {"A", 1}, {"C", "3"}}}});
    EXPECT_EQ(options.arguments, (PropertyList::Array{PropertyList("-a"), PropertyList("b")}));
    EXPECT_EQ(PropertyList(options.environment), PropertyList(PlistDictionary{{"B", "2"}, {"C", "3"}}));
    const auto none = requests::launchOptions(json{{"arguments", "x"}, {"environment", {1, 2}}});
    EXPECT_TRUE(none.arguments.empty());
    EXPECT_EQ(PropertyList(none.environment), PropertyList(PlistDictionary()));
}

TEST(AppRequests, TheLaunchInputNamesTheAppAndItsOptionsInOrder) {
    requests::LaunchOptions options;
    options.arguments.push_back(PropertyList("-v"));
    const auto input = requests::launchInput("com.example.sample", options, true, std::string());
    std::vector<std::string> keys;
    for (const auto& [key, _] : input) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"applicationSpecifier", "options", "standardIOIdentifiers"}));
    EXPECT_EQ(*input.find("applicationSpecifier"),
              PropertyList(PlistDictionary{{"bundleIdentifier", PlistDictionary{{"_0", "com.example.sample"}}}}));
    const auto* launchOptions = input.find("options")->dictionary();
    ASSERT_NE(launchOptions, nullptr);
    std::vector<std::string> optionKeys;
    for (const auto& [key, _] : *launchOptions) optionKeys.push_back(key);
    EXPECT_EQ(optionKeys, (std::vector<std::string>{"arguments", "environmentVariables", "standardIOUsesPseudoterminals",
                                                    "startStopped", "terminateExisting", "user",
                                                    "platformSpecificOptions", "payloadURL"}));
    EXPECT_EQ(*launchOptions->find("terminateExisting"), PropertyList(true));
    // An empty URL is still a URL to open.
    EXPECT_EQ(*launchOptions->find("payloadURL"), PropertyList(PlistDictionary{{"relative", ""}}));
    const auto* platform = launchOptions->find("platformSpecificOptions")->data();
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(PropertyList::read(*platform), PropertyList(PlistDictionary()));
    const auto plain = requests::launchInput("a.b", {}, false, std::nullopt);
    EXPECT_EQ(plain.find("options")->dictionary()->find("payloadURL"), nullptr);
}

TEST(AppRequests, AppObjectsCarryTheCleanPathAndNullVersions) {
    quellink::coredevice::AppListEntry entry;
    entry.name = "My App";
    entry.bundleIdentifier = "com.example.my";
    entry.path = "file:///private/var/containers/Bundle/Application/X/My%20App.app/";
    entry.isRemovable = true;
    entry.bundleVersion = "7";
    entry.isHidden = true;
    EXPECT_EQ(requests::appJson(entry), (json{{"bundleIdentifier", "com.example.my"},
                                              {"bundleVersion", "7"},
                                              {"isDeveloperApp", false},
                                              {"isFirstParty", false},
                                              {"isRemovable", true},
                                              {"name", "My App"},
                                              {"path", "/var/containers/Bundle/Application/X/My App.app/"},
                                              {"version", nullptr}}));
}

std::vector<std::string> bundlesOf(const json& apps) {
    std::vector<std::string> bundles;
    for (const auto& app : apps) bundles.push_back(app["bundleIdentifier"]);
    return bundles;
}

bool runs(testing::PhoneLink& link, std::int64_t pid) {
    for (const auto& process : link.controlJson("processes"))
        if (process["pid"] == pid) return true;
    return false;
}

TEST(AppRequestsEndToEnd, AnAppIsListedLaunchedEndedAndRemoved) {
    testing::PhoneLink link;
    const std::string sample = "com.example.sample";
    auto first = link.requests({
        {{"op", "list_apps"}},
        {{"op", "launch"}, {"bundle_id", sample}, {"arguments", {"-x"}}},
        {{"op", "launch"}, {"bundle_id", "com.example.missing"}},
        {{"op", "terminate"}, {"bundle_id", "com.example.missing"}},
    });
    ASSERT_EQ(first.size(), 4u);
    ASSERT_TRUE(first[0].first) << first[0].second;
    // The phone's own apps, then those of its home screen it didn't list already.
    const std::vector<std::string> homeApps{"com.vantorel.tolvane.testapp", "com.apple.mobileslideshow", "com.apple.Maps",
                                            "com.apple.MobileSMS", "com.apple.mobilemail"};
    std::vector<std::string> listed{"com.apple.Preferences", "com.apple.mobilesafari", "com.apple.mobilenotes", sample};
    listed.insert(listed.end(), homeApps.begin(), homeApps.end());
    EXPECT_EQ(bundlesOf(first[0].second), listed);
    EXPECT_EQ(first[0].second[3]["path"], "/var/containers/Bundle/Application/com.example.sample/sample.app/");
    ASSERT_TRUE(first[1].first) << first[1].second;
    const std::int64_t pid = first[1].second["pid"];
    EXPECT_TRUE(runs(link, pid));
    EXPECT_EQ(first[2], std::pair(false, json{{"error", "launch com.example.missing: The application could not be found."}}));
    EXPECT_EQ(first[3], std::pair(false, json{{"error", "com.example.missing is not installed"}}));

    auto second = link.requests({
        {{"op", "terminate"}, {"bundle_id", sample}},
        {{"op", "terminate"}, {"bundle_id", sample}},
        {{"op", "terminate"}, {"bundle_id", "com.apple.mobilenotes"}},
        {{"op", "uninstall"}, {"bundle_id", sample}},
        {{"op", "list_apps"}},
        {{"op", "uninstall"}, {"bundle_id", sample}},
    });
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[0], std::pair(true, json{{"pids", {pid}}}));
    EXPECT_FALSE(runs(link, pid));
    EXPECT_EQ(second[1], std::pair(true, json{{"pids", json::array()}}));
    EXPECT_EQ(second[2], std::pair(true, json{{"pids", json::array()}}));
    EXPECT_EQ(second[3], std::pair(true, json::object()));
    std::erase(listed, sample);
    EXPECT_EQ(bundlesOf(second[4].second), listed);
    EXPECT_FALSE(second[5].first);
    EXPECT_EQ(second[5].second["error"].get<std::string>().rfind("uninstall: ", 0), 0u) << second[5].second;
}

}  // namespace
}  // namespace tolvane::bridge
