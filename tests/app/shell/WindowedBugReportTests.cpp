// The windowed app's bug report as a person files it: the device list's Bug
// button opens the sheet with the window's picture attached, a screen
// recording is added through the file picker, and Send delivers the report
// to the reporting service (played here on 127.0.0.1, named by the
// "bugReportServiceAddress" setting) with its proof of work and the
// redacted diagnostics. Without a service the sheet says so and "Open
// GitHub Issue" opens the tracker's page with the desktop's opener (a
// stand-in on PATH that writes down what it is given). The Help menu's
// diagnostics export writes its zip where the save panel says.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AccessibleAppFixture.h"
#include "LoopbackWebServer.h"
#include "bugreports/BugReportSender.h"
#include "media/RecordingFormat.h"
#include "media/ScreenRecorder.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

struct WindowedBugReportFixture : AccessibleAppFixture {
    fs::path openerLog = dir / "opened.txt";
    ScopedEnv path{"PATH", (dir / "opener").string() + ":" +
                               std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};

    WindowedBugReportFixture() {
        fs::create_directories(dir / "opener");
        writeFile(dir / "opener" / "xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + openerLog.string() + "'\n");
        fs::permissions(dir / "opener" / "xdg-open", fs::perms::owner_all);
    }
    void settings(const nlohmann::json& values) {
        fs::create_directories(dir / "config" / "Tolvane");
        writeFile(dir / "config" / "Tolvane" / "defaults.json", values.dump());
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        if (!fs::exists(openerLog)) return lines;
        std::string text = readFile(openerLog), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    // The sheet, opened from the device list's Bug button.
    void openSheet() {
        const auto bug = access->waitFor("Report a Bug", "push button");
        ASSERT_TRUE(bug) << access->describe() << appLog();
        ASSERT_TRUE(access->doAction(*bug));
        ASSERT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
            return e.name == "What happened?" && e.role != "label";
        })) << access->describe();
    }
    // Clicks into the sheet's field and types, as a person does.
    void typeInto(const std::string& field, const std::string& text) {
        const auto found = access->waitForMatch(
            [&](const AccessibilityBus::Element& e) { return e.name == field && e.role != "label"; });
        ASSERT_TRUE(found) << access->describe();
        clickAt(found->middleX(), found->middleY());
        display->run({"xdotool", "type", "--delay", "30", text});
    }
    std::optional<AccessibilityBus::Element> tile(const std::string& name) {
        return access->waitForMatch([&](const AccessibilityBus::Element& e) {
            return e.role == "push button" && e.name.rfind(name + ", ", 0) == 0;
        });
    }
    // Picks a file in the open or save panel: its name field has the focus.
    void choose(const std::string& title, const fs::path& file) {
        const auto panel = display->waitForWindow(title);
        ASSERT_TRUE(panel) << access->describe();
        display->run({"xdotool", "windowfocus", "--sync", *panel});
        // The save panel proposes a name: typed over.
        display->run({"xdotool", "key", "ctrl+a"});
        display->run({"xdotool", "type", "--delay", "20", file.string()});
        display->run({"xdotool", "key", "Return"});
    }
};

// A screen recording of a few pictures, as the app's recorder writes them.
fs::path windowedRecording(const fs::path& file) {
    ScreenRecorder recorder(file, RecordingFormat::mp4);
    for (int i = 0; i < 3; ++i) {
        auto picture = std::make_shared<RGBAImage>();
        picture->width = 64;
        picture->height = 48;
        picture->pixels.assign(picture->bytesPerRow() * picture->height, static_cast<std::uint8_t>(60 * i));
        recorder.append(MirrorFrame{std::shared_ptr<const RGBAImage>(picture)});
        waitUntil([&] { return recorder.framesEncoded() > i; });
    }
    return recorder.finish();
}

std::string windowedPart(const std::string& body, const std::string& name) {
    const std::string field = "name=\"" + name + "\"\r\n\r\n";
    const auto at = body.find(field);
    if (at == std::string::npos) return {};
    const auto start = at + field.size();
    return body.substr(start, body.find("\r\n--", start) - start);
}

int windowedZeroBits(const std::string& text) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return BugReportSender::leadingZeroBits(digest);
}

}  // namespace

TEST_F(WindowedBugReportFixture, AReportWithTheWindowsPictureAndARecordingReachesTheService) {
    LoopbackWebServer service;
    service.setHandler([](const LoopbackWebServer::Request& request) {
        if (request.path == "/api/bug-reports/challenge")
            return LoopbackWebServer::Reply{200, R"({"challenge":"tolvane-test","difficulty":10})", {}};
        return LoopbackWebServer::Reply{200, R"({"id":"R-100"})", {}};
    });
    settings({{"bugReportServiceAddress", service.url()}});
    const auto udid = simulators.create("Report Phone");
    simulators.boot(udid);
    const auto movie = windowedRecording(dir / "recording.mp4");
    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    ASSERT_TRUE(access->waitFor("Report Phone", "tree item")) << access->describe() << appLog();

    openSheet();
    // The window's picture comes first, once it is written.
    ASSERT_TRUE(tile("Tolvane Window.png")) << access->describe();
    typeInto("What happened?", "Rotating the phone froze the mirror.");
    typeInto("Email", "tester@example.com");
    // The recording, through the file picker.
    const auto add = access->waitFor("Add Images or Videos…", "push button");
    ASSERT_TRUE(add) << access->describe();
    clickAt(add->middleX(), add->middleY());
    choose("Open", movie);
    ASSERT_TRUE(tile(movie.filename().string())) << access->describe() << appLog();
    display->screenshot(artifactPath("bug-report-sheet.png"));

    const auto send = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Send" && e.role == "push button" && e.enabled();
    });
    ASSERT_TRUE(send) << access->describe();
    ASSERT_TRUE(access->doAction(*send));
    ASSERT_TRUE(access->waitFor("Report Sent", "label", std::chrono::seconds(120)))
        << access->describe() << appLog();
    EXPECT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Thanks! We'll reply to tester@example.com if we need more details.";
    }));

    std::optional<LoopbackWebServer::Request> upload;
    for (const auto& request : service.requests())
        if (request.path == "/api/bug-reports") upload = request;
    ASSERT_TRUE(upload);
    const auto& body = upload->body;
    // The proof of work answers the service's challenge.
    const auto solution = windowedPart(body, "solution");
    EXPECT_EQ(windowedPart(body, "challenge"), "tolvane-test");
    EXPECT_GE(windowedZeroBits("tolvane-test." + solution), 10) << solution;
    EXPECT_EQ(windowedPart(body, "email"), "tester@example.com");
    EXPECT_EQ(windowedPart(body, "description"), "Rotating the phone froze the mirror.");
    EXPECT_NE(body.find("filename=\"Tolvane Window.png\"\r\nContent-Type: image/png"), std::string::npos);
    EXPECT_NE(body.find("filename=\"recording.mp4\"\r\nContent-Type: video/mp4"), std::string::npos);
    // The diagnostics went along, redacted: the device by its tag, never
    // by its identifier.
    const auto diagnostics = nlohmann::json::parse(windowedPart(body, "diagnostics"), nullptr, false);
    ASSERT_TRUE(diagnostics.is_object()) << windowedPart(body, "diagnostics").substr(0, 300);
    EXPECT_TRUE(diagnostics.contains("app.txt"));
    EXPECT_TRUE(diagnostics.contains("devices.txt"));
    EXPECT_EQ(diagnostics.dump().find(udid), std::string::npos);
    EXPECT_EQ(diagnostics.dump().find((dir / "home").string()), std::string::npos);

    // Done closes the sheet; the next report starts with the address.
    const auto done = access->waitFor("Done", "push button");
    ASSERT_TRUE(done);
    ASSERT_TRUE(access->doAction(*done));
    EXPECT_TRUE(access->waitForGone("Report Sent"));
    EXPECT_TRUE(waitUntil([&] {
        return readFile(dir / "config" / "Tolvane" / "defaults.json").find("\"tester@example.com\"") !=
               std::string::npos;
    }));
}

TEST_F(WindowedBugReportFixture, WithoutAServiceTheSheetSaysSoAndOpensTheIssuePageInstead) {
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();
    ASSERT_TRUE(access->waitFor("Report a Bug", "push button")) << access->describe();
    // This time from the Help menu.
    press(*window, "alt+h");
    const auto item = access->waitFor("Report a Bug…", "menu item");
    ASSERT_TRUE(item) << access->describe();
    clickAt(item->middleX(), item->middleY());
    ASSERT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "What happened?" && e.role != "label";
    })) << access->describe();
    ASSERT_TRUE(tile("Tolvane Window.png")) << access->describe();
    typeInto("What happened?", "The list stays empty.");
    typeInto("Email", "tester@example.com");
    const auto send = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Send" && e.role == "push button" && e.enabled();
    });
    ASSERT_TRUE(send) << access->describe();
    ASSERT_TRUE(access->doAction(*send));
    ASSERT_TRUE(
        access->waitFor("This build has no server to send reports to. Use Open GitHub Issue instead."))
        << access->describe();

    const auto issue = access->waitFor("Open GitHub Issue", "push button");
    ASSERT_TRUE(issue);
    ASSERT_TRUE(access->doAction(*issue));
    EXPECT_TRUE(access->waitForGone("What happened?"));
    // The tracker's page with the description, then the attachments' folder.
    ASSERT_TRUE(waitUntil([&] { return opened().size() >= 2; }, std::chrono::seconds(60))) << appLog();
    const auto lines = opened();
    EXPECT_NE(lines[0].find("/issues/new?labels=bug&title="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("The%20list%20stays%20empty."), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Tolvane-Bug-Report-"), std::string::npos) << lines[1];
    // The picture stays for the file manager to show.
    EXPECT_TRUE(fs::exists(fs::path(lines[1]) / "Tolvane Window.png")) << lines[1];
}

TEST_F(WindowedBugReportFixture, TheHelpMenusDiagnosticsExportWritesTheZipTheSavePanelNames) {
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();
    ASSERT_TRUE(access->waitFor("Report a Bug", "push button")) << access->describe();
    press(*window, "alt+h");
    const auto item = access->waitFor("Export Diagnostics…", "menu item");
    ASSERT_TRUE(item) << access->describe();
    clickAt(item->middleX(), item->middleY());
    const auto archive = dir / "exported" / "diagnostics.zip";
    fs::create_directories(archive.parent_path());
    choose("Export Diagnostics", archive);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(archive) && fs::file_size(archive) > 0; },
                          std::chrono::seconds(120)))
        << appLog();
    // One folder holding the snapshot's files.
    ChildProcess list("/usr/bin/unzip", {"unzip", "-Z1", archive.string()}, dir.path());
    ASSERT_TRUE(list.waitForEnd(std::chrono::seconds(30)));
    const auto names = list.standardOutput();
    EXPECT_NE(names.find("Tolvane-Diagnostics-"), std::string::npos) << names;
    for (const char* file : {"/app.txt", "/devices.txt", "/sessions.txt", "/log.txt", "/system.txt"})
        EXPECT_NE(names.find(file), std::string::npos) << file << "\n" << names;
    // The archive is shown: with no file manager on the bus, its folder
    // opens with the desktop's opener.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto lines = opened();
            return std::find(lines.begin(), lines.end(), archive.parent_path().string()) != lines.end();
        },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(opened());
}
