// take_screenshot and save_screenshot over a scripted engine whose mirror
// shows a picture the test draws: the image sizes agents get, where files go
// and when an existing one is replaced. The recording tools are tested
// through the app's host (AppModelRecordingToolsTests).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <nlohmann/json.hpp>

#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "logging/LogFile.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "media/ImageEncoding.h"
#include "media/SavedMedia.h"
#include "screentools/PromptAdvice.h"
#include "screentools/PromptHandoff.h"
#include "screentools/ScreenHandlers.h"
#include "screentools/Screenshots.h"
#include "support/FakeAgentHost.h"
#include "support/PictureOnlySurface.h"
#include "support/Refusal.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "support/TextPictures.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
namespace tt = TolvaneTools;
using nlohmann::json;
using testing::plainFailure;

constexpr const char* phoneUDID = "6D1B2C3A-0000-4000-8000-0000000000AA";

// A picture with a different colour in each quarter, so scaling and crops show.
std::shared_ptr<const RGBAImage> quarters(int width, int height) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    // The rows must follow each other without padding, four bytes to a pixel, because the loop
    // below computes a pixel's place from the width and not from bytesPerRow().
    picture->pixels.resize(picture->bytesPerRow() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = &picture->pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // Red fills the left half and green the top half, so each quarter has its own mix of
            // the two. A swapped, mirrored or cropped picture therefore differs from this one.
            pixel[0] = x < width / 2 ? 255 : 0;
            pixel[1] = y < height / 2 ? 255 : 0;
            // Blue rises from left to right, from 0 to 254 at x = 1178 of 1179, so neighbouring
            // areas of one quarter differ too.
            pixel[2] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[3] = 255;
        }
    return picture;
}

using ShotSurface = testing::StillPictureSurface;

class ShotEngine : public testing::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    // Tests change the picture of this one surface, and surface() hands out the same object each
    // time, so a new picture is seen at the next look.
    std::shared_ptr<ShotSurface> shots = std::make_shared<ShotSurface>();
    std::optional<Size> screen = Size{393, 852};  // none: the engine can't tell
    std::shared_ptr<MirrorSurface> surface() const override { return shots; }
    // Throws when no size is set, as an engine that can't tell would. take_screenshot then falls
    // back on the picture's own size.
    Size screenSize() override {
        if (!screen) throw TolvaneError("The screen size isn't known yet.");
        return *screen;
    }
    // What the screen does while a settle waits, which tells it each new
    // picture; none: the screen is quiet and nothing is told.
    std::function<void(const std::function<void()>& newPicture)> settling;
    void settleWatching(const std::function<void()>& newPicture) override {
        if (settling) settling(newPicture);
    }
};

struct JPEGSize {
    int width = 0;
    int height = 0;
    // Lets gtest compare a decoded size with the expected one in a single check.
    bool operator==(const JPEGSize&) const = default;
};

// The manager has to stay the first member: libjpeg hands back a pointer to it alone, and the
// error handler casts that to the whole struct to reach the jump buffer.
struct JPEGReadFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Reads just the header and gives the size in pixels. Bytes that aren't a JPEG give 0 x 0, which
// fails the comparison in the test instead of ending the program.
JPEGSize jpegSize(const std::vector<std::uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    JPEGReadFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    // Set after jpeg_std_error, which fills in all the handlers and would overwrite it. The
    // library's own error_exit ends the process, so this one jumps back to the setjmp below.
    failure.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JPEGReadFailure*>(common->err)->jump, 1);
    };
    JPEGSize size;
    // Zero on the first pass; after an error the jump lands here again with 1 and the block is
    // skipped. The size is assigned last in the block, so after a failure it is still 0 x 0.
    if (!setjmp(failure.jump)) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), bytes.size());
        jpeg_read_header(&info, TRUE);
        size = {static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
    }
    // Runs after success and failure alike, to free what the decoder holds. The struct starts
    // zeroed, so there is nothing to free if creating the decoder was what failed.
    jpeg_destroy_decompress(&info);
    return size;
}

// A file that is missing or can't be opened gives no bytes and no error, so the check that uses
// them is the one that fails.
std::vector<std::uint8_t> fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next line runs. Earlier contents are replaced.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

class ScreenshotToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host->records.push_back(testing::bootedPhoneRecord(phoneUDID, deviceName));
        host->selected = phoneUDID;
        host->engines[phoneUDID] = engine;
        // Three pixels to a point: 1179 x 2556 is 393 x 852 times three, the engine's default
        // screen.
        engine->shots->picture = quarters(1179, 2556);
        context.host = host;
    }

    // A server to hold weakly, with a gate that answers `refusal` and notes
    // what it was asked.
    void installGate(std::optional<std::string> refusal) {
        server = MCPServer::create(0, "token", "tolvane", "1.0", "");
        // Takes the refusal by value, since the gate is called long after installGate has
        // returned. An answer of nullopt lets the action go ahead; a text refuses it with that
        // text.
        server->toolGate = [this, refusal](const ApprovalQuestion& question) {
            const auto& [key, summary] = question;
            // Key and summary in one string, so a test can check with a single comparison both
            // what was asked and that it was asked once.
            asked.push_back(key + " " + summary);
            return refusal;
        };
        context.server = server;
    }

    std::vector<MCPContent> call(tt::ContextHandler handler, json arguments = json::object()) {
        return handler(arguments, context);
    }

    std::string deviceName = "Shot Phone";
    testing::TempDir folder;
    std::shared_ptr<ShotEngine> engine = std::make_shared<ShotEngine>(testing::bootedPhoneRecord(phoneUDID, "Shot Phone"));
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    // Owns the server. The context doesn't keep it alive, so without this member it would be gone
    // as soon as installGate returned.
    std::shared_ptr<MCPServer> server;
    std::vector<std::string> asked;
    tt::ToolContext context;
};

TEST_F(ScreenshotToolsTest, TakeScreenshotSizesTheImageInPointsUnlessToldOtherwise) {
    struct Case {
        const char* what;
        std::optional<Size> screen;
        std::shared_ptr<const RGBAImage> picture;
        json arguments;
        JPEGSize image;
        std::string text;
    };
    const auto phone = quarters(1179, 2556);
    // The default is the size in points, 1179 / 3 = 393 wide. With max_width 200 the height is 200
    // x 2556 / 1179 = 433.6, rounded to 434. A width of 0 or less sets no limit and gives all
    // pixels, unlike leaving the argument out.
    const Case cases[] = {
        {"points of a 3x screen", Size{393, 852}, phone, json::object(), {393, 852}, "393x852 points"},
        {"narrower, same shape", Size{393, 852}, phone, {{"max_width", 200}}, {200, 434}, "393x852 points"},
        {"never enlarged", Size{393, 852}, phone, {{"max_width", 5000}}, {1179, 2556}, "393x852 points"},
        {"zero is no width", Size{393, 852}, phone, {{"max_width", 0}}, {1179, 2556}, "393x852 points"},
        {"negative is no width", Size{393, 852}, phone, {{"max_width", -4}}, {1179, 2556}, "393x852 points"},
        {"unknown screen: the picture's size", std::nullopt, phone, json::object(), {1179, 2556}, "1179x2556 points"},
        // A picture 3 % taller than the screen's shape keeps its own.
        {"other proportions", Size{400, 800}, quarters(400, 824), json::object(), {400, 824}, "400x800 points"},
        {"within 2 %: the screen's", Size{400, 800}, quarters(400, 806), json::object(), {400, 800}, "400x800 points"},
        // At a turn the engine may already tell the next frame's size: the
        // picture's own shape says which side is the width.
        {"a turned screen's last upright picture", Size{852, 393}, phone, json::object(), {393, 852},
         "393x852 points"},
        {"an upright screen's first turned picture", Size{393, 852}, quarters(2556, 1179), json::object(), {852, 393},
         "852x393 points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine->screen = c.screen;
        engine->shots->picture = c.picture;
        const auto answer = call(tt::takeScreenshot, c.arguments);
        // Ends the test before the indexing below if something is missing. It allows more than two
        // parts, because a screenshot may carry advice about a prompt as a third.
        ASSERT_GE(answer.size(), 2u);
        EXPECT_EQ(answer[0].kind, MCPContent::Kind::image);
        EXPECT_EQ(answer[0].mimeType, "image/jpeg");
        EXPECT_EQ(jpegSize(answer[0].data), c.image);
        // The points told are those of the screen, not of the image sent, so they stay 393x852
        // when max_width changes the image. Agents can take positions from them whatever the image
        // size.
        EXPECT_EQ(answer[1].text, "Shot Phone: " + c.text);
    }
}

TEST_F(ScreenshotToolsTest, WhatIsDoneWhileTheScreenSettlesAnswersAsTheSettledScreenWould) {
    const auto first = quarters(1179, 2556);
    auto changed = std::make_shared<RGBAImage>(*first);
    // Paints the top 600 of 2556 rows, four bytes to each of 1179 pixels, so the second picture
    // has the same size but plainly other contents.
    std::fill(changed->pixels.begin(), changed->pixels.begin() + 4 * 1179 * 600, 0x40);
    const std::shared_ptr<const RGBAImage> second = changed;
    // The answers of a quiet screen, which has nothing to wait out.
    auto quietAnswer = [&](std::shared_ptr<const RGBAImage> picture, Size screen) {
        // Taken out first, since the function left from the case before would otherwise run during
        // this call and change the picture again.
        engine->settling = nullptr;
        engine->shots->picture = std::move(picture);
        engine->screen = screen;
        return call(tt::takeScreenshot);
    };
    const Size upright{393, 852}, turned{852, 393};
    struct Case {
        const char* what;
        // The pictures told while the settle waits, then the one it ends on,
        // and the screen's size at the end.
        std::vector<std::shared_ptr<const RGBAImage>> told;
        std::shared_ptr<const RGBAImage> settled;
        Size screen;
    };
    // Work begun on a told picture may be used only if the settled screen still matches it. The
    // cases change one thing at a time: the picture object, its pixels, how many were told, and
    // the screen's size.
    const Case cases[] = {
        {"it ends on the picture told", {first}, first, upright},
        {"on a copy of the same pixels", {first}, std::make_shared<RGBAImage>(*first), upright},
        {"on a later picture", {first}, second, upright},
        {"on the second of two told", {first, second}, second, upright},
        {"on the picture told, the screen turned", {first}, first, turned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the settling function is set, because quietAnswer clears it. It also
        // leaves the final size in place, so the next line puts the screen upright again for the
        // start of the real call.
        const auto expected = quietAnswer(c.settled, c.screen);
        engine->screen = upright;
        engine->settling = [&](const std::function<void()>& newPicture) {
            for (const auto& picture : c.told) {
                // In place before the news of it, so that whoever is told finds this picture on
                // the surface and not the one before.
                engine->shots->picture = picture;
                newPicture();
            }
            // Put there without a call to newPicture. The handler has to notice by itself that the
            // screen ended on something other than what it was last told.
            engine->shots->picture = c.settled;
            engine->screen = c.screen;
        };
        const auto answer = call(tt::takeScreenshot);
        ASSERT_EQ(answer.size(), expected.size());
        for (std::size_t i = 0; i < answer.size(); ++i) {
            EXPECT_EQ(answer[i].kind, expected[i].kind);
            // Byte for byte the same JPEG as from a quiet screen, so an image made from an
            // outdated picture or size can't pass.
            EXPECT_EQ(answer[i].data, expected[i].data);
            EXPECT_EQ(answer[i].text, expected[i].text);
        }
    }
}

// The prompt check reads the picture with the real helper; its time-out is
// on a clock that stands still, so the answer waits for the reading.
TEST_F(ScreenshotToolsTest, AScreenshotOfASystemPromptCarriesTheAdvice) {
    testing::ScopedManualClock clock;
    std::vector<std::string> told;
    // The callbacks refer to local variables of this test. The first notes each prompt it is told
    // of and answers true; the second says how prompts of that kind may be handled, here by the
    // user alone.
    tt::installPromptHandoff({[&](const PromptDetector::Match& match, const DeviceRecord& on) {
                                  told.push_back(match.kind + " on " + on.udid.text());
                                  return true;
                              },
                              [](const std::string&, const std::string&) { return ActForUser::Handling::userOnly(); }});
    engine->shots->picture = testing::pictureWithText({393, 852}, 3, {{"Enter Passcode", Rect(60, 200, 280, 40)}});
    const auto answer = call(tt::takeScreenshot);
    // Taken out before the first ASSERT, which could leave the test early and let later calls
    // reach variables that no longer exist.
    tt::installPromptHandoff({});
    // Image, size text and advice. An ordinary picture ends after the first two, so a prompt that
    // went unread shows up here.
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[2].text,
              tt::promptAdvice("The device is asking for its passcode.", true, ActForUser::Handling::userOnly()));
    EXPECT_EQ(told, std::vector<std::string>{std::string("passcode on ") + phoneUDID});
}

TEST_F(ScreenshotToolsTest, NoPictureYetIsToldPlainly) {
    engine->shots->picture = nullptr;
    // Both tools get the path, though it only means something to save_screenshot, so one loop can
    // check that they fail with the same words.
    for (auto handler : {tt::takeScreenshot, tt::saveScreenshot})
        EXPECT_EQ(plainFailure([&] { call(handler, {{"path", (folder / "a.png").string()}}); }),
                  "No video from Shot Phone yet; try again in a second.");
    EXPECT_FALSE(fs::exists(folder / "a.png"));
}

TEST(ScreenshotDestinationTest, PathsAreAbsoluteImageFilesOrFolders) {
    using Kind = tt::ScreenshotDestination::Kind;
    const auto home = paths::home();
    struct Case {
        std::optional<std::string> path;
        std::optional<tt::ScreenshotDestination> destination;
        std::string refusal;
    };
    // The ending decides, in upper or lower case: a known image ending makes a file, no ending or
    // a closing slash a folder, and another ending is refused. So "/tmp/shots.png/" is a folder.
    // An empty path counts as none, and "~other" is not expanded but refused as not absolute.
    const Case cases[] = {
        {std::nullopt, tt::ScreenshotDestination{Kind::folder, paths::pictures() / "Tolvane", ScreenshotImageType::png, true}, ""},
        {"", tt::ScreenshotDestination{Kind::folder, paths::pictures() / "Tolvane", ScreenshotImageType::png, true}, ""},
        {"~/Desktop/shot.JPG", tt::ScreenshotDestination{Kind::file, home / "Desktop/shot.JPG", ScreenshotImageType::jpeg}, ""},
        {"/tmp/a.jpeg", tt::ScreenshotDestination{Kind::file, "/tmp/a.jpeg", ScreenshotImageType::jpeg}, ""},
        {"/tmp/a.Png", tt::ScreenshotDestination{Kind::file, "/tmp/a.Png", ScreenshotImageType::png}, ""},
        {"/tmp/new", tt::ScreenshotDestination{Kind::folder, "/tmp/new"}, ""},
        {"/tmp/shots.png/", tt::ScreenshotDestination{Kind::folder, "/tmp/shots.png/"}, ""},
        {"~", tt::ScreenshotDestination{Kind::folder, home}, ""},
        {"shots/a.png", std::nullopt, "path must be absolute (or start with ~): shots/a.png"},
        {"~other/a.png", std::nullopt, "path must be absolute (or start with ~): ~other/a.png"},
        {"/tmp/a.gif", std::nullopt, "path must end in .png, .jpg or .jpeg, or be a folder (ending in /): /tmp/a.gif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(none)"));
        if (c.destination) {
            EXPECT_EQ(tt::ScreenshotDestination::from(c.path), *c.destination);
        } else {
            EXPECT_EQ(plainFailure([&] { tt::ScreenshotDestination::from(c.path); }), c.refusal);
        }
    }
}

// A home folder written with a closing slash gives no doubled slash in the
// path the agent is told.
TEST(ScreenshotDestinationTest, AHomeEndingInASlashIsJoinedCleanly) {
    testing::TempDir home;
    testing::ScopedEnv homeEnv("HOME", home.path().string() + "/");
    for (const auto& [argument, expected] : std::vector<std::pair<std::string, fs::path>>{
             {"~/shot.png", home.path() / "shot.png"}, {"~/shots/", home.path() / "shots/"}}) {
        SCOPED_TRACE(argument);
        // Compared as strings, because path comparison treats a doubled slash like a single one
        // and would miss the mistake this test is for.
        EXPECT_EQ(tt::ScreenshotDestination::from(argument).path.string(), expected.string());
    }
}

TEST_F(ScreenshotToolsTest, SaveScreenshotReplacesAFileOnlyWithTheUsersApproval) {
    // What is at the path before, and what it must hold after.
    enum class Gate { none, refuses, approves };
    struct Case {
        const char* what;
        bool overwrite;
        Gate gate;
        std::string failure;  // empty: saved
    };
    const std::string exists = " exists already. Give another path, or overwrite=true to replace it.";
    // The first case has a gate that would approve, which shows that approval doesn't stand in for
    // overwrite=true. The second has overwrite but nobody to ask, and that counts as a refusal.
    const Case cases[] = {
        {"no overwrite", false, Gate::approves, exists},
        {"no gate", true, Gate::none, "needs the user's approval"},
        {"gate refuses", true, Gate::refuses, "The user declined."},
        {"gate approves", true, Gate::approves, ""},
    };
    // Runs the cases twice: once with a plain file at the path, once with a link there to another
    // file. Replacing must act on the link itself and leave the file behind it alone.
    for (const bool link : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (link ? ", through a link" : ""));
            testing::TempDir place;
            const auto file = place / "shot.png";
            const auto target = place / "elsewhere.txt";
            writeText(link ? target : file, "before");
            if (link) fs::create_symlink(target, file);
            // Drops the server of the case before. Otherwise the case without a gate would still
            // find the old one and be answered by it.
            context.server.reset();
            asked.clear();
            if (c.gate != Gate::none)
                installGate(c.gate == Gate::refuses ? std::optional<std::string>("The user declined.") : std::nullopt);
            const json arguments{{"path", file.string()}, {"overwrite", c.overwrite}};
            if (c.failure.empty()) {
                const auto answer = call(tt::saveScreenshot, arguments);
                EXPECT_EQ(asked, std::vector<std::string>{"save_screenshot_overwrite path=" + file.string()});
                // The new picture is a file of its own in the link's place. Had it been written
                // through the link, the link would still be here and its target changed.
                EXPECT_FALSE(fs::is_symlink(file));
                const auto saved = ImageEncoding::decodePNG(fileBytes(file));
                ASSERT_TRUE(saved);
                // PNG loses nothing, so the saved pixels must equal the engine's picture exactly
                // and at full size, not scaled to points.
                EXPECT_EQ(saved->pixels, engine->shots->picture->pixels);
                EXPECT_EQ(answer.at(0).text.rfind("Saved Shot Phone's screen (1179x2556 pixels, PNG, ", 0), 0u);
            } else {
                try {
                    call(tt::saveScreenshot, arguments);
                    // Reports the unwanted success without throwing, so the handler below doesn't
                    // take it for the expected error.
                    ADD_FAILURE() << "saved";
                } catch (const TolvaneError& error) {
                    EXPECT_NE(error.message().find(c.failure), std::string::npos) << error.message();
                }
                EXPECT_EQ(fs::is_symlink(file), link);
            }
            // What a link pointed to is never written.
            if (link || !c.failure.empty()) {
                EXPECT_EQ(paths::readContents(link ? target : file), "before");
            }
            // Nothing is left beside it.
            int entries = 0;
            // Counts every entry, hidden ones too, so a temporary file left behind by a save or a
            // refusal is found. With a link there are two by design: the link and its target.
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(place.path())) ++entries;
            EXPECT_EQ(entries, link ? 2 : 1);
        }
    }
}

TEST_F(ScreenshotToolsTest, SaveScreenshotWritesTheFilesTypeAndTellsTheCommandLine) {
    // This local name hides the fixture's call method, hence the this-> inside the function passed
    // to withCurrent.
    auto call = std::make_shared<MCPCall>(std::nullopt, true);
    // Neither "deep" nor "er" exists yet, so this also checks that missing folders are made. The
    // ending in capitals must still give a JPEG.
    const auto file = folder / "deep/er/shot.JPG";
    const auto answer = MCPCall::withCurrent(call, [&] { return this->call(tt::saveScreenshot, {{"path", file.string()}}); });
    const auto bytes = fileBytes(file);
    // Saved files have all pixels, unlike the image take_screenshot sends an agent, which is in
    // points by default.
    EXPECT_EQ(jpegSize(bytes), (JPEGSize{1179, 2556}));
    EXPECT_EQ(answer.at(0).text, "Saved Shot Phone's screen (1179x2556 pixels, JPEG, " +
                                     fileByteCountText(static_cast<std::int64_t>(bytes.size())) + ") to " +
                                     file.string());
    const auto record = json::parse(call->structured.get().value());
    EXPECT_EQ(record, (json{{"path", file.string()}, {"bytes", bytes.size()}, {"width", 1179}, {"height", 2556},
                            {"format", "jpeg"}}));
}

// The agent is told why in words, naming the folder it asked for: never the
// library's text nor the hidden file written first, and nothing is left; a
// full disk is told with the room to free there.
TEST_F(ScreenshotToolsTest, AScreenshotThatCannotBeSavedSaysWhyInWordsAndLeavesNothing) {
    const auto failure = [&](const fs::path& path) {
        try {
            call(tt::saveScreenshot, {{"path", path.string()}});
        } catch (const TolvaneError& error) {
            return error.message();
        }
        // Reached when nothing was thrown, so an unexpected success fails the comparison with a
        // readable word.
        return std::string("saved");
    };
    testing::writeFile(folder / "occupied", "a file, not a folder");
    // The message names the folder of the requested path, "occupied", which is really a file. That
    // is why the reason is that it isn't a directory.
    EXPECT_EQ(failure(folder / "occupied" / "shot.png"),
              "Couldn't save the screenshot in " + (folder / "occupied").string() + ": Not a directory.");
    const auto full = folder / "full";
    fs::create_directories(full);
    {
        testing::ScopedFullDisk disk;
        const auto noRoom = "Couldn't save the screenshot in " + full.string() +
                            ": File too large. Free some room on the disk that holds " + full.string() +
                            ", or give another folder as path, then save the screenshot again.";
        EXPECT_EQ(failure(full / "shot.png"), noRoom);
        // Naming the folder and naming a file in it must give the same text, since the room is
        // missing in the same place.
        EXPECT_EQ(failure(full.string() + "/"), noRoom);
    }
    // Checked after the block, when writing works again. Two failed saves must not have left even
    // a partly written file.
    EXPECT_TRUE(fs::is_empty(full));
}

// The folder the app makes for itself is the user's alone, one an earlier
// version left open included; a folder the agent names is made as the
// umask says, and the pictures in either are as the umask says.
TEST_F(ScreenshotToolsTest, TheAppsOwnFolderIsTheUsersAloneAndANamedOneFollowsTheUmask) {
    testing::ScopedEnv pictures("XDG_PICTURES_DIR", (folder / "Pictures").string());
    // With this mask new folders get 0777 without 022, which is 0755, and new files 0666 without
    // 022, which is 0644. The checks below rest on those numbers, so the mask can't be left to
    // whatever runs the tests.
    const auto previous = ::umask(022);
    const auto modeOf = [](const fs::path& path) {
        return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
    };
    call(tt::saveScreenshot, {});
    const auto own = folder / "Pictures" / "Tolvane";
    EXPECT_EQ(modeOf(own), 0700u);
    EXPECT_EQ(modeOf(folder / "Pictures"), 0755u) << "the user's Pictures folder is theirs to set";
    // An ASSERT, because the next line takes the first entry of the folder, which an empty one
    // doesn't have.
    ASSERT_FALSE(fs::is_empty(own));
    EXPECT_EQ(modeOf(fs::directory_iterator(own)->path()), 0644u);

    // Opens the folder to 0755 by hand, as an earlier save could have left it. The next save has
    // to close it again, not just set the mode when it makes the folder.
    fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    call(tt::saveScreenshot, {});
    EXPECT_EQ(modeOf(own), 0700u);

    call(tt::saveScreenshot, {{"path", (folder / "named").string() + "/"}});
    EXPECT_EQ(modeOf(folder / "named"), 0755u);
    ::umask(previous);
}

TEST_F(ScreenshotToolsTest, SavesIntoAFolderTakeTheNextFreeName) {
    // Time stands still, so the three saves get the same name from device and time, and the
    // numbering has to keep them apart.
    testing::ScopedManualClock clock;
    // The slash and the colon must not reach the file name: a slash would split it into a folder
    // and a file.
    host->records[0].name = "Phone 1/2: test";
    const auto shots = folder / "shots";
    const auto base = SavedMedia::fileName(SavedMedia::name("Phone 1/2: test", clock->now()));
    EXPECT_EQ(base.find_first_of("/:"), std::string::npos);
    // The first save takes the plain name and the count starts at 2. The order matters, since each
    // name is free only after the ones before it are taken.
    for (const auto* expected : {".png", " 2.png", " 3.png"}) {
        const auto answer = call(tt::saveScreenshot, {{"path", shots.string() + "/"}});
        EXPECT_TRUE(fs::is_regular_file(shots / (base + expected))) << answer.at(0).text;
    }
}

}  // namespace
}  // namespace tolvane
