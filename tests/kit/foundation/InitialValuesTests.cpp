// What the framework's value types and services hold before anything
// changes them. Several of these starting values carry meaning ("absent"
// means "not answered", an available simulator is the usual case), so a
// default that drifts changes behaviour elsewhere without failing there.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StandardDefaults.h"
#include "accessibility/AccessibilityTree.h"
#include "android/AndroidList.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/CoreDeviceInfo.h"
#include "devices/DevicePose.h"
#include "devices/DeviceProbe.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceSettings.h"
#include "devices/SimulatorTypes.h"
#include "engine/EngineStatus.h"
#include "engine/PasteboardContents.h"
#include "engine/SensorUsage.h"
#include "foundation/DispatchQueue.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessOptions.h"
#include "logging/MacEventsLog.h"
#include "logging/RedactionList.h"
#include "media/FrameRotator.h"
#include "media/FrameTiming.h"
#include "mirror/SampleBufferSurface.h"
#include "platform/Shell.h"
#include "registry/DeveloperModeWalkthrough.h"
#include "registry/DeviceRegistry.h"
#include "support/TestSupport.h"
#include "xcode/DeviceCtl.h"

using namespace tolvane;
using tolvane::testing::waitUntil;

namespace {

// One row of a table: the words shown on failure and a condition already worked out when the row
// is built. The text is only viewed, so it has to outlive the table; the string literals used here
// do.
struct Expectation {
    std::string_view what;
    bool holds;
};

// Goes on after a failed row, so one run shows each value that has drifted. A failure is reported
// at this line for whatever table was passed, which leaves the row's text as the way to find the
// member.
void expectAll(const std::vector<Expectation>& table) {
    for (const auto& row : table) EXPECT_TRUE(row.holds) << row.what;
}

}  // namespace

TEST(InitialValues, ANewProbeIsDisconnectedAndHasAnsweredNothing) {
    const DeviceProbe probe;
    // On an optional member `!` asks whether it is absent, not whether it is false: one that held
    // false would fail its row just as one holding true would.
    expectAll({
        {"connected false", !probe.connected},
        {"paired absent", !probe.paired},
        {"trusted absent", !probe.trusted},
        {"locked absent", !probe.locked},
        {"developerMode absent", !probe.developerMode},
        {"wifiConnections absent", !probe.wifiConnections},
        {"lockdownError absent", !probe.lockdownError},
        {"error absent", !probe.error},
    });
    // Absent is not "no": a connected device whose answers are still missing
    // must not be reported untrusted or with Developer Mode off.
    DeviceProbe connected;
    // Only the connection is filled in. The other answers stay absent, so no issue may come from a
    // question that has not been answered yet.
    connected.connected = true;
    EXPECT_EQ(connected.issue(), std::nullopt);
}

TEST(InitialValues, ANewRecordHasNoLinkNoProbeAndNoSourcePart) {
    // Covers both ways of making a record. The second shows that an identifier and a name alone
    // settle nothing about the kind of device or the way it is reached.
    for (const auto& record : {DeviceRecord(), DeviceRecord("00008120-0016", "Test Phone")}) {
        // The rows carry the same words for both records, so the trace tells which of the two
        // failed.
        SCOPED_TRACE(record.udid.text());
        expectAll({
            {"usbDeviceID absent", !record.usbDeviceID},
            {"networkDeviceID absent", !record.networkDeviceID},
            {"coreDeviceWiFi false", !record.coreDeviceWiFi},
            {"probe absent", !record.probe},
            {"simulator absent", !record.simulator},
            {"emulator absent", !record.emulator},
            {"androidPhone absent", !record.androidPhone},
            {"watch absent", !record.watch},
            {"tv absent", !record.tv},
            {"no usbmuxd number", !record.muxDeviceID()},
            {"not reached only through CoreDevice", !record.isCoreDeviceOnly()},
            {"not cableless", !record.isCableless()},
            {"not virtual", !record.isVirtual()},
            {"not Android", !record.isAndroid()},
        });
    }
}

TEST(InitialValues, ANewEngineStatusHasNoIssueNoSlowLinkAndNoCodec) {
    // The constructor takes five values; the three members checked below are the ones it is not
    // given, so they show their own defaults.
    const EngineStatus status(EngineStatus::Phase::connecting, "Connecting", false, "USB", "High");
    EXPECT_EQ(status.issue, std::nullopt);
    EXPECT_FALSE(status.slowWiFi);
    EXPECT_EQ(status.codec, "");
}

TEST(InitialValues, AWalkthroughDeviceHasNotRestartedOrLeft) {
    const DeveloperModeWalkthrough::Device device;
    EXPECT_FALSE(device.restarted);
    EXPECT_EQ(device.leftAt, std::nullopt);
    EXPECT_TRUE(DeveloperModeWalkthrough().devices.empty());
}

TEST(InitialValues, ANewRegistryListsNothingAndHasFoundNoTools) {
    DeviceRegistry::Sources sources;
    // A store in memory keeps the result independent of settings saved on the machine that runs
    // the test. The other sources stay as a new Sources has them.
    sources.defaults = UserDefaults::inMemory();
    const auto registry = DeviceRegistry::create(std::move(sources));

    // The lists are read straight after creation, with no other call on the registry in between,
    // so they show what a caller sees before a device or tool has been reported.
    EXPECT_TRUE(registry->allDevices().empty());
    EXPECT_TRUE(registry->devices().empty());
    const SimulatorList& simulators = registry->simulatorList();
    expectAll({
        {"simulatorList.simulators empty", simulators.simulators.empty()},
        {"simulatorList.deviceTypes empty", simulators.deviceTypes.empty()},
        {"simulatorList.runtimes empty", simulators.runtimes.empty()},
        {"simulatorList.pairedPhones empty", simulators.pairedPhones.empty()},
    });
    const AndroidList& android = registry->androidList();
    expectAll({
        {"androidList.emulators empty", android.emulators.empty()},
        {"androidList.phones empty", android.phones.empty()},
        {"androidList.hasADB false", !android.hasADB},
        {"androidList.canStartEmulators false", !android.canStartEmulators},
    });
}

TEST(InitialValues, MachineEventsAreReadOnTheirOwnSerialQueue) {
    // Both are declared before `events` and so are destroyed after it, which matters because the
    // callback below holds references to them.
    std::mutex lock;
    std::optional<std::string> label;
    // The first two callbacks are null. The third, which is asked for the thermal state, serves as
    // the probe: it notes the label of the queue it is called on, and that is the queue the log
    // reads on.
    auto events = MacEventsLog::make({nullptr, nullptr, [&]() -> std::optional<ThermalState> {
                                          // The callback runs on the log's queue while the test
                                          // thread polls the label, so both sides take the lock.
                                          std::lock_guard guard(lock);
                                          // The first reading decides; later ones leave the label
                                          // alone.
                                          if (!label) label = DispatchQueue::currentLabel();
                                          // Answers that no thermal state is known, so the test
                                          // needs no real reading.
                                          return std::nullopt;
                                      }});
    events->start();
    // Stops the test if the callback is not called in time, since the label is dereferenced below
    // and must hold a value by then.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(lock);
        return label.has_value();
    }));
    // The log may read again while the label is compared, so the lock is taken once more. This
    // guard is declared after `events` and is therefore released first, so a callback waiting for
    // the lock is not held up while `events` is destroyed.
    std::lock_guard guard(lock);
    EXPECT_EQ(*label, "tolvane.mac-events-log");
}

// Starting values that are not simply "zero": true flags, fixed numbers, and
// optionals whose absence means "not known" rather than false or 0.
TEST(InitialValues, DocumentedStartingValues) {
    // The objects are const and have no initializer. The language accepts that only if the type
    // has a default constructor of its own or leaves no plain member without a starting value, so
    // a number or flag added without one can already fail to compile here.
    const AccessibilityTree tree;
    const AccessibilityTree::ListOptions listOptions;
    const SimulatorRuntime runtime;
    const SimulatorDeviceType deviceType;
    const CoreDeviceInfo coreDevice;
    const AndroidEmulator emulator;
    const AndroidPhone phone;
    const DeviceSettings settings;
    const HeadlessOptions options;
    const DeviceCtl::AppInfo app;
    const RedactionList redactions;
    // The rows that ask for absence keep "not known" apart from a real zero or false. A
    // displayTurns holding 0 would fail its row, because a display known to be unturned is not the
    // same as one whose turn is unknown. Rows with a fixed number, such as the 400 for
    // maxElements, have to change together with the default they repeat.
    expectAll({
        {"AccessibilityTree.isLikelyStale false", !tree.isLikelyStale},
        {"AccessibilityTree.idsArePlaces false", !tree.idsArePlaces},
        {"AccessibilityTree.isCovered false", !tree.isCovered},
        {"AccessibilityTree.displaySize absent", !tree.displaySize},
        {"AccessibilityTree.displayTurns absent", !tree.displayTurns},
        {"AccessibilityTree.MatchFilter.mode best",
         AccessibilityTree::MatchFilter().mode == AccessibilityTree::MatchFilter::Mode::best},
        {"AccessibilityTree.MatchFilter.within absent", !AccessibilityTree::MatchFilter().within},
        {"AccessibilityTree.MatchFilter.type absent", !AccessibilityTree::MatchFilter().type},
        {"AccessibilityTree.ListOptions.maxElements 400", listOptions.maxElements == 400},
        {"AccessibilityTree.ListOptions.includeOffscreen false", !listOptions.includeOffscreen},
        {"AccessibilityTree.ListOptions.includeKeyboard false", !listOptions.includeKeyboard},
        {"AccessibilityTree.ListOptions.controlsOnly false", !listOptions.controlsOnly},
        {"AccessibilityTree.ListOptions.offset 0", listOptions.offset == 0},
        {"SimulatorInfo.isAvailable true", SimulatorInfo().isAvailable},
        {"SimulatorRuntime.isAvailable true", runtime.isAvailable},
        {"SimulatorRuntime.supportedDeviceTypes absent", !runtime.supportedDeviceTypes},
        {"SimulatorDeviceType.minRuntimeVersion absent", !deviceType.minRuntimeVersion},
        {"SimulatorDeviceType.maxRuntimeVersion absent", !deviceType.maxRuntimeVersion},
        {"SensorUsage.microphone raw value 1", SensorUsage::microphone.rawValue == 1},
        {"PoseEvent.version 0", PoseEvent::version == 0},
        {"DevicePose.hingeAngle absent", !DevicePose().hingeAngle},
        {"CoreDeviceInfo.paired false", !coreDevice.paired},
        {"CoreDeviceInfo.developerMode absent", !coreDevice.developerMode},
        {"AndroidEmulator.apiLevel absent", !emulator.apiLevel},
        {"AndroidEmulator.apiMinorLevel 0", emulator.apiMinorLevel == 0},
        {"AndroidEmulator.density absent", !emulator.density},
        {"AndroidEmulator.isWearOS false", !emulator.isWearOS},
        {"AndroidEmulator.isAndroidTV false", !emulator.isAndroidTV},
        {"AndroidEmulator.hasRoundScreen false", !emulator.hasRoundScreen},
        {"AndroidPhone.apiLevel absent", !phone.apiLevel},
        {"AndroidPhone.display absent", !phone.display},
        {"AndroidPhone.tabletBuild false", !phone.tabletBuild},
        {"AndroidPhone.tvBuild false", !phone.tvBuild},
        {"AndroidPhone.watchBuild false", !phone.watchBuild},
        {"DeviceSettings.reduceMotion absent", !settings.reduceMotion},
        {"DeviceSettings.voiceOver absent", !settings.voiceOver},
        {"DeviceSettings.volume absent", !settings.volume},
        {"DeviceSettings.liquidGlassOpacity absent", !settings.liquidGlassOpacity},
        {"PasteboardContents.tooLarge absent", !PasteboardContents().tooLarge},
        {"HeadlessOptions.port absent", !options.port},
        {"HeadlessOptions.allowedTools empty", options.allowedTools.empty()},
        {"HeadlessOptions.help, json, verbose false", !options.help && !options.json && !options.verbose},
        {"Shell.Output.timedOut false", !Shell::Output().timedOut},
        {"DeviceCtl.AppInfo.isDeveloperApp false", !app.isDeveloperApp},
        {"DeviceCtl.AppInfo.isFirstParty false", !app.isFirstParty},
        {"RedactionList.values empty", redactions.values.empty()},
        {"RedactionList.regex absent", redactions.regex == nullptr},
        {"WatchStatus.needsXcode false", !WatchStatus().needsXcode},
        {"TVStatus.reachable false", !TVStatus().reachable},
    });
}

// Checks the pacing and rotating parts by themselves first, then a whole surface, whose pacing
// also depends on a stored setting.
TEST(InitialValues, AVideoSurfaceStartsWithNothingShownAndPacesUnlessTold) {
    const FramePacer pacer;
    const CadenceClock cadence;
    const FrameRotator rotator;
    // Absent and 0 are both used as starting values and are not interchangeable: the pacer's
    // offset is absent while its last times are 0, and the rotator starts at -1 turns while a
    // surface starts at 0.
    expectAll({
        {"FramePacer.offset absent", !pacer.offset},
        {"FramePacer.quickest absent", !pacer.quickest},
        {"FramePacer.recent and ahead empty", pacer.recent.empty() && pacer.ahead.empty()},
        {"FramePacer.stepped false", !pacer.stepped},
        {"FramePacer last times 0", pacer.lastTimestamp == 0 && pacer.lastDue == 0 && pacer.lastArrival == 0},
        {"CadenceClock.period and last absent", !cadence.period && !cadence.last},
        {"CadenceClock.expected and wander 0", cadence.expected == 0 && cadence.wander == 0},
        {"CadenceClock.intervals empty", cadence.intervals.empty()},
        {"FrameRotator.turns -1", rotator.turns() == -1},
    });

    // The surfaces below are made without arguments and still follow what is set in this store, so
    // they find it through the standard defaults. The object that puts it there has to exist
    // before the first surface is made and stay alive until the last one has been asked.
    const auto defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    {
        // Nothing has been stored under "mirrorPacing" yet, so this is the case of a missing
        // setting, which must mean paced. Reading the missing value as a plain false flag would
        // turn pacing off for everyone who never chose. The inner scope ends this surface before
        // the setting changes.
        const SampleBufferSurface surface;
        expectAll({
            {"SampleBufferSurface.paces true without the default", surface.pacesFrames()},
            {"SampleBufferSurface.size zero", surface.frameSize() == Size{0, 0}},
            {"SampleBufferSurface.latest absent", !surface.latest()},
            {"SampleBufferSurface.display absent", !surface.displayPixels()},
            {"SampleBufferSurface.turns 0", surface.quarterTurns() == 0},
            {"SampleBufferSurface.appliedTurns 0", surface.frameTurns() == 0},
            {"SampleBufferSurface.serial 0", surface.frameSerial() == 0},
            {"SampleBufferSurface.lastFrame 0", surface.lastFrame() == 0},
        });
    }
    // A new surface is made after each change, so these lines show what a surface picks up when it
    // is created. Together with the one above they cover the three states: missing gives true,
    // false gives false and true gives true.
    defaults->set("mirrorPacing", false);
    EXPECT_FALSE(SampleBufferSurface().pacesFrames());
    defaults->set("mirrorPacing", true);
    EXPECT_TRUE(SampleBufferSurface().pacesFrames());
}
