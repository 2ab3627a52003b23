// The web views window over a real app model whose device files list web
// views through the bridge's flat task interface (a stand-in that answers
// "webview_list" as the bridge does), on a manual clock: the sections by
// app, the rows and their copy items, the placeholders, listing every 3
// seconds while the window is active and once while it isn't, and opening
// an inspector through the app model.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeDeviceTasks.h"
#include "QtTestSupport.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/HostPasteboard.h"
#include "approvals/HandoffCenter.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "hierarchy/WebDebugWindow.h"
#include "hierarchy/WebViewsWindow.h"
#include "registry/DeviceRegistry.h"
#include "webview/WebDebugWindows.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeDeviceTasks;
using testing::runEvents;
using testing::runEventsUntil;

// Keeps what is copied in memory, so a test can compare it and the real clipboard stays untouched.
// Clearing empties the list, which lets a test tell a copy that clears first from one that only
// adds.
class WebViewsKeptPasteboard : public HostPasteboard {
  public:
    void clearContents() override { strings.clear(); }
    void writeImage(std::shared_ptr<const RGBAImage>) override {}
    void writeString(const std::string& text) override { strings.push_back(text); }
    std::vector<std::string> strings;
};

// Safari with a tab and a script context in use, its web content process
// (a proxy) with another tab, a second app also called "Safari", an app
// known by its id alone, and Mail, which doesn't answer.
json webViewsShopAnswer() {
    // A row's id joins the app's process number and the page's id: "PID:10" with page 1 becomes
    // "10.1". The page of PID:15 stands between two pages of PID:10, so the expected sections hold
    // only if rows are grouped by app and not by runs of neighbours. PID:12 and PID:16 are silent
    // and have no pages, so they show up in the "Not answering" label alone.
    return {{"apps",
             {{{"id", "PID:10"}, {"name", "Safari"}, {"bundle_id", "com.apple.mobilesafari"}},
              {{"id", "PID:11"}, {"name", "Web Content"}, {"proxy", true}, {"host", "PID:10"}},
              {{"id", "PID:14"}, {"name", "Safari"}, {"bundle_id", "com.example.safari"}},
              {{"id", "PID:15"}},
              {{"id", "PID:12"}, {"name", "Mail"}, {"bundle_id", "com.apple.mobilemail"}},
              {{"id", "PID:16"}, {"bundle_id", "com.example.notes"}}}},
            {"silent", {"PID:12", "PID:16"}},
            {"pages",
             {{{"app", "PID:10"},
               {"id", 1},
               {"type", "WIRTypeWebPage"},
               {"title", "Cart"},
               {"url", "https://shop.example.test/cart?session=1"}},
              {{"app", "PID:15"}, {"id", 4}, {"type", "WIRTypeJavaScript"}},
              {{"app", "PID:10"}, {"id", 2}, {"type", "WIRTypeJavaScript"}, {"in_use", true}},
              {{"app", "PID:11"}, {"id", 5}, {"type", "WIRTypeWeb"}, {"url", "https://example.test/"}},
              {{"app", "PID:14"}, {"id", 7}, {"type", "WIRTypeServiceWorker"}}}}};
}

// Gives an equal record on each call with the same udid, so a test can call it once to store the
// device and again to get the udid for the window.
DeviceRecord webViewsPhone(const std::string& udid = "00008140-00AB12CD34EF5678") {
    DeviceRecord record(udid, "Pat's iPhone");
    record.deviceClass = "iPhone";
    record.productType = "iPhone17,1";
    return record;
}

// Data runs from the bridge's answer through DeviceFiles and the app model into the window, whose
// widgets the tests read back. The clock and the pasteboard are set for the whole process, so they
// are installed before the model is built and taken out again after it is gone.
class WebViewsWindowTest : public ::testing::Test {
  protected:
    WebViewsWindowTest() {
        testing::qtApplication();
        Clock::setShared(clock);
        HostPasteboard::setGeneral(pasteboard);
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        // The runner ties the device files to the fake bridge, so each "webview_list" they ask for
        // ends up in the handler registered below. The cache lies in the test's own temporary
        // folder.
        services.deviceFiles = std::make_shared<DeviceFiles>(folder.path() / "cache", bridge.runner());
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        model->webInspectorWindows = inspectors;
        // Reads the answer when the task runs, not when it is registered. A test that registers
        // its own handler under this name replaces this one, and listings then counts only if the
        // new handler raises it too.
        bridge.on("webview_list", [this](FakeDeviceTasks::Run& run) {
            ++listings;
            run.finish(answer);
        });
    }
    // The window goes before the model it was given, and events run after each, so that work still
    // queued by either is delivered while the bridge, the clock and the other members exist.
    ~WebViewsWindowTest() override {
        window.reset();
        runEvents();
        model.reset();
        runEvents();
        HostPasteboard::setGeneral(nullptr);
        HandoffCenter::install(nullptr);
        Clock::setShared(nullptr);
    }

    // May be called again within a test: the new window is built before the old one is destroyed.
    // With active false the window is shown but its activation is left open, so a test that needs
    // it inactive must activate another one itself. A failed wait here leaves only this helper,
    // not the calling test.
    void open(const std::string& udid, bool active) {
        window = std::make_unique<WebViewsWindow>(model, udid);
        window->show();
        if (active) {
            QApplication::setActiveWindow(window.get());
            ASSERT_TRUE(runEventsUntil([&] { return window->isActiveWindow(); }));
        }
    }
    // The sections and their rows' title lines, as shown.
    std::vector<std::pair<std::string, std::vector<std::string>>> shown() const {
        // A list of pairs and not a map, because the order of the sections is part of what is
        // tested and two sections with the same title must not merge unnoticed.
        std::vector<std::pair<std::string, std::vector<std::string>>> result;
        auto* layout = window->list()->layout();
        for (int i = 0; i < layout->count(); ++i) {
            auto* widget = layout->itemAt(i)->widget();
            // Spacers and nested layouts are items without a widget.
            if (!widget) continue;
            if (widget->objectName() == "webViewSection") {
                // The cast relies on the object name: only a QLabel may be called
                // "webViewSection". Rows that follow are added to the section opened last, and a
                // row before the first section is skipped.
                result.emplace_back(static_cast<QLabel*>(widget)->text().toStdString(),
                                    std::vector<std::string>{});
            } else if (widget->objectName() == "webViewRow" && !result.empty()) {
                auto* title = widget->findChild<QLabel*>(QStringLiteral("webViewTitle"));
                auto* detail = widget->findChild<QLabel*>(QStringLiteral("webViewDetail"));
                // A label that isn't found counts as empty text, so a row without a detail line
                // reads "Cart / ".
                result.back().second.push_back((title ? title->text() : QString()).toStdString() + " / " +
                                               (detail ? detail->text() : QString()).toStdString());
            }
        }
        return result;
    }
    // The row of the web view with that id.
    QWidget* row(const std::string& id) const {
        for (auto* widget : window->list()->findChildren<QWidget*>(QStringLiteral("webViewRow")))
            if (widget->property("webViewID").toString().toStdString() == id) return widget;
        // Null when no row has that id, or when its section isn't listed.
        return nullptr;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Takes defaults, so it must be declared after it: members are initialised in the order they
    // are declared.
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<WebViewsKeptPasteboard> pasteboard = std::make_shared<WebViewsKeptPasteboard>();
    testing::TempDir folder;
    FakeDeviceTasks bridge;
    json answer = webViewsShopAnswer();
    // Atomic, so the count holds even if a handler runs on another thread than the test that reads
    // it.
    std::atomic<int> listings{0};
    std::shared_ptr<WebInspectorWindows> inspectors = WebInspectorWindows::create(false);
    std::shared_ptr<AppModel> model;
    std::unique_ptr<WebViewsWindow> window;
    std::vector<std::string> features;
};

TEST_F(WebViewsWindowTest, WebViewsAreListedInSectionsByAppWithTheirCopyItems) {
    model->registry()->store(webViewsPhone());
    open(webViewsPhone().udid.text(), false);
    // Both conditions are needed: a listing stays readable while a newer one is loading, and the
    // widgets are compared only once nothing is under way.
    ASSERT_TRUE(runEventsUntil([&] { return window->listing().has_value() && !window->loading(); }));
    EXPECT_EQ(features, (std::vector<std::string>{"web_views"}));
    EXPECT_EQ(window->subtitle(), "Pat's iPhone");
    // Both "Safari" apps and the proxy share a section, in listing order;
    // an app without name or bundle id goes by its id.
    using Shown = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The row cuts the address at its query, "cart?session=1" to "cart?…". A page with an address
    // but no title shows the address on both lines, and one with neither shows "Untitled" and its
    // kind.
    EXPECT_EQ(shown(),
              (Shown{{"Safari",
                      {"Cart / https://shop.example.test/cart?…", "Untitled / JSContext",
                       "https://example.test/ / https://example.test/", "Untitled / service worker"}},
                     {"PID:15", {"Untitled / JSContext"}}}));
    EXPECT_TRUE(row("10.2")->findChild<QLabel*>(QStringLiteral("webViewInUse")));
    EXPECT_FALSE(row("10.1")->findChild<QLabel*>(QStringLiteral("webViewInUse")));
    // Follows the order of "silent" and names each app as well as it can: PID:12 by its name,
    // PID:16 by its bundle id, since it has no name.
    EXPECT_EQ(window->notAnsweringLabel()->text(), "Not answering: Mail, com.example.notes");
    EXPECT_TRUE(window->placeholderTitle().isEmpty());
    auto* inspect = row("10.1")->findChild<QPushButton*>(QStringLiteral("webViewInspect"));
    ASSERT_TRUE(inspect);
    EXPECT_EQ(inspect->text(), "Inspect");
    // Each row's button says which page it inspects: by its title, its
    // address, or that it has neither.
    const struct {
        const char* id;
        const char* name;
    } named[] = {
        {"10.1", "Inspect Cart"},
        {"11.5", "Inspect https://example.test/"},
        {"10.2", "Inspect Untitled"},
    };
    for (const auto& n : named) {
        auto* button = row(n.id)->findChild<QPushButton*>(QStringLiteral("webViewInspect"));
        ASSERT_TRUE(button) << n.id;
        // The visible text is the same on every button, so only the accessible name tells a screen
        // reader's user which page a button belongs to.
        EXPECT_EQ(button->accessibleName().toStdString(), n.name) << n.id;
    }

    const auto& targets = window->listing()->targets;
    // The second target has no address, so it offers no "Copy URL".
    EXPECT_EQ(window->copyItems(targets[0]), (std::vector<QString>{"Copy ID", "Copy URL"}));
    EXPECT_EQ(window->copyItems(targets[1]), (std::vector<QString>{"Copy ID"}));
    window->copy(targets[0], false);
    EXPECT_EQ(pasteboard->strings, (std::vector<std::string>{"10.1"}));
    window->copy(targets[0], true);
    // One string, not two: copy clears the pasteboard before it writes. The address is copied
    // whole, with the query that the row leaves out.
    EXPECT_EQ(pasteboard->strings, (std::vector<std::string>{"https://shop.example.test/cart?session=1"}));
}

// The steps build on each other and can't be reordered: the window is reopened for each device,
// and the last part moves one window from Web Inspector off through a failure and a success to a
// plain error.
TEST_F(WebViewsWindowTest, PlaceholdersSayWhyNothingIsListed) {
    // No record: nothing is asked, and once nothing runs it says so.
    open("00008140-NOWHERE", false);
    runEvents();
    EXPECT_EQ(window->placeholderTitle(), "Not connected");
    EXPECT_TRUE(window->subtitle().isEmpty());
    EXPECT_FALSE(window->reloadButton()->isEnabled());

    // A watch: web views aren't listed there.
    DeviceRecord watch("00008301-WATCH", "Pat's Watch");
    watch.deviceClass = "Watch";
    watch.productType = "Watch7,1";
    model->registry()->store(watch);
    // Opened active, the state in which a window would list repeatedly, so a count of zero shows
    // that the kind of device alone prevents the listing.
    open(watch.udid.text(), true);
    runEvents();
    EXPECT_EQ(window->placeholderTitle(), "No Web Views");
    EXPECT_EQ(window->placeholderDetail(),
              "Web views can be inspected on iPhones, iPads and their simulators.");
    EXPECT_FALSE(window->reloadButton()->isEnabled());
    // Has to be checked here, since the handlers registered from now on don't count.
    EXPECT_EQ(listings, 0);

    // Web Inspector off: its place in Settings, kept through a later failure,
    // until a listing succeeds.
    model->registry()->store(webViewsPhone());
    bridge.on("webview_list", [](FakeDeviceTasks::Run& run) {
        // The wording matters: this failure is taken to mean that Web Inspector is off, while "the
        // device went away" below is an ordinary error.
        run.fail("webinspectord hung up before answering (the service closed)");
    });
    open(webViewsPhone().udid.text(), false);
    ASSERT_TRUE(runEventsUntil([&] { return window->webInspectorOff() && !window->loading(); }));
    EXPECT_EQ(window->placeholderTitle(), "Turn On Web Inspector");
    EXPECT_EQ(
        window->placeholderDetail(),
        "On Pat's iPhone: Settings › Apps › Safari › Advanced › Web Inspector. The list shows once it's on.");
    bridge.on("webview_list", [](FakeDeviceTasks::Run& run) { run.fail("the device went away"); });
    window->reload();
    ASSERT_TRUE(runEventsUntil([&] { return window->error().has_value() && !window->loading(); }));
    EXPECT_EQ(window->placeholderTitle(), "Turn On Web Inspector");

    // An ordinary failure, once Web Inspector is back on, and an empty list.
    bridge.on("webview_list", [](FakeDeviceTasks::Run& run) { run.finish({{"apps", json::array()}}); });
    window->reload();
    ASSERT_TRUE(runEventsUntil([&] { return window->listing().has_value() && !window->loading(); }));
    EXPECT_FALSE(window->webInspectorOff());
    EXPECT_EQ(window->placeholderTitle(), "No Web Views");
    EXPECT_EQ(
        window->placeholderDetail(),
        "Safari's tabs, and apps' web views that set isInspectable = true, show here while they're open.");
    // The same failure as before the success. Then the hint hid it; now that the hint is gone, its
    // own text is shown.
    bridge.on("webview_list", [](FakeDeviceTasks::Run& run) { run.fail("the device went away"); });
    window->reload();
    ASSERT_TRUE(runEventsUntil([&] { return window->error().has_value() && !window->loading(); }));
    EXPECT_EQ(window->placeholderTitle(), "Couldn't list the web views");
    EXPECT_EQ(window->placeholderDetail(), "the device went away");
}

TEST_F(WebViewsWindowTest, TheActiveWindowKeepsListingAndAnInactiveOneListsOnce) {
    // The device comes while another window is active: one listing, then
    // the polling ends, however long the clock runs on.
    QWidget other;
    other.resize(200, 100);
    open(webViewsPhone().udid.text(), false);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(runEventsUntil([&] { return other.isActiveWindow() && !window->isActiveWindow(); }));
    // With no record stored yet the polling must have ended by itself, so the listing that follows
    // can only come from the device being stored.
    ASSERT_TRUE(runEventsUntil([&] { return !window->isPolling(); }));
    model->registry()->store(webViewsPhone());
    ASSERT_TRUE(runEventsUntil([&] { return window->listing().has_value() && !window->isPolling(); }));
    // More than three times the 3 seconds between listings, so a polling that went on would list
    // again and raise the count.
    clock->advance(std::chrono::seconds(10));
    runEvents();
    EXPECT_EQ(listings, 1);

    // Active: listed again 3 seconds after each listing ended. The clock
    // moves only between listings, a quarter second at a time.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(runEventsUntil([&] { return window->isActiveWindow(); }));
    int steps = 0;
    ASSERT_TRUE(runEventsUntil([&] {
        if (listings >= 4) return true;
        // The first listing was made while inactive and the second comes with the activation,
        // without any wait. The clock therefore stands still until the second has ended.
        if (listings >= 2 && !window->loading()) {
            clock->advance(std::chrono::milliseconds(250));
            ++steps;
        }
        return false;
    }));
    // The third and fourth listing each wait 3 seconds, which is 12 steps of 250 ms, so 24 in all.
    // More are allowed, because the clock may be moved again before a listing that is due has
    // begun.
    EXPECT_GE(steps, 2 * 12) << "each listing waits 3 seconds after the last";

    // Inactive again, with a list to show: the polling ends.
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(runEventsUntil(
        [&] { return !window->isActiveWindow() && !window->isPolling() && !window->loading(); }));
    const int settled = listings;
    runEvents();
    EXPECT_EQ(listings, settled);
    EXPECT_FALSE(window->isPolling());
}

TEST_F(WebViewsWindowTest, ASlowDeviceIsListedOncePerStart) {
    bridge.on("webview_list", [this](FakeDeviceTasks::Run& run) {
        ++listings;
        // Moves the clock while the task runs, so the listing seems to have taken 1.5 seconds
        // without the test waiting. In the test above listings take no time on this clock, and
        // there the active window keeps polling.
        clock->advance(std::chrono::milliseconds(1500));
        run.finish(answer);
    });
    open(webViewsPhone().udid.text(), true);
    model->registry()->store(webViewsPhone());
    // The window is still active here, so it is the slow listing that ends the polling and not a
    // loss of focus.
    ASSERT_TRUE(runEventsUntil([&] { return listings == 1 && !window->isPolling(); }));
    clock->advance(std::chrono::seconds(10));
    runEvents();
    EXPECT_EQ(listings, 1);
    // Reload still lists.
    window->reload();
    EXPECT_TRUE(runEventsUntil([&] { return listings == 2 && !window->loading(); }));
}

TEST_F(WebViewsWindowTest, OpeningAnInspectorThatCantOpenSaysWhyInAnAlert) {
    model->registry()->store(webViewsPhone());
    open(webViewsPhone().udid.text(), false);
    ASSERT_TRUE(runEventsUntil([&] { return window->listing().has_value() && !window->loading(); }));
    // A copy, not a reference into the listing, which the window may replace while the inspector
    // is being opened.
    const auto target = window->listing()->targets.at(0);
    window->openInspector(target, webViewsPhone());
    // Set before openInspector returns, with no events run in between; the failure arrives only
    // through the event loop.
    EXPECT_EQ(window->opening(), "10.1");
    ASSERT_TRUE(
        runEventsUntil([&] { return window->findChild<QMessageBox*>(QStringLiteral("openErrorAlert")); }));
    auto* alert = window->findChild<QMessageBox*>(QStringLiteral("openErrorAlert"));
    EXPECT_EQ(alert->text(),
              "This computer has no Web Inspector window for Pat's iPhone: read its web views with "
              "list_webviews and inspect_webview_element instead.");
    EXPECT_FALSE(window->opening().has_value());
    // The attempt is reported as used even though no inspector opened.
    EXPECT_EQ(features, (std::vector<std::string>{"web_views", "open_web_inspector"}));
    alert->button(QMessageBox::Ok)->click();
    // Closing the alert also clears the error, which is what keeps it from being shown as still
    // open.
    EXPECT_TRUE(runEventsUntil([&] { return !window->openError().has_value(); }));
}

// The inspector window's send line asks for JSON: other text is refused in
// words under it and never reaches the page; a JSON object is sent.
TEST(WebInspectorWindow, TextThatIsntAJsonObjectIsRefusedInWords) {
    testing::qtApplication();
    WebInspectorWindow window(RemoteWebInspector::Target{0, "iOS", "18.0", "22A", true});
    std::vector<std::string> sent;
    window.sendToBackend = [&](const std::string& message) { sent.push_back(message); };
    window.show();
    // The first two can't be parsed: plain text and an object that breaks off. The third is valid
    // JSON but an array, so it gets the other message.
    const struct {
        const char* typed;
        const char* said;
    } refused[] = {
        {"Runtime.enable", "isn't JSON"},
        {R"({"id": 1,)", "isn't JSON"},
        {"[1, 2]", "JSON object"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(window.submit(QString::fromUtf8(r.typed))) << r.typed;
        EXPECT_NE(window.problem().toStdString().find(r.said), std::string::npos)
            << r.typed << ": " << window.problem().toStdString();
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(window.submit(QStringLiteral(R"({"id": 1, "method": "Runtime.enable"})")));
    // The text goes out once and exactly as typed, spaces included, and isn't written anew from
    // the parsed object.
    EXPECT_EQ(sent, std::vector<std::string>{R"({"id": 1, "method": "Runtime.enable"})"});
    // The last refusal, for "[1, 2]", left a message under the line; a successful send takes it
    // away.
    EXPECT_TRUE(window.problem().isEmpty());
    window.close();
}

}  // namespace
}  // namespace tolvane
