/*
 * Calls the canvas tool with JSON arguments and compares its answers, its errors and what it asks
 * of the host. CanvasHost keeps the canvas as a list of UDIDs and records the requests, answer and
 * refusal wrap the two ways a call can end, and PicturedEngine supplies screens for the image. A
 * test sets up the host's list, engines and issues first and then calls the tool, which reads them
 * at that moment. Many expected texts are exact, so a change of wording in the tool shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "canvas/CanvasTool.h"
#include "devices/DeviceIssue.h"
#include "foundation/TolvaneError.h"
#include "handoffs/DeviceStateNotes.h"
#include "support/ImageSurface.h"
#include "support/FakeAgentHost.h"
#include "support/RecordingAndroidBackend.h"
#include "support/ScriptedEngine.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;

namespace {

// The whole answer of list and arrange on an empty canvas when the host has a window. The headless
// wording differs and is spelled out in its own test.
const char* emptyCanvas =
    "The canvas is empty. canvas action=add devices=[…] puts devices on it, side by side in Tolvane's window.";

// A host whose canvas is a list of UDIDs in reading order, with what the
// tool asked of it.
class CanvasHost : public tolvane::testing::FakeAgentHost {
public:
    std::vector<std::string> onCanvas;
    bool shown = false;
    // One entry per call with the UDIDs as they were passed, so a call with an empty list still
    // leaves a trace.
    std::vector<std::vector<std::string>> added, removedFromCanvas;
    int arranged = 0;

    std::vector<std::string> canvasDeviceUDIDs() override { return onCanvas; }
    bool isCanvasShown() override { return shown; }
    std::string canvasName() override { return "Desk"; }
    void addToCanvas(const std::vector<DeviceRecord>& devices) override {
        added.push_back(udids(devices));
        // Devices already present are skipped, so the list keeps its order and has no duplicates,
        // while the record above holds the full request.
        for (const auto& d : devices)
            if (std::find(onCanvas.begin(), onCanvas.end(), d.udid.text()) == onCanvas.end())
                onCanvas.push_back(d.udid.text());
        // Adding brings the canvas into the window, which a headless host doesn't have.
        if (!isHeadless()) shown = true;
    }
    void removeFromCanvas(const std::vector<DeviceRecord>& devices) override {
        removedFromCanvas.push_back(udids(devices));
        for (const auto& d : devices) std::erase(onCanvas, d.udid.text());
    }
    void arrangeCanvas() override { ++arranged; }

    static std::vector<std::string> udids(const std::vector<DeviceRecord>& devices) {
        std::vector<std::string> result;
        for (const auto& d : devices) result.push_back(d.udid.text());
        return result;
    }
};

// For calls that succeed with a single text. The size check doesn't stop the test, but at(0)
// throws on an empty result, so no missing element is read.
std::string answer(CanvasHost& host, const json& arguments) {
    const auto content = tt::canvasTool(arguments, host);
    EXPECT_EQ(content.size(), 1u);
    return content.at(0).text;
}

struct Refusal {
    std::string message;
    std::optional<ToolErrorCode> code;
};

// For calls that must fail. Besides returning message and code for comparison, it checks that the
// error reports that no input was sent. If the tool returns normally, the failure is recorded and
// an empty Refusal comes back, so the caller's comparisons still run.
Refusal refusal(CanvasHost& host, const json& arguments) {
    try {
        tt::canvasTool(arguments, host);
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.inputSent(), std::optional<bool>(false)) << error.message();
        return {error.message(), error.code()};
    }
    ADD_FAILURE() << "no error for " << arguments.dump();
    return {};
}

// A mirrored device whose surface shows a plain picture, or none yet.
class PicturedEngine : public tolvane::testing::ScriptedEngine {
public:
    PicturedEngine(DeviceRecord record, int width, int height) : ScriptedEngine(std::move(record)) {
        // A width of 0 leaves the surface without a picture, as for a mirror whose video hasn't
        // started. The surface itself already exists, because its initializer runs before this
        // body.
        if (width == 0) return;
        auto picture = std::make_shared<RGBAImage>();
        picture->width = width;
        picture->height = height;
        // Sets all four channels of each pixel to 200, alpha included.
        picture->pixels.assign(static_cast<std::size_t>(width) * height * 4, 200);
        surface_->display(picture);
    }
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }

private:
    std::shared_ptr<tolvane::testing::ImageSurface> surface_ = std::make_shared<tolvane::testing::ImageSurface>();
};

// Three known devices: a booted simulator, an Android phone and a simulator that is shut down. The
// canvas starts empty and nothing is mirrored until a test adds an engine.
struct CanvasToolFixture : ::testing::Test {
    CanvasHost host;
    void SetUp() override {
        host.records = {tolvane::testing::bootedPhoneRecord("SIM-1", "iPhone 17"), tolvane::testing::androidPhoneRecord("Pixel 9"),
                        tolvane::testing::phoneSimulatorRecord("SIM-2", "iPhone Air", SimulatorState::shutdown)};
    }
    // Relies on the Android phone being the second record, so it must be called after SetUp and
    // the order there has to stay.
    std::string pixel() const { return host.records[1].udid.text(); }
};

TEST_F(CanvasToolFixture, ListsTheCanvasInReadingOrderWithEachDevicesState) {
    EXPECT_EQ(answer(host, {{"action", "list"}}), emptyCanvas);
    // GONE matches no record, so it is listed by its UDID alone and still keeps its number in the
    // order.
    host.onCanvas = {"SIM-1", pixel(), "GONE", "SIM-2"};
    host.engines["SIM-1"] = std::make_shared<tolvane::testing::ScriptedEngine>(host.records[0]);
    host.issues.emplace(pixel(), DeviceIssue::unknown("adb lost it"));
    const auto listing = answer(host, {{"action", "list"}});
    // The state texts come from listState itself, so the test pins how the lines are put together
    // and not the wording of a state.
    const auto expected =
        "Canvas “Desk” (not shown: the window shows one device), left to right, top to bottom:\n"
        "1. iPhone 17 (simulator, udid SIM-1): mirrored\n"
        "2. Pixel 9 (Android device, udid " + pixel() + "): " +
        tt::listState(host.records[1], host.issues.at(pixel()), false).text +
        "\n"
        "3. udid GONE: not connected (not in list_devices)\n"
        "4. iPhone Air (simulator, udid SIM-2): " + tt::listState(host.records[2], std::nullopt, false).text;
    EXPECT_EQ(listing, expected);
    host.shown = true;
    EXPECT_TRUE(answer(host, {{"action", "list"}}).starts_with("Canvas “Desk” (shown in Tolvane's window)"));
    // shown is still true here: being headless takes precedence over it.
    host.windowless = true;
    EXPECT_TRUE(answer(host, {{"action", "list"}}).starts_with("Canvas “Desk” (headless: no window shows it)"));
    // Empty, a headless canvas speaks of no window either.
    host.onCanvas.clear();
    EXPECT_EQ(answer(host, {{"action", "list"}}),
              "The canvas is empty. canvas action=add devices=[…] puts devices on it, side by side; headless, no window "
              "shows it, but canvas action=screenshot takes their screens in one image.");
}

TEST_F(CanvasToolFixture, AddsNamedDevicesOnceAndReportsOnlyTheNewOnes) {
    host.onCanvas = {"SIM-1"};
    // Pixel 9 is given by name and by UDID and must count once; the number 7 is no string and is
    // passed over. The host gets both devices, including the one already there, while the answer
    // reports just the new one.
    const auto text = answer(host, {{"action", "add"}, {"devices", {"iPhone 17", "Pixel 9", pixel(), 7}}});
    EXPECT_EQ(host.added, (std::vector<std::vector<std::string>>{{"SIM-1", pixel()}}));
    EXPECT_TRUE(text.starts_with("Added Pixel 9 to the canvas.\nCanvas “Desk” (shown in Tolvane's window)")) << text;
    EXPECT_TRUE(answer(host, {{"action", "add"}, {"devices", {"SIM-1"}}}).starts_with("Already on the canvas.\n"));
}

// Only devices on the canvas are taken off it, and the answer names every
// device the call named: those taken off, and those that weren't on it.
TEST_F(CanvasToolFixture, RemovesOnlyDevicesThatAreOnTheCanvasAndNamesThemAll) {
    host.onCanvas = {"SIM-1", pixel()};
    // Both names are known devices, so the call is valid; being absent from the canvas is reported
    // and is no error.
    EXPECT_TRUE(answer(host, {{"action", "remove"}, {"devices", {"Pixel 9", "iPhone Air"}}})
                    .starts_with("Took Pixel 9 off the canvas; iPhone Air wasn't on it.\nCanvas “Desk”"));
    EXPECT_EQ(host.removedFromCanvas.back(), std::vector<std::string>{pixel()});
    EXPECT_EQ(answer(host, {{"action", "remove"}, {"devices", {"iPhone Air"}}}),
              "Not on the canvas: iPhone Air.\n" + tt::canvasListing(host));
    // The last entry was the Pixel's before this call, so an empty one proves that the host was
    // called again with nothing to remove.
    EXPECT_TRUE(host.removedFromCanvas.back().empty());

    host.onCanvas = {"SIM-1", pixel(), "SIM-2"};
    EXPECT_TRUE(answer(host, {{"action", "remove"}, {"devices", {"iPhone 17", "Pixel 9", "iPhone Air"}}})
                    .starts_with("Took iPhone 17, Pixel 9, iPhone Air off the canvas.\n"));
    EXPECT_EQ(host.removedFromCanvas.back(), (std::vector<std::string>{"SIM-1", pixel(), "SIM-2"}));
    // With two absent devices the sentence changes from "wasn't" to "weren't", and they are named
    // in the order the call gave them.
    host.onCanvas = {pixel()};
    EXPECT_TRUE(answer(host, {{"action", "remove"}, {"devices", {"iPhone 17", "Pixel 9", "iPhone Air"}}})
                    .starts_with("Took Pixel 9 off the canvas; iPhone 17, iPhone Air weren't on it.\n"));
}

// The empty canvas is answered before the host is asked, hence the count of 0.
TEST_F(CanvasToolFixture, ArrangesOnlyACanvasWithDevices) {
    EXPECT_EQ(answer(host, {{"action", "arrange"}}), emptyCanvas);
    EXPECT_EQ(host.arranged, 0);
    host.onCanvas = {"SIM-1"};
    EXPECT_EQ(answer(host, {{"action", "arrange"}}), "Arranged.\n" + tt::canvasListing(host));
    EXPECT_EQ(host.arranged, 1);
}

TEST_F(CanvasToolFixture, RefusesBadCallsBeforeChangingAnything) {
    struct Case {
        json arguments;
        std::string message;
        ToolErrorCode code;
    };
    const std::string action = "Give action: list, add, remove, arrange or screenshot";
    const std::string devices = "Give devices: their names or UDIDs (list_devices lists them)";
    // Covers a missing action, one in the wrong case and one of the wrong type, then devices that
    // are missing, a plain string or an empty array. The last case names a known device before an
    // unknown one: the whole call is refused, so iPhone 17 must not be added either.
    const std::vector<Case> cases = {
        {json::object(), action, ToolErrorCode::invalidArguments},
        {{{"action", "List"}}, action, ToolErrorCode::invalidArguments},
        {{{"action", 3}}, action, ToolErrorCode::invalidArguments},
        {{{"action", "add"}}, devices, ToolErrorCode::invalidArguments},
        {{{"action", "add"}, {"devices", "iPhone 17"}}, devices, ToolErrorCode::invalidArguments},
        {{{"action", "remove"}, {"devices", json::array()}}, devices, ToolErrorCode::invalidArguments},
        {{{"action", "add"}, {"devices", {"iPhone 17", "Galaxy"}}}, "No device matches \"Galaxy\". Call list_devices.",
         ToolErrorCode::deviceNotFound},
    };
    for (const auto& c : cases) {
        const auto refused = refusal(host, c.arguments);
        EXPECT_EQ(refused.message, c.message) << c.arguments.dump();
        EXPECT_EQ(refused.code, c.code) << c.arguments.dump();
    }
    EXPECT_TRUE(host.added.empty());
    EXPECT_TRUE(host.onCanvas.empty());
}

TEST_F(CanvasToolFixture, AScreenshotShowsTheMirroredDevicesAndNamesTheOthers) {
    EXPECT_EQ(refusal(host, {{"action", "screenshot"}}).message,
              "The canvas is empty: give devices, or put some on it first (action=add)");
    // With no known device at all the code is deviceNotFound; further down, where known devices
    // merely lack a mirror, it is deviceNotReady.
    host.onCanvas = {"GONE"};
    EXPECT_EQ(refusal(host, {{"action", "screenshot"}}).code, ToolErrorCode::deviceNotFound);

    host.onCanvas = {"SIM-1", "GONE", pixel(), "SIM-2"};
    auto refused = refusal(host, {{"action", "screenshot"}});
    EXPECT_EQ(refused.code, ToolErrorCode::deviceNotReady);
    EXPECT_TRUE(refused.message.starts_with("No screen to show: iPhone 17: not mirrored (")) << refused.message;
    EXPECT_TRUE(refused.message.ends_with(". take_screenshot device=… starts a mirror.")) << refused.message;

    // Two engines have a picture and the third has none, so the same call now yields an image with
    // two screens and a note about the third device.
    host.engines["SIM-1"] = std::make_shared<PicturedEngine>(host.records[0], 390, 844);
    host.engines[pixel()] = std::make_shared<PicturedEngine>(host.records[1], 390, 844);
    host.engines["SIM-2"] = std::make_shared<PicturedEngine>(host.records[2], 0, 0);
    const auto content = tt::canvasTool({{"action", "screenshot"}}, host);
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0].kind, MCPContent::Kind::image);
    EXPECT_EQ(content[0].mimeType, "image/jpeg");
    ASSERT_GE(content[0].data.size(), 2u);
    // FF D8 are the first two bytes of a JPEG stream, so the data really has the format that
    // mimeType names.
    EXPECT_EQ(content[0].data[0], 0xFF);
    EXPECT_EQ(content[0].data[1], 0xD8);
    // The second screen starts at 48 + 390 + 64 = 502, and the image is 502 + 390 + 48 = 940 wide
    // and 48 + 844 + 48 = 940 high. Picture and screen have equal sizes here, which gives 1.00
    // px/pt.
    EXPECT_EQ(content[1].text,
              "940x940 image; each screen's rect in it (x, y, width, height in pixels) and its pixels per screen "
              "point:\n"
              "iPhone 17: 48, 48, 390, 844; 1.00 px/pt (screen 390x844 points)\n"
              "Pixel 9: 502, 48, 390, 844; 1.00 px/pt (screen 390x844 points)\n"
              "A screen point is (image x − rect x, image y − rect y) ÷ px/pt: name the device in tap and other "
              "tools.\n"
              "Not in the image: iPhone Air: no video yet");
    // Named devices take the place of the canvas's.
    const auto one = tt::canvasTool({{"action", "screenshot"}, {"devices", {"Pixel 9"}}}, host);
    EXPECT_TRUE(one.at(1).text.find("Pixel 9: 48, 48, 390, 844") != std::string::npos) << one.at(1).text;
}

}  // namespace
