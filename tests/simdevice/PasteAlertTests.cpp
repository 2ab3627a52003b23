// The system's "Allow Paste?" alert on a virtual device: a paste the
// permission refuses raises it over the app, drawn and read as an alert of
// the home process; its buttons paste once or let the paste go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/HidKeys.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

constexpr std::int32_t pastingAppPid = 4242, pastingShellPid = 77;

struct PastingPhone : HostedDevice {
    PastingPhone() {
        device().setShellProcess(pastingShellPid);
        EXPECT_TRUE(device().launchApp(testAppBundleID, pastingAppPid));
        tolvane::testing::writeFile(runtime() / "pasteboard", "pasted");
        tap("name");
    }
    void command(std::uint32_t usage) {
        device().keyboardKey(hid::usageLeftCommand, true);
        key(usage);
        device().keyboardKey(hid::usageLeftCommand, false);
    }
    // The alert's root, when one shows.
    std::optional<AccessibilityElement> alert() const {
        for (const auto& e : snapshot().elements)
            if (e.role == "AXWindow") return e;
        return std::nullopt;
    }
    // The labels of the alert's elements, in order, with their processes.
    std::vector<std::pair<std::string, std::int32_t>> alertTexts() const {
        const auto s = snapshot();
        std::vector<std::pair<std::string, std::int32_t>> texts;
        for (std::size_t i = 0; i < s.elements.size(); ++i) {
            const auto& parent = s.elements[i].parent;
            if (parent && s.elements[*parent].role == "AXWindow") texts.emplace_back(s.elements[i].label, s.elements[i].pid);
        }
        return texts;
    }
};

const std::string pasteFromOutside = "\u201CTolvane Test\u201D would like to paste from outside the simulator";

TEST(PasteAlert, ARefusedPasteAsksOverTheAppAsTheHomeProcess) {
    PastingPhone phone;
    const auto whole = Rect(Point{}, phone.interfacePoints());
    const auto before = phone.pixelsOf(whole);
    phone.command(hid::usageV);
    EXPECT_EQ(phone.element("name").value, "");
    const auto alert = phone.alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->subrole, "AXDialog");
    EXPECT_EQ(alert->pid, pastingShellPid);
    EXPECT_FALSE(alert->parent);
    EXPECT_THAT(phone.alertTexts(),
                ::testing::ElementsAre(::testing::Pair(pasteFromOutside, pastingShellPid),
                                       ::testing::Pair("Do you want to allow this?", pastingShellPid),
                                       ::testing::Pair("Don't Allow Paste", pastingShellPid),
                                       ::testing::Pair("Allow Paste", pastingShellPid)));
    // The app under it stays the app's, and only a hit test finds the alert.
    const auto snapshot = phone.snapshot();
    EXPECT_EQ(snapshot.elements[0].pid, pastingAppPid);
    EXPECT_EQ(snapshot.bundleID, std::optional<std::string>(testAppBundleID));
    EXPECT_EQ(snapshot.hitTest(alert->frame.center()).value_or(0) >= *snapshot.indexOf(alert->objectID), true);
    // The title wraps inside the alert, and the buttons each have a row.
    const auto title = phone.element(pasteFromOutside).frame;
    EXPECT_TRUE(alert->frame.contains(title.origin));
    EXPECT_GT(title.height(), 36);
    EXPECT_EQ(phone.element("Don't Allow Paste").frame.width(), alert->frame.width());
    // Drawn over the app, and gone without a trace once answered.
    const auto withAlert = phone.pixelsOf(alert->frame);
    EXPECT_NE(phone.pixelsOf(whole), before);
    phone.tap("Don't Allow Paste");
    EXPECT_NE(phone.pixelsOf(alert->frame), withAlert);
    EXPECT_EQ(phone.pixelsOf(whole), before);
}

TEST(PasteAlert, ItsButtonsPasteOnceOrLetThePasteGo) {
    struct Case {
        const char* button;
        const char* pasted;
    };
    for (const Case& c : {Case{"Allow Paste", "pasted"}, Case{"Don't Allow Paste", ""}}) {
        SCOPED_TRACE(c.button);
        PastingPhone phone;
        std::vector<std::string> asked;
        phone.device().setPastePermission([&](const std::string& bundleID) {
            asked.push_back(bundleID);
            return false;
        });
        phone.command(hid::usageV);
        phone.tap(c.button);
        EXPECT_FALSE(phone.alert());
        EXPECT_EQ(phone.element("name").value, c.pasted);
        // Allowed once only: the next paste is asked about again.
        phone.command(hid::usageV);
        EXPECT_TRUE(phone.alert());
        EXPECT_EQ(phone.element("name").value, c.pasted);
        EXPECT_EQ(asked, std::vector<std::string>(2, testAppBundleID));
        // The app takes taps again once it is answered.
        phone.tap("Don't Allow Paste");
        phone.tap("counter");
        EXPECT_EQ(phone.element("counter").value, "1");
    }
}

TEST(PasteAlert, NamesTheAppTheTextWasCopiedFrom) {
    struct Case {
        const char* name;
        bool copyInTheApp;
        bool changedOutside;
        std::string title;
    };
    const Case cases[] = {
        {"copied in the app", true, false, "\u201CTolvane Test\u201D would like to paste from \u201CTolvane Test\u201D"},
        {"copied, then replaced from outside", true, true, pasteFromOutside},
        {"from outside only", false, false, pasteFromOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PastingPhone phone;
        phone.key(0x04);  // "a"
        if (c.copyInTheApp) {
            phone.command(hid::usageA);
            phone.command(hid::usageC);
        }
        if (c.changedOutside) tolvane::testing::writeFile(phone.runtime() / "pasteboard", "other");
        phone.command(hid::usageV);
        EXPECT_TRUE(phone.has(c.title));
    }
}

TEST(PasteAlert, AGrantedPasteAsksNothing) {
    PastingPhone phone;
    phone.device().setPastePermission([](const std::string&) { return true; });
    phone.command(hid::usageV);
    EXPECT_EQ(phone.element("name").value, "pasted");
    EXPECT_FALSE(phone.alert());
}

}  // namespace
}  // namespace tolvane::simdevice
