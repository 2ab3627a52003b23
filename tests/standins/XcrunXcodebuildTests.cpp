// The stand-in's xcodebuild: a project with the stand-in's build recipe is
// listed, described and built into an app bundle in the derived-data folder
// given, in the real tool's shapes; any other project fails as an
// unbuildable one does, never with a pretended app.
#include <filesystem>
#include <string>

#include "StandinFixture.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class XcrunXcodebuild : public StandinTest {};

TEST_F(XcrunXcodebuild, ARecipeProjectIsListedDescribedAndBuilt) {
    TempDir dir;
    const auto project = (dir / "Shop/Shop.xcodeproj").string();
    writeFile(dir / "Shop/Shop.xcodeproj/standin-build.json",
              R"({"schemes": {"Shop": {"productName": "Shop", "bundleIdentifier": "com.example.shop"}}})");
    const auto derived = (dir / "derived").string();

    auto list = xcrun({"xcodebuild", "-list", "-json", "-project", project});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(json::parse(list.out)["project"]["schemes"], json::array({"Shop"}));

    const std::vector<std::string> common{"-project", project, "-scheme", "Shop", "-configuration", "Debug",
                                          "-destination", "platform=iOS Simulator,id=SIM", "-derivedDataPath", derived};
    auto settingsCall = std::vector<std::string>{"xcodebuild", "-showBuildSettings", "-json"};
    settingsCall.insert(settingsCall.end(), common.begin(), common.end());
    auto settings = xcrun(settingsCall);
    ASSERT_EQ(settings.status, 0) << settings.err;
    const auto described = json::parse(settings.out);
    const auto& values = described.at(0).at("buildSettings");
    EXPECT_EQ(values["TARGET_BUILD_DIR"], derived + "/Build/Products/Debug-iphonesimulator");
    EXPECT_EQ(values["WRAPPER_NAME"], "Shop.app");
    EXPECT_EQ(values["PRODUCT_BUNDLE_IDENTIFIER"], "com.example.shop");

    auto buildCall = std::vector<std::string>{"xcodebuild"};
    buildCall.insert(buildCall.end(), common.begin(), common.end());
    buildCall.push_back("-allowProvisioningUpdates");
    buildCall.push_back("build");
    auto build = xcrun(buildCall);
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_NE(build.out.find("** BUILD SUCCEEDED **"), std::string::npos);
    const auto info = PropertyList::read(readFile(fs::path(derived) / "Build/Products/Debug-iphonesimulator/Shop.app/Info.plist"));
    EXPECT_EQ(*info.dictionary()->find("CFBundleIdentifier")->string(), "com.example.shop");

    // A scheme the project doesn't have.
    buildCall[4] = "Other";
    auto missing = xcrun(buildCall);
    EXPECT_EQ(missing.status, 65);
    EXPECT_NE(missing.err.find("does not contain a scheme named \"Other\""), std::string::npos) << missing.err;
}

TEST_F(XcrunXcodebuild, AProjectWithoutARecipeIsNotBuilt) {
    TempDir dir;
    fs::create_directories(dir / "Real/Real.xcworkspace");
    const auto workspace = (dir / "Real/Real.xcworkspace").string();
    for (const auto& call : {std::vector<std::string>{"xcodebuild", "-list", "-json", "-workspace", workspace},
                             std::vector<std::string>{"xcodebuild", "-workspace", workspace, "-scheme", "Real",
                                                      "-derivedDataPath", (dir / "d").string(), "build"}}) {
        auto run = xcrun(call);
        EXPECT_EQ(run.status, 70);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(run.err.rfind("xcodebuild: error: Unable to build Real.xcworkspace", 0), 0u) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "d"));
}

}  // namespace
}  // namespace tolvane::testing
