// Text that came from a device or an app, in the prose answers of the tools
// that quote it: a label, a crash's process or file name, the clipboard.
// A direction override, an isolate or a line break in it is written out, so
// it can neither reorder the answer's words nor start a line that reads like
// another entry; the structured records keep the text as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/FakeAgentHost.h"
#include "support/OutsideText.h"
#include "support/ScreenTextEngine.h"
#include "support/TestSupport.h"
#include "apptools/AppHandlers.h"
#include "devicedata/DeviceFiles.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolHandlers.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace tt = TolvaneTools;

using testing::hostile;
using testing::rawControlIn;
using testing::writtenOut;

class HostileReports : public DeviceFiles {
public:
    using DeviceFiles::DeviceFiles;
    std::vector<DeviceReport> reports(const DeviceRecord&, bool) override {
        return {{"/" + hostile + ".ips", hostile + ".ips", 1500, std::chrono::system_clock::now(),
                 DeviceReport::Header{"309", hostile, "com.example.shop"}}};
    }
};

class HostileHost : public testing::FakeAgentHost {
public:
    explicit HostileHost(fs::path cache) : files(std::move(cache)) {}
    HostileReports files;
    DeviceFiles& deviceFiles() override { return files; }
};

class HostileEngine : public testing::ScreenTextEngine {
public:
    using ScreenTextEngine::ScreenTextEngine;
    PasteboardContents pasteboard() override { return {hostile, std::nullopt, std::nullopt}; }
};

class OutsideTextInAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        auto label = testing::screenElement("Button", hostile, Rect(20, 700, 350, 50));
        label.objectID = hostile;
        auto total = testing::screenElement("StaticText", "Total\u202E 5\u2069\nDone", Rect(20, 100, 350, 20));
        // The app names its elements too.
        total.identifier = "total\u202E\u2066\nDone";
        auto screen = testing::appScreen({label, total});
        screen.nodes[0].label = hostile;  // the app in front names itself so
        engine->tree = [screen] { return screen; };
        // Apps whose names and bundle identifiers are the device's own.
        engine->apps = [] {
            std::vector<DeviceCtl::AppInfo> apps;
            for (const auto& [bundleID, name] : {std::pair{"com.example." + hostile, std::string("Till")},
                                                 {"com.example.pay", hostile},
                                                 {"com.example.payroll", "Payroll"}}) {
                apps.emplace_back();
                apps.back().bundleID = bundleID;
                apps.back().name = name;
            }
            return apps;
        };
    }

    std::string answer(tt::ContextHandler handler, const json& arguments, const std::shared_ptr<MCPCall>& call) {
        std::vector<MCPContent> contents;
        try {
            contents = MCPCall::withCurrent(call, [&] { return handler(arguments, context); });
        } catch (const TolvaneError& refusal) {
            return refusal.message();
        }
        std::string text;
        for (const auto& content : contents) text += (text.empty() ? "" : "\n") + content.text;
        return text;
    }

    testing::TempDir folder;
    DeviceRecord device = testing::bootedPhoneRecord("SIM-OUT", "Outside Phone");
    std::shared_ptr<HostileHost> host = std::make_shared<HostileHost>(folder.path());
    std::shared_ptr<HostileEngine> engine = std::make_shared<HostileEngine>(device);
    tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
};

TEST_F(OutsideTextInAnswers, NoToolQuotesADevicesControlCharactersRaw) {
    struct Case {
        const char* tool;
        tt::ContextHandler handler;
        json arguments;
        // How the hostile text reads in the answer: written out, but where
        // the listing keeps a label's lines on one row, or where the text
        // stands as lines of its own (the clipboard's text under its count).
        std::string shown = writtenOut;
    };
    const std::string onOneRow = "Pay\\u{202E} now\\u{2066} x\\u{2069} OK";
    const std::string asLines = "Pay\\u{202E} now\\u{2066} x\\u{2069}\nOK";
    const std::vector<Case> cases = {
        {"tap_text", tt::tapText, {{"text", "Pay"}}},
        {"tap_text, two matches", tt::tapText, {{"text", "a"}}},
        {"scroll_to", tt::scrollTo, {{"text", "Pay"}}},
        {"list_elements", tt::listElements, json::object(), onOneRow},
        {"list_crashes", tt::listCrashes, json::object()},
        {"get_clipboard", tt::getClipboard, json::object(), asLines},
        {"launch_app, by the name the device lists", tt::launchApp, {{"name", "Till"}}},
        {"launch_app, the apps it could be", tt::launchApp, {{"name", "ay"}}},
        {"get_foreground_app", tt::getForegroundApp, json::object()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.tool);
        const auto text = answer(row.handler, row.arguments, std::make_shared<MCPCall>(std::nullopt, false));
        EXPECT_EQ(rawControlIn(text, true), "") << text;
        EXPECT_NE(text.find(row.shown), std::string::npos) << text;
        // No line of the answer starts with what followed a line break,
        // but in the clipboard's own lines.
        if (row.shown != asLines) {
            EXPECT_EQ(("\n" + text).find("\nOK"), std::string::npos) << text;
            EXPECT_EQ(("\n" + text).find("\nDone"), std::string::npos) << text;
        }
    }
}

// The device names itself: the answers that say which device they speak of
// write its name out, as get_device_info does.
TEST_F(OutsideTextInAnswers, NoToolQuotesTheDevicesNameRaw) {
    host->records.front().name = hostile;
    struct Case {
        const char* tool;
        tt::ContextHandler handler;
        json arguments;
    };
    const std::vector<Case> cases = {
        {"scroll_to, at the end of the content", tt::scrollTo, {{"text", "Absent"}}},
        {"scroll_to, out of scrolls", tt::scrollTo, {{"text", "Absent"}, {"max_scrolls", 0}}},
        {"wait_for, not there", tt::waitFor, {{"text", "Absent"}, {"timeout_seconds", 0}}},
        {"wait_for, gone", tt::waitFor, {{"text", "Absent"}, {"gone", true}, {"timeout_seconds", 0}}},
        {"wait_for, still there", tt::waitFor, {{"text", "Total"}, {"gone", true}, {"timeout_seconds", 0}}},
        {"tap_text within a ref, with no listing", tt::tapText, {{"text", "Pay"}, {"within", "e1"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.tool);
        const auto text = answer(row.handler, row.arguments, std::make_shared<MCPCall>(std::nullopt, false));
        EXPECT_NE(text.find(writtenOut), std::string::npos) << text;
        EXPECT_EQ(rawControlIn(text, false), "") << text;
    }
}

// The records the command-line tool reads carry the device's own text.
TEST_F(OutsideTextInAnswers, TheStructuredRecordsKeepTheTextAsItIs) {
    const auto crashes = std::make_shared<MCPCall>(std::nullopt, true);
    answer(tt::listCrashes, json::object(), crashes);
    ASSERT_TRUE(crashes->structured.get());
    const auto record = json::parse(*crashes->structured.get());
    EXPECT_EQ(record["reports"][0]["process"], hostile);

    const auto clipboard = std::make_shared<MCPCall>(std::nullopt, true);
    answer(tt::getClipboard, json::object(), clipboard);
    ASSERT_TRUE(clipboard->structured.get());
    EXPECT_EQ(json::parse(*clipboard->structured.get())["text"], hostile);
}

}  // namespace
}  // namespace tolvane
