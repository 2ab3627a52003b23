// dumpsys SERVICE: the system services' state as they dump it, in the
// lines the callers read (the display, location, windows, activities,
// battery, power, package, input method and trust services).
#include <functional>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// Fills fixed dump texts with the phone's current values and prints them. The dumpsys function
// looks up the service named in the first argument in a table and calls the function found there,
// which writes its lines straight to the command's output. Each dump reads the screen or the
// phone's state when it is called, and nothing is kept between runs. Some facts appear in more
// than one dump under different names, such as the rotation, the foreground activity and whether
// the screen is awake, so a change to one wording or source has to be matched in the others.
void display(ShellCommand& command) {
    const auto& screen = command.screen;
    command.outLine("DISPLAY MANAGER (dumpsys display)");
    command.outLine("  mOnlyCode=false");
    command.outLine("Display Devices: size=1");
    // Doubled braces print as single ones; the nine single pairs take the arguments in order. The
    // size is the panel's own, so it stays put when the display turns, and "rotation 0" is fixed
    // text. The corner and cutout coordinates are literals for a 1080 by 2424 panel: the right
    // corners' centre is 1080 - 118 = 962 and the bottom ones' 2424 - 118 = 2306. They don't
    // follow screen.width() and screen.height().
    command.outLine(fmt::format(
        "  DisplayDeviceInfo{{\"Built-in Screen\": uniqueId=\"local:4619827259835644672\", {} x {}, modeId 1, "
        "renderFrameRate 120.00001, defaultModeId 1, userPreferredModeId -1, modeId 1, supportedModes "
        "[{{id=1, width={}, height={}, fps=120.00001, vsync=120.00001}}], supportedRefreshRates [60.000004, "
        "120.00001], density {}, 422.03 x 424.069 dpi, appVsyncOff 1000000, presDeadline 8333332, touch "
        "INTERNAL, rotation 0, type INTERNAL, address {{port=0, model=0x401cec6a7a2b7b}}, deviceProductInfo "
        "null, state {}, committedState {}, frameRateOverride , brightnessMinimum 0.0, brightnessMaximum 1.0, "
        "brightnessDefault 0.4, hdrSdrRatio NaN, roundedCorners RoundedCorners{{[RoundedCorner{{position=TopLeft, "
        "radius=118, center=Point(118, 118)}}, RoundedCorner{{position=TopRight, radius=118, center=Point(962, "
        "118)}}, RoundedCorner{{position=BottomRight, radius=118, center=Point(962, 2306)}}, "
        "RoundedCorner{{position=BottomLeft, radius=118, center=Point(118, 2306)}}]}}, cutout "
        "DisplayCutout{{insets=Rect(0, 130 - 0, 0) waterfall=Insets{{left=0, top=0, right=0, bottom=0}} "
        "boundingRect={{Bounds=[Rect(0, 0 - 0, 0), Rect(488, 38 - 592, 130), Rect(0, 0 - 0, 0), Rect(0, 0 - 0, "
        "0)]}} cutoutPathParserInfo={{CutoutPathParserInfo{{displayWidth={}, displayHeight={}}}}}}}, FLAG_DEFAULT_DISPLAY, "
        "FLAG_ROTATES_WITH_CONTENT, FLAG_SECURE, FLAG_SUPPORTS_PROTECTED_BUFFERS}}",
        screen.width(), screen.height(), screen.width(), screen.height(), screen.physicalDensity(),
        screen.awake() ? "ON" : "OFF", screen.awake() ? "ON" : "OFF", screen.width(), screen.height()));
    // The input system's viewport: the orientation and the turned size.
    const int rotation = displayRotation(command.state);
    // The orientation counts quarter turns, 0 for upright, as the window dump shows by multiplying
    // the same value by 90. All three size pairs take the shown size: a 1080 by 2424 panel on its
    // side has a logicalFrame ending at 2424, 1080.
    command.outLine(fmt::format(
        "  mViewports=[DisplayViewport{{type=INTERNAL, valid=true, isActive=true, displayId=0, "
        "uniqueId='local:4619827259835644672', physicalPort=0, orientation={}, logicalFrame=Rect(0, 0 - {}, {}), "
        "physicalFrame=Rect(0, 0 - {}, {}), deviceWidth={}, deviceHeight={}}}]",
        rotation, screen.shownWidth(), screen.shownHeight(), screen.shownWidth(), screen.shownHeight(),
        screen.shownWidth(), screen.shownHeight()));
    // Repeats the turned size and the rotation used for the viewport, so both lines describe the
    // same moment. In "{}}}" the first pair is the placeholder and the rest prints one closing
    // brace.
    command.outLine(fmt::format("  mDefaultViewport=DisplayInfo{{\"Built-in Screen\", displayId 0, real {} x {}, "
                                "rotation {}, state {}}}",
                                screen.shownWidth(), screen.shownHeight(), rotation, screen.awake() ? "ON" : "OFF"));
}

// The power manager's wakefulness and the display's power.
void power(ShellCommand& command) {
    // Read once, because the wakefulness, the suspend blocker, mScreenOn and the display power
    // below must all tell the same story.
    const bool awake = command.screen.awake();
    const auto battery = command.state.battery();
    command.outLine("POWER MANAGER (dumpsys power)");
    command.outLine("");
    command.outLine("Power Manager State:");
    command.outLine("  mDirty=0x0");
    // The std::string is needed: two plain character pointers can't be added. The brackets are
    // needed too, since + binds tighter than ?:.
    command.outLine(std::string("  mWakefulness=") + (awake ? "Awake" : "Asleep"));
    command.outLine("  mWakefulnessChanging=false");
    // The || is evaluated before the ?:, so either source of power gives "true".
    command.outLine(fmt::format("  mIsPowered={}", battery.acPowered || battery.usbPowered ? "true" : "false"));
    // AC wins when both are plugged in: AC and USB together give 1, USB alone 2, neither 0. It is
    // nonzero exactly when mIsPowered is true.
    command.outLine(fmt::format("  mPlugType={}", battery.acPowered ? 1 : battery.usbPowered ? 2 : 0));
    command.outLine(fmt::format("  mBatteryLevel={}", battery.level));
    command.outLine("  mStayOn=false");
    command.outLine(std::string("  mHoldingWakeLockSuspendBlocker=false"));
    command.outLine(std::string("  mHoldingDisplaySuspendBlocker=") + (awake ? "true" : "false"));
    command.outLine(std::string("  mScreenOn=") + (awake ? "true" : "false"));
    command.outLine("");
    command.outLine(std::string("Display Power: state=") + (awake ? "ON" : "OFF"));
}

// dumpsys package [PACKAGE]: each package's record, with its version.
void package(ShellCommand& command) {
    // Word 0 is dumpsys and word 1 the service, so the package is word 2. Without one the loop
    // takes every package; with one the whole name must match, not just its beginning.
    const std::string wanted = command.arg(2);
    bool header = false;
    for (const auto& p : command.state.packages()) {
        if (!wanted.empty() && p.name != wanted) continue;
        // The heading waits for the first match, so a package the phone doesn't have prints
        // nothing at all, and dumpsys still returns 0.
        if (!header) command.outLine("Packages:");
        header = true;
        // Drops the file name: "/data/app/x/base.apk" gives "/data/app/x". A path without a slash
        // stays whole, because rfind's npos then makes substr take everything.
        const std::string folder = p.apkPath.substr(0, p.apkPath.rfind('/'));
        // The mask keeps 28 bits, so the id has at most seven hex digits. It is derived from the
        // name alone and so stays the same from one dump to the next while the program runs.
        command.outLine(fmt::format("  Package [{}] ({:x}):", p.name, std::hash<std::string>{}(p.name) & 0xFFFFFFF));
        // System packages all show 1000; the others get the uid that appUid gives for their name.
        command.outLine(fmt::format("    appId={}", p.system ? 1000 : appUid(command.state, p.name)));
        // This id comes from the apk's path rather than the package name, so it changes when the
        // package's path does.
        command.outLine(fmt::format("    pkg=Package{{{:x} {}}}", std::hash<std::string>{}(p.apkPath) & 0xFFFFFFF, p.name));
        command.outLine("    codePath=" + folder);
        command.outLine("    resourcePath=" + folder);
        command.outLine("    primaryCpuAbi=null");
        command.outLine(fmt::format("    versionCode={} minSdk={} targetSdk={}", p.versionCode, p.minSdk, p.targetSdk));
        // Java prints a version name the manifest leaves out as null.
        command.outLine("    versionName=" + (p.versionName.empty() ? std::string("null") : p.versionName));
        // "SYSTEM " carries its own trailing blank, so the list keeps single blanks with or
        // without it.
        command.outLine(std::string("    flags=[ ") + (p.system ? "SYSTEM " : "") + "HAS_CODE ALLOW_CLEAR_USER_DATA ]");
        // The signing certificate's hash, the same for every update signed
        // with the same key: here one per package name.
        command.outLine(fmt::format("    signatures=PackageSignatures{{{:x} version:{}, signatures:[{:08x}], past signatures:[]}}",
                                    std::hash<std::string>{}(p.name + "/signatures") & 0xFFFFFFF, p.system ? 3 : 2,
                                    std::hash<std::string>{}(p.name + "/certificate") & 0xFFFFFFFF));
        // The same list as flags= above under a second key; change the two together.
        command.outLine(std::string("    pkgFlags=[ ") + (p.system ? "SYSTEM " : "") + "HAS_CODE ALLOW_CLEAR_USER_DATA ]");
    }
}

// The last fix of the GPS provider, as the host last set it.
void location(ShellCommand& command) {
    command.outLine("Location Manager State:");
    command.outLine("  gps provider:");
    const auto place = command.state.location();
    // Ends the dump here, which also makes the dereferences below valid. Returning the call is
    // allowed because outLine returns void.
    if (!place) return command.outLine("    last location=null");
    // The piece brings its own leading blank, so a fix without an altitude ends in "hAcc=5.0]" and
    // one at 35.5 in "hAcc=5.0 alt=35.5]".
    std::string altitude = place->altitude ? fmt::format(" alt={}", *place->altitude) : std::string();
    // Six decimals are always printed: a latitude of 48.1 shows as 48.100000.
    command.outLine(fmt::format("    last location=Location[gps {:.6f},{:.6f} hAcc=5.0{}]", place->latitude,
                                place->longitude, altitude));
}

// init is the panel's size; cur and app turn with the display.
void window(ShellCommand& command) {
    const auto& screen = command.screen;
    const int rotation = displayRotation(command.state);
    command.outLine("WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)");
    command.outLine("  Display: mDisplayId=0 rootTasks=1");
    // The dpi here is screen.density(), while the display dump prints screen.physicalDensity();
    // the two are separate values. The rng bounds are literals and don't follow the screen.
    command.outLine(fmt::format("    init={}x{} {}dpi cur={}x{} app={}x{} rng=1080x1017-2424x2361", screen.width(),
                                screen.height(), screen.density(), screen.shownWidth(), screen.shownHeight(),
                                screen.shownWidth(), screen.shownHeight()));
    // Quarter turns become degrees here, 3 giving ROTATION_270, while mRotation on the next line
    // keeps the plain count.
    command.outLine(fmt::format("    mCurrentRotation=ROTATION_{}", rotation * 90));
    command.outLine(fmt::format("  mRotation={} mAltOrientation=false", rotation));
    command.outLine("  mPortraitRotation=0 mUpsideDownRotation=2");
    // The focused window and the focused app both name the foreground activity, so the two lines
    // agree.
    command.outLine(fmt::format("  mCurrentFocus=Window{{1a2b3c u0 {}}}", screen.foregroundActivity()));
    command.outLine(fmt::format("  mFocusedApp=ActivityRecord{{4d5e6f u0 {} t12}}", screen.foregroundActivity()));
}

// The task line takes the package and the record lines the activity, both from the screen. The
// record id and task number are fixed and match those in the window dump's mFocusedApp, so the two
// dumps appear to speak of one record.
void activity(ShellCommand& command) {
    const auto top = command.screen.foregroundActivity();
    command.outLine("ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)");
    command.outLine("Display #0 (activities from top to bottom):");
    command.outLine(
        fmt::format("  * Task{{7f1c2a #12 type=standard A={} U=0 visible=true}}", command.screen.foregroundPackage()));
    // The same record follows under three keys, so a caller finds it whichever of them it looks
    // for. The activity was read once above, which keeps the three equal.
    command.outLine(fmt::format("    topResumedActivity=ActivityRecord{{4d5e6f u0 {} t12}}", top));
    command.outLine(fmt::format("  ResumedActivity: ActivityRecord{{4d5e6f u0 {} t12}}", top));
    command.outLine(fmt::format("  mResumedActivity: ActivityRecord{{4d5e6f u0 {} t12}}", top));
}

// Works from one reading of the battery, with fixed lines placed between the live ones to keep the
// order of the dump.
void batteryService(ShellCommand& command) {
    const auto battery = command.state.battery();
    auto yes = [](bool value) { return value ? "true" : "false"; };
    command.outLine("Current Battery Service state:");
    command.outLine(fmt::format("  AC powered: {}", yes(battery.acPowered)));
    command.outLine(fmt::format("  USB powered: {}", yes(battery.usbPowered)));
    for (auto l : {"  Wireless powered: false", "  Dock powered: false", "  Max charging current: 500000",
                   "  Max charging voltage: 5000000", "  Charge counter: 4012000"})
        command.outLine(l);
    command.outLine(fmt::format("  status: {}", battery.status));
    command.outLine(fmt::format("  health: {}", battery.health));
    command.outLine(fmt::format("  present: {}", yes(battery.present)));
    command.outLine(fmt::format("  level: {}", battery.level));
    // The scale is fixed at 100, so the level above reads as a percentage.
    for (auto l : {"  scale: 100", "  voltage: 4172", "  temperature: 262", "  technology: Li-ion"}) command.outLine(l);
}

// The keyboard shows while a text field has the focus.
void inputMethod(ShellCommand& command) {
    command.outLine(std::string("  mInputShown=") + (command.screen.editing() ? "true" : "false"));
}

// The trust service's line for the current user, as Android prints it
// (its flags as 1 and 0).
void trust(ShellCommand& command) {
    // Only deviceLocked follows the phone, 1 while the screen is locked and 0 otherwise; the rest
    // of the line is fixed.
    command.outLine(fmt::format(" User \"Owner\" (id=0, flags=0x13) (current): trusted=0, trustManaged=0, deviceLocked={}, "
                                "isActiveUnlockRunning=0, strongAuthRequired=0x0",
                                command.screen.locked() ? 1 : 0));
}

// With no service named: the list of them, which starts so.
void services(ShellCommand& command) { command.outLine("Currently running services:"); }

// Returns 0 for a service it doesn't know too, so a caller tells that case by the error text and
// not by the status.
int dumpsys(ShellCommand& command) {
    // Built once, on the first call. A new service needs a function of this same signature and an
    // entry here.
    static const std::map<std::string, void (*)(ShellCommand&), std::less<>> dumps{
        {"display", display}, {"location", location},        {"window", window}, {"activity", activity},
        {"battery", batteryService}, {"input_method", inputMethod}, {"trust", trust},   {"", services},
        {"power", power}, {"package", package},
    };
    // Later words are ignored except by the package dump, so "dumpsys window displays" prints the
    // same as "dumpsys window".
    const std::string what = command.arg(1);
    if (auto dump = dumps.find(what); dump != dumps.end()) dump->second(command);
    else command.io.err("Can't find service: " + what + "\n");
    return 0;
}

}  // namespace

void addDumpsysCommands(ShellCommandTable& table) { table["dumpsys"] = dumpsys; }

}  // namespace tolvane::androiddevice
