// Reading an Android screen's view hierarchy: the helper's paths against a
// scripted adb that answers as the helper and uiautomator do, and the whole
// road through the real adb server to the virtual phone, whose uiautomator
// answers and whose app_process doesn't run the helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "LoggedErrors.h"
#include "OnlineAndroidPhone.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/AndroidHierarchyDump.h"
#include "android/UIAutomatorTree.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::callsMatching;
using tolvane::testing::LoggedErrors;
using tolvane::testing::LoggedInfo;
using tolvane::testing::TempDir;
using tolvane::testing::readFile;
using tolvane::testing::writeFile;

namespace {

// These tests pin down how AndroidHierarchyDump picks the source of a screen's XML: it pushes a
// helper jar, runs it and reads its answer, or falls back to the system's uiautomator. What it
// remembers between readings decides the next one: the path of its copy on the device, the number
// of misses and whether the helper was given up. Most tests steer a scripted adb through files in
// a folder and then count the commands it was given, while others stop or cancel a reading that is
// held in the middle of a push. The last two run against a virtual phone, one that can run the
// helper and one that can't.
const std::string screenXml =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\"><node package=\"com.example\" "
    "class=\"android.widget.FrameLayout\" bounds=\"[0,0][1080,2400]\" /></hierarchy>";

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A device played by a script: the helper prints the file "helper", the
// system's dump prints "uiautomator"; a push fails while "push-fails"
// exists, and waits for "release" while "hold-push" exists.
class ScriptedDump : public ::testing::Test {
protected:
    // The folder works both ways: the test puts files here to steer the script, and the record of
    // adb calls that callsMatching() counts is found through it.
    TempDir folder;
    TempDir jarFolder;
    AndroidSDK sdk;

    // The script looks at its files anew on each call, so a test can change the device's behaviour
    // between two readings. A missing "helper" file still exits with 0 and prints nothing, which
    // plays a helper that stays silent, not an adb that fails. A command that fits none of the
    // patterns exits with 1.
    void SetUp() override {
        const auto f = folder.path().string();
        sdk = tolvane::testing::scriptedADB(
            folder, "F='" + f + "'\n"
                    "case \"$*\" in\n"
                    "  *' push '*) [ -f \"$F/push-fails\" ] && { echo \"adb: error: failed to copy: No space left\" >&2; exit 1; }\n"
                    "    if [ -f \"$F/hold-push\" ]; then touch \"$F/pushing\"; while [ ! -f \"$F/release\" ]; do sleep 0.05; done; fi\n"
                    "    exit 0;;\n"
                    "  *ViewHierarchy*) cat \"$F/helper\" 2>/dev/null; exit 0;;\n"
                    "  *'uiautomator dump /dev/tty'*) cat \"$F/uiautomator\" 2>/dev/null; exit 0;;\n"
                    "  *'rm -f /data/local/tmp/tolvane-hierarchy-'*) exit 0;;\n"
                    "esac\nexit 1");
        // The script never opens the jar, so its content doesn't matter, only that the file
        // exists.
        writeFile(jarFolder / "tolvane-hierarchy.jar", "jar");
        // As on a real device, a closing message follows the XML, so a reading that doesn't cut it
        // off is noticed.
        answer("uiautomator", screenXml + "\nUI hierchary dumped to: /dev/tty\n");
    }
    void answer(const std::string& who, const std::string& output) { writeFile(folder / who, output); }
    // Without the jar only uiautomator is left. The last field can be a function that tells when a
    // frame was last shown; nullptr means that no frame is known.
    AndroidHierarchyDump::Device device(bool withJar = true) {
        return {"emulator-5554", "emu:Pixel_9#1a2b", sdk,
                withJar ? std::optional(jarFolder / "tolvane-hierarchy.jar") : std::nullopt, nullptr};
    }
    // These four count over the whole test and are never set back, so the expected numbers add up
    // from one reading to the next.
    std::size_t pushes() { return callsMatching(folder, " push "); }
    std::size_t helperRuns() { return callsMatching(folder, "ViewHierarchy"); }
    std::size_t systemDumps() { return callsMatching(folder, "uiautomator dump"); }
    std::size_t removals() { return callsMatching(folder, "shell rm -f /data/local/tmp/tolvane-hierarchy-"); }
    // Only ScreenNotDescribed is turned into text. Any other exception passes through and fails
    // the test, and a dump that succeeds gives "(no error)", which matches no expected message.
    std::string failure(AndroidHierarchyDump& dump) {
        try {
            dump.dumpHierarchy();
        } catch (const AndroidHierarchyDump::ScreenNotDescribed& error) {
            return error.message();
        }
        return "(no error)";
    }
};

}  // namespace

TEST_F(ScriptedDump, TheHelperIsPushedOnceAndItsAnswerUsed) {
    // Text stands before and after the XML to show that dumpHierarchy() cuts out the hierarchy
    // itself.
    answer("helper", "status line\n" + screenXml + "\ntrailing text");
    AndroidHierarchyDump dump(device());
    EXPECT_EQ(asText(dump.dumpHierarchy()), screenXml);
    const auto copy = dump.helperCopy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(callsMatching(folder, "push " + (jarFolder / "tolvane-hierarchy.jar").string() + " " + *copy), 1u);
    // The helper ran from that copy, with the long wait: no frame was shown.
    EXPECT_EQ(callsMatching(folder, "-s emulator-5554 exec-out " + tolvane::UIAutomatorTree::helperCommand(*copy, 1500)), 1u);

    // The second reading finds the remembered path and runs the helper straight away: two runs,
    // but still one push.
    const auto again = dump.readHierarchyOutput();
    EXPECT_TRUE(again.fromHelper);
    EXPECT_EQ(pushes(), 1u);
    EXPECT_EQ(helperRuns(), 2u);
    EXPECT_EQ(systemDumps(), 0u);
    // Asking for the install directly also finds the remembered copy, and reports that nothing was
    // pushed.
    EXPECT_EQ(dump.installHelperJar(jarFolder / "tolvane-hierarchy.jar").pushed, false);

    // Right after a new frame the helper waits less.
    const double shown = hostMediaTime();
    // The function returns the moment just measured, so the frame counts as new. The one match
    // expected below can only be this reading's command, since the two runs before it had no frame
    // time and used the longer wait.
    AndroidHierarchyDump live({"S", "tag", sdk, jarFolder / "tolvane-hierarchy.jar", [shown] { return shown; }});
    live.readHierarchyOutput();
    EXPECT_EQ(callsMatching(folder, "/dev/tty 500 500"), 1u);

    // Stopping takes the copy off the device.
    dump.stop();
    EXPECT_EQ(callsMatching(folder, "shell rm -f " + *copy), 1u);
    EXPECT_FALSE(dump.helperCopy());
}

TEST_F(ScriptedDump, ADeviceThatCantRunTheHelperGetsUiautomatorFromThenOn) {
    LoggedInfo info;
    // The word UNSUPPORTED makes this final: one such answer is enough, where a silent helper gets
    // several chances.
    answer("helper", "UNSUPPORTED: this Android has no UiAutomation service\n");
    AndroidHierarchyDump dump(device());
    const auto first = dump.readHierarchyOutput();
    EXPECT_FALSE(first.fromHelper);
    // readHierarchyOutput() returns the bytes as they were printed, closing message included, so
    // only their beginning is compared.
    EXPECT_EQ(asText(first.bytes).rfind(screenXml, 0), 0u);
    EXPECT_TRUE(dump.helperGivenUp());
    EXPECT_FALSE(dump.helperCopy());
    // Once the helper is given up its copy has no more use, so it is removed right away and not
    // left until stop().
    EXPECT_EQ(removals(), 1u);
    EXPECT_EQ(info.lines(), std::vector<std::string>{
                                "[emu:Pixel_9#1a2b] Tolvane's view hierarchy dump can't run here (UNSUPPORTED: this "
                                "Android has no UiAutomation service); uiautomator's from now on"});
    // The second reading goes straight to uiautomator: pushes and helper runs stay at one while
    // the system's dumps rise to two.
    dump.readHierarchyOutput();
    EXPECT_EQ(pushes(), 1u);
    EXPECT_EQ(helperRuns(), 1u);
    EXPECT_EQ(systemDumps(), 2u);
}

TEST_F(ScriptedDump, ASilentHelperIsReplacedRetriedAndGivenUpAtTheThirdMiss) {
    LoggedInfo info;
    answer("helper", screenXml);
    AndroidHierarchyDump dump(device());
    // This good reading leaves a remembered copy behind. The retry below depends on it, because
    // only a copy from an earlier reading may have vanished in the meantime.
    ASSERT_TRUE(dump.readHierarchyOutput().fromHelper);
    const auto older = *dump.helperCopy();

    // The remembered copy is gone from the device: removed, pushed afresh
    // under a new name and run once more before this reading gives up.
    answer("helper", "");
    // Counted from the start: the good reading was push 1 and run 1. This one runs the old copy
    // (run 2), removes it, pushes another (push 2), runs that (run 3) and removes it too, before
    // uiautomator answers.
    EXPECT_FALSE(dump.readHierarchyOutput().fromHelper);
    EXPECT_EQ(pushes(), 2u);
    EXPECT_EQ(helperRuns(), 3u);
    EXPECT_EQ(removals(), 2u);
    EXPECT_EQ(callsMatching(folder, "rm -f " + older), 1u);
    // The two silent runs belong to one reading and count as one miss, so a single bad reading
    // can't use up the three chances.
    EXPECT_EQ(dump.helperMisses(), 1);
    EXPECT_FALSE(dump.helperCopy());
    const std::string tag = "[emu:Pixel_9#1a2b] ";
    EXPECT_EQ(info.lines(),
              std::vector<std::string>{tag + "Tolvane's view hierarchy dump gave no answer (no output); uiautomator's this time"});

    // A copy pushed by the reading itself is not retried.
    answer("helper", "  Killed\n");
    dump.readHierarchyOutput();
    EXPECT_EQ(pushes(), 3u);
    EXPECT_EQ(helperRuns(), 4u);
    EXPECT_EQ(dump.helperMisses(), 2);
    EXPECT_FALSE(dump.helperGivenUp());
    // The third miss in a row ends the attempts. The log line changes from "this time" to "from
    // now on", and the reading after it no longer touches the helper: pushes stay at 4 and runs at
    // 5, while the system's dumps reach 4, one for each reading but the first.
    dump.readHierarchyOutput();
    EXPECT_TRUE(dump.helperGivenUp());
    ASSERT_EQ(info.lines().size(), 3u);
    EXPECT_EQ(info.lines()[2], tag + "Tolvane's view hierarchy dump gave no answer (Killed); uiautomator's from now on");
    dump.readHierarchyOutput();
    EXPECT_EQ(pushes(), 4u);
    EXPECT_EQ(helperRuns(), 5u);
    EXPECT_EQ(systemDumps(), 4u);
}

TEST_F(ScriptedDump, TheHelpersErrorIsTheScreensAnswer) {
    // An answer that begins with ERROR shows that the helper does run and that the trouble lies
    // with the screen. It is therefore passed on as the result, with no retry, no miss and no
    // fallback.
    answer("helper", "ERROR: no window has focus\n");
    AndroidHierarchyDump dump(device());
    EXPECT_EQ(failure(dump), "Android didn't describe the screen (ERROR: no window has focus)");
    EXPECT_EQ(helperRuns(), 1u);
    EXPECT_EQ(systemDumps(), 0u);
    EXPECT_TRUE(dump.helperCopy()) << "an answer keeps the copy";
}

TEST_F(ScriptedDump, UiautomatorsNullRootNodeIsTriedThreeTimes) {
    AndroidHierarchyDump dump(device(false));
    LoggedErrors errors;
    // This particular error is worth repeating, so one reading asks three times before it reports
    // the last answer.
    answer("uiautomator", "ERROR: null root node returned by UiTestAutomationBridge.\n");
    EXPECT_EQ(failure(dump), "Android didn't describe the screen (ERROR: null root node returned by UiTestAutomationBridge.)");
    EXPECT_EQ(systemDumps(), 3u);
    EXPECT_EQ(errors.lines(), std::vector<std::string>{
                                  "[emu:Pixel_9#1a2b] tolvane-hierarchy.jar is missing from Tolvane: uiautomator's dump "
                                  "reads the screen, and refuses one that never goes idle"});
    // An empty answer is not repeated, which takes the count from 3 to 4. With no output to quote,
    // the message has no brackets either.
    answer("uiautomator", "");
    EXPECT_EQ(failure(dump), "Android didn't describe the screen");
    EXPECT_EQ(systemDumps(), 4u);
    EXPECT_EQ(errors.lines().size(), 1u) << "said once per device";
    EXPECT_EQ(pushes(), 0u);
}

TEST_F(ScriptedDump, AFailedPushFallsBackThisTimeOnly) {
    LoggedInfo info;
    // The push fails before there is a copy to run, so this reading skips the helper and
    // uiautomator answers it.
    writeFile(folder / "push-fails", "");
    AndroidHierarchyDump dump(device());
    EXPECT_EQ(asText(dump.dumpHierarchy()), screenXml);
    // The script's message starts with "adb: error:", and the log quotes it without the "adb: " in
    // front.
    EXPECT_EQ(info.lines(), std::vector<std::string>{"[emu:Pixel_9#1a2b] Tolvane's view hierarchy dump couldn't be "
                                                     "pushed (error: failed to copy: No space left); uiautomator's this time"});
    EXPECT_FALSE(dump.helperGivenUp());
    // With the obstacle gone the next reading pushes again, so a failed push must not be
    // remembered as a reason to give up.
    std::filesystem::remove(folder / "push-fails");
    answer("helper", screenXml);
    EXPECT_TRUE(dump.readHierarchyOutput().fromHelper);
}

TEST_F(ScriptedDump, StoppingDuringThePushRemovesTheNewCopy) {
    // The script now stops inside the push, which opens the gap where a copy is on its way but its
    // path isn't remembered yet.
    writeFile(folder / "hold-push", "");
    AndroidHierarchyDump dump(device());
    auto reading = Task<AndroidHierarchyDump::Output>::spawn([&] { return dump.readHierarchyOutput(); });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return std::filesystem::exists(folder / "pushing"); },
                                            std::chrono::seconds(30)));
    // The stop has to come before the release. The other way round, the push could finish and the
    // helper run before the stop arrived.
    dump.stop();
    writeFile(folder / "release", "");
    EXPECT_THROW(tolvane::testing::within(reading), CancellationError);
    // stop() had no remembered path to remove, so the reading itself must take away the copy it
    // had just pushed. Otherwise the file would stay on the device with nothing left that knows
    // its name.
    EXPECT_EQ(removals(), 1u);
    EXPECT_EQ(helperRuns(), 0u);
    EXPECT_EQ(systemDumps(), 0u);
    EXPECT_FALSE(dump.helperCopy());
}

TEST_F(ScriptedDump, ACancelledReadingEndsWithoutFallingBack) {
    writeFile(folder / "hold-push", "");
    AndroidHierarchyDump dump(device());
    auto reading = Task<std::vector<std::uint8_t>>::spawn([&] { return dump.dumpHierarchy(); });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return std::filesystem::exists(folder / "pushing"); },
                                            std::chrono::seconds(30)));
    // Nothing writes "release" in this test, so the reading has to end while the push is still
    // held.
    reading.cancel();
    EXPECT_THROW(tolvane::testing::within(reading), CancellationError);
    // A cancel says nothing about the helper, so it is neither a miss nor a reason to give up.
    // Falling back to uiautomator would only keep a caller waiting who no longer wants the answer.
    EXPECT_EQ(systemDumps(), 0u);
    EXPECT_FALSE(dump.helperGivenUp());
    EXPECT_EQ(dump.helperMisses(), 0);
}

TEST_F(ScriptedDump, ConcurrentReadingsSettleOnOneCopy) {
    writeFile(folder / "hold-push", "");
    answer("helper", screenXml);
    AndroidHierarchyDump dump(device());
    auto first = Task<AndroidHierarchyDump::Copy>::spawn([&] { return dump.installHelperJar(jarFolder / "tolvane-hierarchy.jar"); });
    auto second = Task<AndroidHierarchyDump::Copy>::spawn([&] { return dump.installHelperJar(jarFolder / "tolvane-hierarchy.jar"); });
    // Both pushes must be under way before either is released. If one finished first, the other
    // install would find the remembered copy and never push, and there would be no race to settle.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return pushes() == 2; }, std::chrono::seconds(30)));
    writeFile(folder / "release", "");
    const auto a = tolvane::testing::within(first);
    const auto b = tolvane::testing::within(second);
    // The first push to finish sets the path, and the other install returns that same path with
    // pushed false. Exactly one of the two therefore reports a push of its own.
    EXPECT_EQ(a.path, b.path);
    EXPECT_NE(a.pushed, b.pushed);
    EXPECT_EQ(dump.helperCopy(), a.path);
    EXPECT_EQ(removals(), 1u) << "the later push removes its own copy";
    // The copy that both callers were given must still be on the device, so the one removal has to
    // be of the other file.
    EXPECT_EQ(callsMatching(folder, "rm -f " + a.path), 0u);
}

// Through Debian's adb server to the virtual phone: the helper jar is pushed
// and run by the phone's app_process, and its dump of the test app turns
// into elements in the phone's points.
TEST(AndroidHierarchyDump, TheVirtualPhonesScreenIsReadThroughTheHelper) {
    tolvane::testing::OnlineAndroidPhone online;
    const auto& phone = online.phone;
    const auto& sdk = online.client.sdk;
    // The jar is looked up beside the programs' folder, under share, and the next line fails
    // clearly if it isn't there. Otherwise the missing jar would show up only as a fallback to
    // uiautomator.
    const auto jar = tolvane::testing::binPath("..") / "share" / "tolvane" / "tolvane-hierarchy.jar";
    ASSERT_TRUE(std::filesystem::exists(jar)) << jar;
    ASSERT_EQ(online.shell("am start -n com.vantorel.tolvane.testapp/.MainActivity").status, 0);

    LoggedInfo info;
    AndroidHierarchyDump dump({phone.serial(), "Pixel_9#0001", sdk, jar, nullptr});
    const auto reading = dump.readHierarchyOutput();
    EXPECT_TRUE(reading.fromHelper);
    // Nothing changes on the screen between the two readings, so the second can be compared with
    // the first byte for byte.
    const auto xml = asText(dump.dumpHierarchy());
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(xml.ends_with("</hierarchy>"));
    EXPECT_EQ(xml, asText(reading.bytes)) << "the helper prints the hierarchy alone";
    // An empty log means that no fallback took place, since each of those is written down.
    EXPECT_EQ(info.lines(), std::vector<std::string>{});
    EXPECT_EQ(dump.helperMisses(), 0);
    // One copy, pushed once and kept for the next readings.
    const auto copy = dump.helperCopy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(online.shell("ls " + *copy).status, 0);

    // 1080 × 2424 pixels at 420 dpi: 2.625 pixels a point.
    const double scale = 420.0 / 160;
    const Size screen{1080 / scale, 2424 / scale};
    // The map gives the app's name for its package, and that name becomes the label of the root
    // node checked below.
    const auto tree = UIAutomatorTree::accessibilityTree(xml, 3, 0, {{"com.vantorel.tolvane.testapp", "Tolvane Test"}},
                                                         scale, screen, 1);
    // The pointer leads into tree.nodes and is valid as long as the tree is. A name that isn't
    // found gives nullptr, so each result is asserted before it is used.
    auto byID = [&](const std::string& name) -> const AccessibilityTree::Node* {
        for (const auto& node : tree.nodes)
            if (node.identifier == "com.vantorel.tolvane.testapp:id/" + name) return &node;
        return nullptr;
    };
    EXPECT_EQ(tree.nodes[0].label, "Tolvane Test");
    EXPECT_EQ(tree.interfaceOrientation, 1);
    const auto* counter = byID("counter");
    ASSERT_TRUE(counter) << xml;
    EXPECT_EQ(counter->type, "Button");
    EXPECT_EQ(counter->label, "Count 0");
    EXPECT_TRUE(counter->traits.empty());
    const auto* name = byID("name");
    ASSERT_TRUE(name) << xml;
    EXPECT_EQ(name->type, "TextField");
    // The text field's text is its value, while the button's text above is its label.
    EXPECT_EQ(name->value, "Your name");

    // Their frames are their bounds in the phone's pixels over the scale.
    const auto nodes = tolvane::testing::parseDump(xml);
    for (const auto* node : {counter, name}) {
        const auto& bounds = nodes.at(*node->identifier).at("bounds");
        int x1, y1, x2, y2;
        // Bounds are two corners, not a corner and a size, which is why the width below is x2 -
        // x1.
        ASSERT_EQ(std::sscanf(bounds.c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4) << bounds;
        ASSERT_TRUE(node->frame);
        EXPECT_DOUBLE_EQ(node->frame->origin.x, x1 / scale) << bounds;
        EXPECT_DOUBLE_EQ(node->frame->origin.y, y1 / scale) << bounds;
        EXPECT_DOUBLE_EQ(node->frame->size.width, (x2 - x1) / scale) << bounds;
        EXPECT_DOUBLE_EQ(node->frame->size.height, (y2 - y1) / scale) << bounds;
        // Empty bounds would satisfy the comparisons above, so a least width makes sure there is a
        // real element.
        EXPECT_GT(node->frame->size.width, 40);
    }

    // A tap on the counter's centre in pixels shows in the next reading.
    const auto centre = counter->frame->center();
    ASSERT_EQ(online.shell("input tap " + std::to_string(std::lround(centre.x * scale)) + " " +
                           std::to_string(std::lround(centre.y * scale)))
                  .status,
              0);
    const auto after = UIAutomatorTree::accessibilityTree(asText(dump.dumpHierarchy()), 4, 0, {}, scale, screen, 2);
    EXPECT_NE(std::find_if(after.nodes.begin(), after.nodes.end(),
                           [](const auto& node) { return node.label == "Count 1"; }),
              after.nodes.end());
    // The tap and a further reading leave the path unchanged, so no reading in between lost the
    // copy and pushed another.
    EXPECT_EQ(dump.helperCopy(), copy);
    EXPECT_FALSE(dump.helperGivenUp());
    // Stopping takes the copy off the phone.
    dump.stop();
    // ls fails only if the file is gone. The same command succeeded on this path earlier in the
    // test.
    EXPECT_NE(online.shell("ls " + *copy).status, 0);
}

// A phone whose UI Automator is too old for the helper: the helper says so,
// its copy goes, and uiautomator's dump reads the screen from then on.
TEST(AndroidHierarchyDump, APhoneThatCantRunTheHelperIsReadThroughUiautomator) {
    tolvane::testing::AdbServerProcess adb;
    tolvane::testing::VirtualAndroidPhone phone({.oldUiAutomator = true});
    adb.connect(phone);
    tolvane::testing::AdbClient client(adb);
    const auto jar = tolvane::testing::binPath("..") / "share" / "tolvane" / "tolvane-hierarchy.jar";

    LoggedInfo info;
    AndroidHierarchyDump dump({phone.serial(), "Pixel_9#0002", client.sdk, jar, nullptr});
    // uiautomator's closing message is still in these bytes, which shows both who answered and
    // that the output is returned uncut.
    const auto first = dump.readHierarchyOutput();
    EXPECT_FALSE(first.fromHelper);
    EXPECT_NE(asText(first.bytes).find("UI hierchary dumped to: /dev/tty"), std::string::npos);
    // This reading no longer asks the helper, and the closing message has to be cut off to leave
    // the XML alone.
    const auto xml = asText(dump.dumpHierarchy());
    EXPECT_TRUE(xml.rfind("<?xml", 0) == 0 && xml.ends_with("</hierarchy>")) << xml;
    EXPECT_TRUE(dump.helperGivenUp());
    EXPECT_FALSE(dump.helperCopy());
    // Two readings give one line, because the decision is logged when it is made and not each time
    // it is followed.
    ASSERT_EQ(info.lines().size(), 1u);
    // The text after the exception's name comes from the phone's Java, so only the beginning and
    // the end of the line are compared.
    EXPECT_EQ(info.lines()[0].rfind("[Pixel_9#0002] Tolvane's view hierarchy dump can't run here (UNSUPPORTED: "
                                    "java.lang.NoSuchMethodError: ",
                                    0),
              0u)
        << info.lines()[0];
    EXPECT_TRUE(info.lines()[0].ends_with("); uiautomator's from now on")) << info.lines()[0];
    // The folder is searched for the start of the name, so a copy left behind under any name would
    // be found.
    EXPECT_EQ(adb.run({"-s", phone.serial(), "shell", "ls /data/local/tmp"}).out.find("tolvane-hierarchy-"), std::string::npos);
}
