/*
 * Drives a virtual device with touches, keys, buttons and edited files, then reads the result from
 * its accessibility snapshot, its pixels and the events it sends. Touches are given in points of
 * the interface as it is turned, and pictures are in framebuffer pixels. What a touch or key
 * changes inside an app is read straight after it, while an icon's launch and the device's events
 * come later and are waited for. Many tests start from a phone with the test app already in front,
 * and those on the home screen, launching or other models set up their own.
 */
#include "simdevice/VirtualDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/HidKeys.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using tolvane::testing::waitUntil;

// A device with the test app in front.
struct TestAppDevice : HostedDevice {
    // GoogleTest's ASSERT macros return from the function and can't be used in a constructor, so a
    // failed launch is recorded here and the test runs on.
    TestAppDevice() { EXPECT_TRUE(device().launchApp(testAppBundleID, 4242)); }
};

TEST(VirtualDevice, StartsOnTheHomeScreenAndAnIconTapLaunchesTheApp) {
    HostedDevice phone;
    EXPECT_EQ(phone.display().width, 1206);
    EXPECT_EQ(phone.display().height, 2622);
    EXPECT_FALSE(phone.device().frontApp());
    auto home = phone.snapshot();
    // This flag tells whose coordinates the frames are in: the panel's on the home screen, the
    // app's own once an app is in front.
    EXPECT_TRUE(home.panelSpace);
    EXPECT_EQ(home.elements[0].role, "AXApplication");
    EXPECT_EQ(home.elements[0].label, "");
    const auto icon = phone.element("Tolvane Test");
    EXPECT_EQ(icon.automationType, 44);
    phone.tap(icon.frame.center());
    // The tap only starts the launch, so the app's snapshot can't be read until it has come to the
    // front.
    ASSERT_TRUE(waitUntil([&] { return phone.device().frontApp() == std::optional<std::string>(testAppBundleID); }));
    auto app = phone.snapshot();
    EXPECT_FALSE(app.panelSpace);
    EXPECT_EQ(app.elements[0].label, "Tolvane Test");
    EXPECT_TRUE(phone.has("counter"));
}

TEST(VirtualDevice, AnIconTapGoesThroughTheLaunchHook) {
    HostedDevice phone;
    std::mutex mutex;
    std::vector<std::string> launched;
    // The hook can run on another thread than the test's, so the list is filled and polled under
    // the mutex.
    phone.device().setLaunchHook([&](const std::string& bundleID) {
        std::lock_guard guard(mutex);
        launched.push_back(bundleID);
    });
    phone.tap("Tolvane Test");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(mutex);
        return !launched.empty();
    }));
    EXPECT_EQ(launched, std::vector<std::string>{testAppBundleID});
    // With a hook set, a tap on an icon only reports the app's identifier and leaves the home
    // screen where it is.
    EXPECT_FALSE(phone.device().frontApp());  // the hook decides
}

TEST(VirtualDevice, ATapOnTheCounterRedrawsItsRectangleAndCountsInTheSnapshot) {
    TestAppDevice phone;
    const auto counter = phone.element("counter");
    EXPECT_EQ(counter.value, "0");
    EXPECT_EQ(counter.role, "AXButton");
    const auto wifi = phone.element("wifi").frame;
    const auto before = phone.pixelsOf(counter.frame);
    const auto wifiBefore = phone.pixelsOf(wifi);
    // Counted before the tap, because the frame event may arrive at any time after it.
    const auto frames = phone.eventCount(DeviceEvent::Kind::frame);
    phone.tap(counter.frame.center());
    EXPECT_EQ(phone.element("counter").value, "1");
    EXPECT_NE(phone.pixelsOf(counter.frame), before);
    // The switch's pixels are the control: the tap may change the counter's rectangle but nothing
    // here.
    EXPECT_EQ(phone.pixelsOf(wifi), wifiBefore);
    EXPECT_TRUE(waitUntil([&] { return phone.eventCount(DeviceEvent::Kind::frame) > frames; }));
}

TEST(VirtualDevice, ATouchActsOnlyWhenItLiftsInsideTheElementItWentDownOn) {
    TestAppDevice phone;
    const auto counter = phone.element("counter").frame;
    const auto wifi = phone.element("wifi").frame;
    // Down on the counter, up just below it (a slide of under 10 points).
    phone.touch(0, {counter.midX(), counter.maxY() - 1});
    // From 1 point inside the edge to 8 points outside is 9 points, too short to become a drag.
    // What cancels the tap is therefore the place of the lift and not the distance.
    phone.touch(2, {counter.midX(), counter.maxY() + 8});
    EXPECT_EQ(phone.element("counter").value, "0");
    // Makes sure that the lift above fell short of the switch, so a layout change can't quietly
    // turn it into a touch on another control.
    ASSERT_GT(wifi.minY(), counter.maxY() + 8);
    // A drag from the counter ends nowhere.
    phone.drag(counter.center(), {counter.midX() + 40, counter.midY()});
    // 40 points is well past the 10 that start a drag, and a touch that has become a drag no
    // longer counts as a tap.
    EXPECT_EQ(phone.element("counter").value, "0");
    // Nothing is held down: a lone up does nothing.
    phone.touch(2, counter.center());
    EXPECT_EQ(phone.element("counter").value, "0");
    // A point that is not a number touches nothing, even in the middle of a drag.
    phone.tap("list");
    const auto list = phone.element("rows").frame;
    phone.touch(0, list.center());
    phone.touch(1, {list.midX(), list.midY() - 50});
    // Built by hand to put the NaN straight into the device's input. It arrives between a move and
    // its lift, where a bad position could spoil the scroll already under way.
    DigitizerInput nowhere;
    nowhere.x = std::nan("");
    nowhere.y = 0.5;
    nowhere.eventType = 1;
    phone.device().digitizer(nowhere);
    phone.touch(2, {list.midX(), list.midY() - 50});
    // 50 points of travel, the first 10 of which only start the drag.
    EXPECT_EQ(phone.element("Row 2").frame.minY(), list.minY() + 44 - 40);
}

TEST(VirtualDevice, TheSwitchToggles) {
    TestAppDevice phone;
    const auto wifi = phone.element("wifi");
    EXPECT_EQ(wifi.role, "AXCheckBox");
    EXPECT_EQ(wifi.subrole, "AXSwitch");
    EXPECT_EQ(wifi.value, "1");
    const auto before = phone.pixelsOf(wifi.frame);
    phone.tap("wifi");
    EXPECT_EQ(phone.element("wifi").value, "0");
    EXPECT_NE(phone.pixelsOf(wifi.frame), before);
    phone.tap("wifi");
    EXPECT_EQ(phone.element("wifi").value, "1");
    // Two toggles must give back exactly the first pixels, so the drawing depends on the switch's
    // state and not on how it got there.
    EXPECT_EQ(phone.pixelsOf(wifi.frame), before);
}

// The thumb's centre runs along the track between the frame's ends less its
// 14-point radius, as a real slider's does: a touch puts the value where it
// lies on that run, and at or past either end holds it at that end.
TEST(VirtualDevice, TheSliderTakesItsValueFromTheTouch) {
    TestAppDevice phone;
    const auto slider = phone.element("volume");
    EXPECT_EQ(slider.value, "50%");
    const Rect f = slider.frame;
    // Gives the point where the thumb's centre lies at a fraction of its run. In a frame 328
    // points wide the run is 300, so 0.25 is 14 + 75 = 89 points from the left edge.
    auto along = [&](double fraction) { return Point{f.minX() + 14 + (f.width() - 28) * fraction, f.midY()}; };
    phone.tap(along(0.25));
    EXPECT_EQ(phone.element("volume").value, "25%");
    phone.drag(along(0.25), along(0.9));
    EXPECT_EQ(phone.element("volume").value, "90%");
    phone.drag(along(0.9), {f.maxX() + 100, f.midY()});
    EXPECT_EQ(phone.element("volume").value, "100%");
    // The frame's left edge lies 14 points before the start of the run, so this checks the hold at
    // 0% just as the drag before it checked 100%.
    phone.drag(along(1), {f.minX(), f.midY()});
    EXPECT_EQ(phone.element("volume").value, "0%");
    phone.drag(along(0), along(1));
    EXPECT_EQ(phone.element("volume").value, "100%");
}

TEST(VirtualDevice, TypingWithShiftFillsTheFocusedField) {
    TestAppDevice phone;
    EXPECT_FALSE(phone.has("shift"));
    const auto field = phone.element("name");
    EXPECT_EQ(field.placeholder, "Your name");
    EXPECT_EQ(field.value, "");
    // Keys before a field has the focus go nowhere.
    phone.key(0x04);
    phone.tap("name");
    EXPECT_TRUE(phone.element("name").focused);
    auto snapshot = phone.snapshot();
    ASSERT_TRUE(snapshot.focused);
    EXPECT_EQ(snapshot.elements[*snapshot.focused].identifier, "name");
    // Shift counts for as long as it is held down, so it is let go after the H and the other
    // letters come out small.
    phone.device().keyboardKey(hid::usageLeftShift, true);
    phone.key(0x0B);  // h
    phone.device().keyboardKey(hid::usageLeftShift, false);
    for (std::uint32_t usage : {0x08u, 0x0Fu, 0x0Fu, 0x12u}) phone.key(usage);  // e l l o
    EXPECT_EQ(phone.element("name").value, "Hello");
    phone.key(hid::usageBackspace);
    phone.key(0x2C);
    phone.device().keyboardKey(hid::usageRightShift, true);
    phone.key(0x1E);  // !
    phone.device().keyboardKey(hid::usageRightShift, false);
    // Backspace turns "Hello" into "Hell", 0x2C adds a space, and 0x1E, the 1 key, gives "!" with
    // the right Shift held.
    EXPECT_EQ(phone.element("name").value, "Hell !");
    phone.key(hid::usageReturn);
    // Return ends the editing instead of typing a line break, and the on-screen keyboard leaves
    // with the focus.
    EXPECT_FALSE(phone.element("name").focused);
    EXPECT_FALSE(phone.has("shift"));
}

// A US keyboard's Option layers: Option keys type their characters, and
// the five dead keys put their accent on the next letter (or type it on its
// own before a space or a letter it doesn't go on), as a real one does.
TEST(VirtualDevice, OptionKeysTypeAsAUSKeyboardsDo) {
    // One key with the modifiers held around it. A dead key and the letter it goes on are two of
    // these, as Option is let go between them.
    struct Press {
        std::uint32_t usage;
        bool option, shift;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
        const char* shows;
    };
    // The usages are the keys' places on a US keyboard: 0x08 is E, 0x18 is U. In the case with two
    // dead keys, Option-E leaves an acute accent waiting, Option-U types that accent alone and
    // leaves its own waiting, and the plain U takes it. In the last case Backspace uses itself up
    // on the waiting accent, so the "a" typed earlier stays.
    const Case cases[] = {
        {"an Option letter", {{0x06, true, false}}, "\u00E7"},
        {"Shift and Option", {{0x1F, true, true}}, "\u20AC"},
        {"a dead key, then its letter", {{0x18, true, false}, {0x08, false, false}}, "\u00EB"},
        {"a dead key, then a capital", {{0x08, true, false}, {0x08, false, true}}, "\u00C9"},
        {"a dead key, then a space", {{0x11, true, false}, {0x2C, false, false}}, "\u02DC"},
        {"a dead key, then a letter it doesn't go on", {{0x0C, true, false}, {0x1B, false, false}}, "\u02C6x"},
        {"two dead keys: the first one's accent alone", {{0x08, true, false}, {0x18, true, false}, {0x18, false, false}},
         "\u00B4\u00FC"},
        {"a dead key with Shift is its accent", {{0x35, true, true}}, "`"},
        {"Backspace drops a waiting accent", {{0x04, false, false}, {0x08, true, false}, {hid::usageBackspace, false, false}},
         "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case, so neither typed text nor a waiting accent carries over into
        // the next.
        TestAppDevice phone;
        phone.tap("name");
        for (const auto& press : c.presses) {
            if (press.option) phone.device().keyboardKey(hid::usageLeftOption, true);
            if (press.shift) phone.device().keyboardKey(hid::usageLeftShift, true);
            phone.key(press.usage);
            if (press.shift) phone.device().keyboardKey(hid::usageLeftShift, false);
            if (press.option) phone.device().keyboardKey(hid::usageLeftOption, false);
        }
        EXPECT_EQ(phone.element("name").value, c.shows);
    }
}

TEST(VirtualDevice, TheOnScreenKeyboardShowsWhileAFieldHasTheFocusAndItsKeysType) {
    TestAppDevice phone;
    phone.tap("name");
    auto snapshot = phone.snapshot();
    const auto keyboard = phone.element("shift");
    ASSERT_TRUE(keyboard.parent);
    // The parent index comes from a later snapshot than the list it is used on. That works because
    // nothing touches the phone between the two.
    const auto& group = snapshot.elements[*keyboard.parent];
    EXPECT_EQ(group.role, "AXGroup");
    EXPECT_EQ(group.automationType, 19);
    // The keyboard's group hangs directly under the application element, which is always at index
    // 0 here.
    EXPECT_EQ(group.parent, std::optional<std::size_t>(0));
    for (const char* name : {"shift", "delete", "more", "Next keyboard", "q", "m", "space"}) {
        SCOPED_TRACE(name);
        const auto key = phone.element(name);
        EXPECT_EQ(key.automationType, 20);
        ASSERT_TRUE(key.traits);
        EXPECT_TRUE(*key.traits & (1ull << 5));
    }
    phone.tap("shift");
    EXPECT_TRUE(phone.element("shift").selected);
    // With Shift on, the keys go by their capitals, so "H" can be found. The next key is looked up
    // as "i", which works only because Shift lets go after one letter.
    phone.tap("H");
    for (const char* key : {"i", "space", "y", "o"}) phone.tap(key);
    EXPECT_EQ(phone.element("name").value, "Hi yo");
    phone.tap("delete");
    phone.tap("more");
    phone.tap("2");
    // Delete takes the "o" from "Hi yo", and the 2 comes from the page that "more" brings up.
    EXPECT_EQ(phone.element("name").value, "Hi y2");
    // The key is still found as "more", while its label now names the page it leads back to.
    EXPECT_EQ(phone.element("more").label, "letters");
    phone.tap("return");
    EXPECT_FALSE(phone.has("shift"));
}

TEST(VirtualDevice, PastingWaitsForThePermissionAndCopyingFillsThePasteboard) {
    TestAppDevice phone;
    // The device's pasteboard is a file in its runtime folder, so the test can fill it here and
    // read what was copied at the end.
    tolvane::testing::writeFile(phone.runtime() / "pasteboard", "pasted");
    phone.tap("name");
    auto commandV = [&] {
        phone.device().keyboardKey(hid::usageLeftCommand, true);
        phone.key(hid::usageV);
        phone.device().keyboardKey(hid::usageLeftCommand, false);
    };
    commandV();
    // No permission callback is set yet, and that counts as a refusal: the field stays empty
    // though the pasteboard has text.
    EXPECT_EQ(phone.element("name").value, "");  // refused unless allowed
    std::vector<std::string> asked;
    phone.device().setPastePermission([&](const std::string& bundleID) {
        asked.push_back(bundleID);
        return true;
    });
    commandV();
    EXPECT_EQ(phone.element("name").value, "pasted");
    // A single paste asks once, and names the app in front. The earlier refused paste came before
    // the callback was set and isn't in the list.
    EXPECT_EQ(asked, std::vector<std::string>{testAppBundleID});
    phone.key(0x04);
    // The right Command key must work like the left one used above. It stays down over both keys,
    // the first selecting the text and the second copying it.
    phone.device().keyboardKey(hid::usageRightCommand, true);
    phone.key(hid::usageA);
    phone.key(hid::usageC);
    phone.device().keyboardKey(hid::usageRightCommand, false);
    EXPECT_EQ(tolvane::testing::readFile(phone.runtime() / "pasteboard"), "pasteda");
    // Copying leaves the selected text in the field.
    EXPECT_EQ(phone.element("name").value, "pasteda");
}

TEST(VirtualDevice, CommandASelectsTheWholeTextForTheNextKeyToReplace) {
    TestAppDevice phone;
    phone.tap("name");
    for (std::uint32_t usage : {0x04u, 0x05u}) phone.key(usage);  // a b
    auto commandA = [&] {
        phone.device().keyboardKey(hid::usageLeftCommand, true);
        phone.key(hid::usageA);
        phone.device().keyboardKey(hid::usageLeftCommand, false);
    };
    commandA();
    EXPECT_EQ(phone.element("name").value, "ab");  // selecting changes nothing yet
    phone.key(0x1B);                                // x
    // The x takes the place of the whole "ab". The y after it is added at the end, so the
    // selection is used once and doesn't replace every later key.
    EXPECT_EQ(phone.element("name").value, "x");
    phone.key(0x1C);  // y: the selection went with the x
    EXPECT_EQ(phone.element("name").value, "xy");
    commandA();
    phone.key(hid::usageBackspace);
    // With everything selected, one Backspace empties the field instead of taking the last letter.
    EXPECT_EQ(phone.element("name").value, "");
    phone.key(0x04);
    // Ending the editing lets the selection go.
    commandA();
    phone.key(hid::usageReturn);
    phone.tap("name");
    phone.key(0x05);
    // The b is added to the "a" that was selected before Return. If the selection had outlived the
    // editing, only "b" would be left.
    EXPECT_EQ(phone.element("name").value, "ab");
}

TEST(VirtualDevice, TheKeyboardToggleHidesTheOnScreenKeyboardAndTheFieldKeepsTakingKeys) {
    TestAppDevice phone;
    auto toggle = [&] {
        // The toggle is a button on page 0x0C, not a key, so it can't type anything into the
        // field.
        phone.device().button(0x0C, 0xB8, true);
        phone.device().button(0x0C, 0xB8, false);
    };
    phone.tap("name");
    EXPECT_TRUE(phone.has("Next keyboard"));
    toggle();
    EXPECT_FALSE(phone.has("Next keyboard"));
    // Hiding the keyboard takes away only the drawn keys. The field must keep its focus, or the
    // key sent next would go nowhere.
    EXPECT_TRUE(phone.element("name").focused);
    phone.key(0x04);
    EXPECT_EQ(phone.element("name").value, "a");
    // It stays away for the next editing, until the toggle brings it back.
    phone.key(hid::usageReturn);
    phone.tap("name");
    EXPECT_FALSE(phone.has("Next keyboard"));
    toggle();
    EXPECT_TRUE(phone.has("Next keyboard"));
}

TEST(VirtualDevice, TheListScrollsWithADragAndStopsAtItsEnds) {
    TestAppDevice phone;
    phone.tap("list");
    auto rows = [&] {
        // The snapshot lists only the rows in view, so the first and last labels here tell how far
        // the list has scrolled. That is also why Row 60 is missing at the start.
        std::vector<std::string> labels;
        for (const auto& e : phone.snapshot().elements)
            if (e.role == "AXCell") labels.push_back(e.label);
        return labels;
    };
    const auto list = phone.element("rows");
    EXPECT_EQ(list.role, "AXScrollArea");
    ASSERT_FALSE(rows().empty());
    EXPECT_EQ(rows().front(), "Row 1");
    EXPECT_THAT(rows(), ::testing::Not(::testing::Contains("Row 60")));
    const auto before = phone.pixelsOf(list.frame);
    // The content follows once the finger has gone 10 points, without a
    // jump: a 410-point stroke moves it 400 points, of 44-point rows.
    phone.drag({list.frame.midX(), list.frame.midY() + 205}, {list.frame.midX(), list.frame.midY() - 205});
    EXPECT_EQ(rows().front(), "Row 10");
    EXPECT_NE(phone.pixelsOf(list.frame), before);
    // 400 points are nine whole rows, 396 points, and 4 more, so Row 10 is at the front with its
    // top 4 points above the list's.
    EXPECT_EQ(phone.element("Row 10").frame.minY(), list.frame.minY() - (400 - 9 * 44));
    // Far past the end stops at the last row; far back stops at the first.
    phone.drag({list.frame.midX(), list.frame.maxY() - 10}, {list.frame.midX(), -4000});
    EXPECT_EQ(rows().back(), "Row 60");
    // The bottoms must meet exactly: the list stops with its last row against its lower edge and
    // leaves no gap.
    EXPECT_EQ(phone.element("Row 60").frame.maxY(), list.frame.maxY());
    phone.drag({list.frame.midX(), list.frame.minY() + 10}, {list.frame.midX(), 8000});
    EXPECT_EQ(rows().front(), "Row 1");
    // The back button returns to the first screen.
    phone.tap("BackButton");
    EXPECT_TRUE(phone.has("counter"));
}

TEST(VirtualDevice, AnAlertIsASeparateRootThatBlocksTheAppUntilOKDismissesIt) {
    TestAppDevice phone;
    phone.tap("hello");
    auto snapshot = phone.snapshot();
    std::optional<std::size_t> window;
    for (std::size_t i = 0; i < snapshot.elements.size(); ++i)
        if (snapshot.elements[i].role == "AXWindow") window = i;
    ASSERT_TRUE(window);
    const auto& alert = snapshot.elements[*window];
    EXPECT_EQ(alert.subrole, "AXDialog");
    EXPECT_EQ(alert.automationType, 7);
    EXPECT_FALSE(alert.parent);
    // Neither a parent nor a child of the application, so a walk down from element 0 never meets
    // the alert.
    EXPECT_THAT(snapshot.elements[0].children, ::testing::Not(::testing::Contains(*window)));
    // Only a hit test reaches it.
    EXPECT_EQ(snapshot.hitTest(alert.frame.center()).value_or(0) >= *window, true);
    const auto ok = phone.element("OK");
    // Compared through the object's identity, because the button was read from another snapshot
    // and an index means something only within its own.
    EXPECT_EQ(snapshot.hitTest(ok.frame.center()), snapshot.indexOf(ok.objectID));
    EXPECT_TRUE(phone.has("Hello"));
    EXPECT_TRUE(phone.has("Cancel"));
    // The app under it takes no taps.
    phone.tap(phone.element("counter").frame.center());
    // The counter can still be read while the alert is up; it just doesn't react. After OK the
    // same tap counts again.
    EXPECT_EQ(phone.element("counter").value, "0");
    const auto pixelsWithAlert = phone.pixelsOf(alert.frame);
    phone.tap("OK");
    EXPECT_FALSE(phone.has("OK"));
    EXPECT_NE(phone.pixelsOf(alert.frame), pixelsWithAlert);
    phone.tap("counter");
    EXPECT_EQ(phone.element("counter").value, "1");
}

TEST(VirtualDevice, RotationTurnsTheContentAndReportsTheOrientation) {
    struct Case {
        int code;
        std::uint32_t uiOrientation;
        const char* rotation;
        std::uint32_t turns;
    };
    // The code that is set and the orientation that is reported swap the two landscapes, 3 giving
    // 4 and 4 giving 3, while 2 stays 2. Code 4, for one, is a single quarter turn: the interface
    // becomes 874 by 402 points and the display reports rot90.
    for (const Case& c : {Case{3, 4, "rot270", 3}, Case{4, 3, "rot90", 1}, Case{2, 2, "rot180", 2}}) {
        SCOPED_TRACE(c.code);
        TestAppDevice phone;
        const auto upright = phone.picture();
        const auto uprightSamples = upright.samples();
        const auto properties = phone.eventCount(DeviceEvent::Kind::properties);
        phone.device().setInterfaceOrientation(c.code);
        EXPECT_EQ(phone.device().uiOrientation(1), c.uiOrientation);
        // Exactly one event for one turn. The count is taken before turning, so that events from
        // starting up don't matter.
        EXPECT_TRUE(waitUntil([&] { return phone.eventCount(DeviceEvent::Kind::properties) == properties + 1; }));
        const auto info = phone.device().displayInfo();
        EXPECT_EQ(*info["displays"].asArray()->at(0)["currentOrientation"].asString(), c.rotation);
        const auto turned = phone.picture();
        EXPECT_EQ(turned.turns, c.turns);
        EXPECT_EQ(turned.width, upright.width);  // the framebuffer never turns
        EXPECT_NE(turned.samples(), uprightSamples);
        // The app's space turns with the interface, and taps land where it is drawn.
        const auto snapshot = phone.snapshot();
        // An odd number of quarter turns swaps width and height; the half turn keeps them.
        const Size expected = c.turns % 2 ? Size{874, 402} : Size{402, 874};
        EXPECT_EQ(snapshot.size, expected);
        EXPECT_EQ(snapshot.elements[0].frame, Rect(0, 0, expected.width, expected.height));
        const auto counter = phone.element("counter").frame;
        const auto before = phone.pixelsOf(counter);
        // The point is taken from the turned layout, so the tap counts only if touches are turned
        // the same way as the drawing.
        phone.tap(counter.center());
        EXPECT_EQ(phone.element("counter").value, "1");
        EXPECT_NE(phone.pixelsOf(counter), before);
    }
}

TEST(VirtualDevice, TheSameOrientationAgainOrAnUnknownCodeChangesNothing) {
    TestAppDevice phone;
    const auto sequence = phone.picture().sequence;
    // 1 is the orientation the phone starts in and 9 isn't a known one. Neither may cause a
    // redraw, which the unchanged sequence proves.
    phone.device().setInterfaceOrientation(1);
    phone.device().setInterfaceOrientation(9);
    EXPECT_EQ(phone.picture().sequence, sequence);
    EXPECT_EQ(phone.device().uiOrientation(1), 1u);
}

TEST(VirtualDevice, TheHomeScreenKeepsThePanelsUprightSpaceWhenTurned) {
    HostedDevice phone;
    const auto upright = phone.element("Tolvane Test").frame;
    phone.device().setInterfaceOrientation(4);  // landscape right: one quarter turn
    const auto snapshot = phone.snapshot();
    EXPECT_TRUE(snapshot.panelSpace);
    // An app's snapshot would be 874 by 402 after this turn. The home screen keeps the panel's
    // upright size, and its icons' frames are turned within it.
    EXPECT_EQ(snapshot.size, (Size{402, 874}));
    const auto icon = phone.element("Tolvane Test").frame;
    EXPECT_NE(icon, upright);
    EXPECT_GT(icon.height(), icon.width());  // the icon's cell is wider than high in the interface
    // Hit tests use the same upright space as the frames, so an icon's own centre must lead back
    // to it.
    EXPECT_EQ(snapshot.hitTest(icon.center()), snapshot.indexOf(phone.element("Tolvane Test").objectID));
    // Taps go by the turned interface and not by the panel, so its middle is (437, 201).
    phone.tap(Rect(0, 0, 874, 402).center());  // nothing there in the interface's middle
    EXPECT_FALSE(phone.device().frontApp());
}

TEST(VirtualDevice, HomeAndLockButtonsAndTheBottomEdgeSwipe) {
    TestAppDevice phone;
    phone.device().button(0x0C, 0x40, true);
    EXPECT_TRUE(phone.device().frontApp());  // buttons act when let go
    phone.device().button(0x0C, 0x40, false);
    EXPECT_FALSE(phone.device().frontApp());

    // Going home left the app running, and this brings it back. The tap after it sets the count to
    // 1, which the checks below follow through locking, leaving and ending the app.
    phone.device().launchApp(testAppBundleID);
    phone.tap("counter");
    phone.device().button(0x0C, 0x30, true);
    phone.device().button(0x0C, 0x30, false);
    EXPECT_TRUE(phone.device().isLocked());
    const auto locked = phone.picture();
    // A coarse grid is enough to tell a black screen from a drawn one; the mask leaves out the top
    // byte and compares only the colour.
    for (int y = 0; y < locked.height; y += 97)
        for (int x = 0; x < locked.width; x += 89) ASSERT_EQ(locked.pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
    const auto lockedSnapshot = phone.snapshot();
    EXPECT_TRUE(lockedSnapshot.panelSpace);
    ASSERT_EQ(lockedSnapshot.elements.size(), 1u);
    EXPECT_EQ(lockedSnapshot.elements[0].label, "");
    phone.tap(Point{201, 145});  // ignored while locked
    // Buttons act when they are let go, so the release alone is enough to unlock.
    phone.device().button(0x0C, 0x30, false);
    EXPECT_FALSE(phone.device().isLocked());
    EXPECT_EQ(phone.element("counter").value, "1");  // the app kept its state

    const Size size = phone.interfacePoints();
    // The last argument marks the touch as coming from the bottom edge. It is this, with the
    // upward stroke, that makes the drag a way home and not a scroll in the app.
    phone.drag({size.width / 2, size.height - 2}, {size.width / 2, size.height - 300}, 8, 3);
    EXPECT_FALSE(phone.device().frontApp());
    phone.device().launchApp(testAppBundleID);
    EXPECT_EQ(phone.element("counter").value, "1");
    phone.device().terminateApp(testAppBundleID);
    EXPECT_FALSE(phone.device().frontApp());
    phone.device().launchApp(testAppBundleID);
    // Only ending the app loses its state: the count was still 1 after the swipe home and is 0
    // after terminateApp.
    EXPECT_EQ(phone.element("counter").value, "0");  // started afresh
}

TEST(VirtualDevice, TheSnapshotCarriesTheAppsProcessAndStableIdentities) {
    HostedDevice phone;
    phone.device().setShellProcess(100);
    // On the home screen the snapshot belongs to the home process, and after the launch it belongs
    // to the app.
    EXPECT_EQ(phone.snapshot().pid, 100);
    phone.device().launchApp(testAppBundleID, 4242);
    auto first = phone.snapshot();
    EXPECT_EQ(first.pid, 4242);
    EXPECT_EQ(first.bundleID, std::optional<std::string>(testAppBundleID));
    for (const auto& e : first.elements) EXPECT_EQ(e.pid, 4242);
    const auto counter = phone.element("counter");
    phone.tap("counter");
    // The tap changes the counter's value but not its identity, so a client can follow an element
    // from one snapshot to the next.
    EXPECT_EQ(phone.element("counter").objectID, counter.objectID);
    EXPECT_EQ(phone.element("counter").activationPoint, std::optional<Point>(counter.frame.center()));
    std::set<std::uint64_t> ids;
    // Inserting an identity that is already in the set reports false, so the label of any element
    // that shares one is printed.
    for (const auto& e : phone.snapshot().elements) EXPECT_TRUE(ids.insert(e.objectID).second) << e.label;
    EXPECT_FALSE(phone.snapshot().hitTest({-1, 10}));
    // Close to the bottom left corner no control lies under the point, and the application element
    // itself takes the hit. The point to the left of the screen above hits nothing at all.
    EXPECT_EQ(phone.snapshot().hitTest({1, 870}), std::optional<std::size_t>(0));
}

TEST(VirtualDevice, DisplayInformationDescribesEachDisplay) {
    HostedDevice phone;
    const auto info = phone.device().displayInfo();
    const auto* displays = info["displays"].asArray();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    const auto& d = displays->at(0);
    EXPECT_EQ(d["displayId"].asUint64(), 1u);
    EXPECT_EQ(d["active"].asBool(), true);
    EXPECT_EQ(d["primary"].asBool(), true);
    EXPECT_TRUE(d["type"].find("integrated"));
    // Three pixels to a point: the sizes below are in pixels, and 1206 by 2622 of them make the
    // interface's 402 by 874 points.
    EXPECT_EQ(d["pointScale"].asDouble(), 3.0);
    EXPECT_EQ(*d["currentOrientation"].asString(), "rot0");
    using priv::XpcValue;
    auto pair = [](double a, double b) { return XpcValue::array({XpcValue::real(a), XpcValue::real(b)}); };
    EXPECT_EQ(d["bounds"], XpcValue::array({pair(0, 0), pair(1206, 2622)}));
    EXPECT_EQ(d["nativeSize"], pair(1206, 2622));
}

TEST(VirtualDevice, AniPadHasItsOwnSizeAndTheTestApp) {
    HostedDevice pad("iPad16,3");
    EXPECT_EQ(pad.display().width, 1668);
    EXPECT_EQ(pad.display().height, 2420);
    EXPECT_EQ(pad.display().scale, 2);
    // Launched without a process number, which the call allows; the app works just the same.
    EXPECT_TRUE(pad.device().launchApp(testAppBundleID));
    pad.tap("counter");
    EXPECT_EQ(pad.element("counter").value, "1");
}

TEST(VirtualDevice, ScreensFromTheDataFolderServeAndABadFileFallsBack) {
    auto seed = nlohmann::json::parse(seedScreensJson("iPhone18,1"));
    // Only the size differs from the built-in screens, so a display 1179 pixels wide can only have
    // come from the given file.
    seed["displays"][0]["pixels"] = {1179, 2556};
    HostedDevice bench("iPhone18,1", seed.dump());
    EXPECT_EQ(bench.display().width, 1179);
    EXPECT_EQ(bench.display().height, 2556);
    // The JSON breaks off before its closing brace. The device must still start, with the built-in
    // screens and their width of 1206.
    HostedDevice broken("iPhone18,1", std::string("{\"version\": 1"));
    EXPECT_EQ(broken.display().width, 1206);
    EXPECT_TRUE(broken.device().launchApp(testAppBundleID));
    // An app that the screens don't hold is refused by the return value.
    EXPECT_FALSE(broken.device().launchApp("com.example.absent"));
}

TEST(VirtualDevice, EditedScreensAreReadAgainWithNewFramebuffersForNewSizes) {
    TestAppDevice phone;
    phone.tap("counter");
    const auto oldFd = phone.device().framebuffer(1);
    auto edited = nlohmann::json::parse(seedScreensJson("iPhone18,1"));
    edited["displays"][0]["pixels"] = {1179, 2556};
    // 41 is neither the 1 the tap has just made nor the 0 of the built-in screens, so it shows
    // that the app began again from the edited state.
    edited["apps"][testAppBundleID]["state"]["count"] = 41;
    tolvane::testing::writeFile(screensFile(phone.device().options().dataPath), edited.dump());
    // The edited file counts only from this call on, so it has to be written first.
    phone.device().reloadScreens();
    EXPECT_EQ(phone.display().width, 1179);
    EXPECT_FALSE(phone.device().framebuffer(1) == oldFd);
    EXPECT_EQ(phone.picture().width, 1179);
    // One event for the replaced framebuffer, by which clients learn that the one they hold is out
    // of date.
    EXPECT_TRUE(waitUntil([&] { return phone.eventCount(DeviceEvent::Kind::surfaces) == 1; }));
    // The app starts again but stays in front; reading the screens anew doesn't send the phone
    // home.
    EXPECT_EQ(phone.device().frontApp(), std::optional<std::string>(testAppBundleID));
    EXPECT_EQ(phone.element("counter").value, "41");  // started afresh with the new state
    // The same size again keeps the framebuffer.
    const auto keptFd = phone.device().framebuffer(1);
    phone.device().reloadScreens();
    EXPECT_TRUE(phone.device().framebuffer(1) == keptFd);
    // A file that is refused gives the built-in screens.
    tolvane::testing::writeFile(screensFile(phone.device().options().dataPath), "[]");
    phone.device().reloadScreens();
    // The refused file is valid JSON but an array instead of an object. The width goes back to
    // 1206, so the edited screens read before it aren't kept.
    EXPECT_EQ(phone.display().width, 1206);
}

}  // namespace
}  // namespace tolvane::simdevice
