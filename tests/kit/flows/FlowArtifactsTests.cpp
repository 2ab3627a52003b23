#include "flows/FlowArtifacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlowRunScript.h"
#include "TestSupport.h"
#include "flows/FlowRunner.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FlowCallScript;
using testing::TempDir;
using testing::scriptedFlow;
using testing::scriptedRepeat;
using testing::scriptedTool;

TEST(FlowArtifactsTest, GivesEachRunAFolderNameOfItsOwn) {
    FlowArtifacts artifacts;
    const fs::path root = "/art";
    const std::pair<const char*, const char*> runs[] = {
        {"Login", "login"}, {"LOGIN", "login-2"}, {"Login", "login-3"}, {"?!", "flow"}, {"Flow", "flow-2"},
    };
    for (const auto& [name, folder] : runs) EXPECT_EQ(artifacts.runFolder(root, name), root / folder) << name;
    EXPECT_EQ(artifacts.runFolder(root, std::string(90, 'A') + " b"), root / std::string(80, 'a'));
    EXPECT_FALSE(fs::exists("/art"));  // nothing is made until a file goes in
}

// A run of flows against calls that return image files of a temporary
// folder, into an artifacts folder beside them.
class FlowArtifactsRunTest : public ::testing::Test {
protected:
    TempDir dir;
    FlowCallScript script;
    std::vector<std::string> returned;  // the images each call returns

    void SetUp() override {
        fs::create_directories(dir / "shots");
        testing::writeFile(dir / "shots/a.png", "first");
        testing::writeFile(dir / "shots/b.png", "second");
        testing::writeFile(dir / "shots/raw", "raw");
        script.answer = [this](const FlowCallScript::Made&) { return FlowCallResult{"Shot.", {}, {}, returned}; };
    }
    std::string shot(const char* name) const { return (dir / "shots" / name).string(); }
    FlowRunner runner(bool withArtifacts = true) {
        FlowRunner r(script.operation());
        if (withArtifacts) r.artifacts = dir / "art";
        return r;
    }
};

TEST_F(FlowArtifactsRunTest, KeepsStepImagesUnderTheStepsNames) {
    FlowRunner r = runner();
    returned = {shot("a.png")};
    const FlowResult one = r.run(scriptedFlow("Login", {scriptedTool("1", "tap"), scriptedTool("2", "take_screenshot")}));
    const fs::path folder = dir / "art/login";
    EXPECT_EQ(one.steps[1].images, (std::vector<std::string>{(folder / "2-take_screenshot.png").string()}));
    EXPECT_EQ(testing::readFile(folder / "2-take_screenshot.png"), "first");

    returned = {shot("a.png"), shot("raw")};
    const FlowResult two = r.run(scriptedFlow("Login", {scriptedTool("2", "take_screenshot")}));
    const fs::path second = dir / "art/login-2";
    EXPECT_EQ(two.steps[0].images, (std::vector<std::string>{(second / "2-take_screenshot-1.png").string(),
                                                             (second / "2-take_screenshot-2.jpg").string()}));
    EXPECT_EQ(testing::readFile(second / "2-take_screenshot-2.jpg"), "raw");

    // Rounds of a repeat keep one image each; a later round of the same
    // name would replace the file.
    returned = {shot("b.png")};
    const FlowResult rounds = r.run(scriptedFlow("Rounds", {scriptedRepeat("1", 3, {scriptedTool("1.1", "take_screenshot")})}));
    EXPECT_EQ(rounds.steps[0].steps[2].images,
              (std::vector<std::string>{(dir / "art/rounds/1.1-take_screenshot-3.png").string()}));
    EXPECT_TRUE(fs::exists(dir / "art/rounds/1.1-take_screenshot-1.png"));

    // A file that cannot be copied is reported where the call put it.
    returned = {shot("missing.png")};
    EXPECT_EQ(r.run(scriptedFlow("Login", {scriptedTool("1", "take_screenshot")})).steps[0].images,
              (std::vector<std::string>{shot("missing.png")}));
}

TEST_F(FlowArtifactsRunTest, ReplacesAnOlderImageAndKeepsTheFailureScreenshot) {
    fs::create_directories(dir / "art/login");
    testing::writeFile(dir / "art/login/1-take_screenshot.png", "old");
    testing::writeFile(dir / "art/login/failure.jpg", "old");
    returned = {shot("b.png")};
    FlowRunner r = runner();
    script.answer = [this](const FlowCallScript::Made& made) -> FlowCallResult {
        if (made.tool == "tap") throw FlowCallFailure("No button.");
        return FlowCallResult{"Shot.", {}, {}, made.tool == "take_screenshot" && script.calls.size() > 1
                                                   ? std::vector<std::string>{shot("raw")}
                                                   : returned};
    };
    const FlowResult result = r.run(scriptedFlow("Login", {scriptedTool("1", "take_screenshot"), scriptedTool("2", "tap")}));
    EXPECT_EQ(testing::readFile(dir / "art/login/1-take_screenshot.png"), "second");
    EXPECT_EQ(result.failureScreenshot, (dir / "art/login/failure.jpg").string());
    EXPECT_EQ(testing::readFile(dir / "art/login/failure.jpg"), "raw");
}

TEST_F(FlowArtifactsRunTest, WithoutAnArtifactsFolderImagesStayWhereTheCallsPutThem) {
    FlowRunner r = runner(false);
    returned = {shot("a.png")};
    const FlowResult result = r.run(scriptedFlow("Login", {scriptedTool("1", "take_screenshot")}));
    EXPECT_EQ(result.steps[0].images, (std::vector<std::string>{shot("a.png")}));
    EXPECT_FALSE(fs::exists(dir / "art"));
}

TEST_F(FlowArtifactsRunTest, PutsRelativeOutputPathsIntoTheRunsFolder) {
    const fs::path folder = dir / "art/shots-flow";
    fs::create_directories(folder / "shots");
    fs::create_directories(folder / "out");
    testing::writeFile(folder / "shots/home.png", "old");
    testing::writeFile(folder / "out/kept.txt", "kept");
    FlowRunner r = runner();
    r.run(scriptedFlow("Shots flow", {
                                         scriptedTool("1", "save_screenshot", {{"path", "shots/home.png"}}),
                                         scriptedTool("2", "download_app_container", {{"destination", "out/"}}),
                                         scriptedTool("3", "save_screenshot", {{"path", "../elsewhere.png"}}),
                                         scriptedTool("4", "save_screenshot", {{"path", "/abs/x.png"}}),
                                         scriptedTool("5", "save_screenshot", {{"path", "~/x.png"}}),
                                         scriptedTool("6", "save_screenshot", {{"path", ""}}),
                                         scriptedTool("7", "app_files", {{"destination", 5}}),
                                         scriptedTool("8", "tap", {{"path", "shots/not-an-output.png"}}),
                                     }));
    ASSERT_EQ(script.calls.size(), 8u);
    EXPECT_EQ(script.calls[0].arguments["path"], (folder / "shots/home.png").string());
    EXPECT_FALSE(fs::exists(folder / "shots/home.png"));  // the older file goes first
    EXPECT_TRUE(fs::is_directory(folder / "shots"));
    EXPECT_EQ(script.calls[1].arguments["destination"], (folder / "out").string() + "/");
    EXPECT_EQ(testing::readFile(folder / "out/kept.txt"), "kept");
    EXPECT_EQ(script.calls[2].arguments["path"], (dir / "art/elsewhere.png").string());
    const json unchanged[] = {"/abs/x.png", "~/x.png", "", 5, "shots/not-an-output.png"};
    for (std::size_t i = 0; i < std::size(unchanged); ++i) {
        const auto& arguments = script.calls[3 + i].arguments;
        EXPECT_EQ(arguments.contains("path") ? arguments["path"] : arguments["destination"], unchanged[i]);
    }

    // A destination that leads out of the folder is neither made nor
    // cleared.
    testing::writeFile(dir / "art/outside.txt", "stays");
    EXPECT_EQ(FlowArtifacts::outputPath(folder, "../outside.txt"), (dir / "art/outside.txt").string());
    EXPECT_EQ(FlowArtifacts::outputPath(folder, "../new/deeper.txt"), (dir / "art/new/deeper.txt").string());
    EXPECT_EQ(testing::readFile(dir / "art/outside.txt"), "stays");
    EXPECT_FALSE(fs::exists(dir / "art/new"));
}

TEST_F(FlowArtifactsRunTest, WithoutAFolderOutputPathsAreUnderTheCurrentDirectory) {
    const fs::path current = fs::current_path();
    EXPECT_EQ(FlowArtifacts::outputPath(std::nullopt, "shots/./home.png"), (current / "shots/home.png").string());
    EXPECT_EQ(FlowArtifacts::outputPath(std::nullopt, "a/../b/"), (current / "b").string());
    FlowRunner r = runner(false);
    r.run(scriptedFlow("Shots", {scriptedTool("1", "save_screenshot", {{"path", "shots/home.png"}})}));
    EXPECT_EQ(script.calls.at(0).arguments["path"], (current / "shots/home.png").string());
    EXPECT_FALSE(fs::exists(current / "shots/home.png"));  // nothing is made or removed there
}

}  // namespace
}  // namespace tolvane
