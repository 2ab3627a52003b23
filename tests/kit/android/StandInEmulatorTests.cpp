// The stand-in SDK's emulator as the system relies on it: its console
// through Debian's adb, its refusal of a locked AVD, the files it keeps
// while it runs and removes as it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "EmulatorConsole.h"
#include "StandInEmulator.h"
#include "TestSupport.h"
#include "android/AVDFiles.h"
#include "android/EmulatorEndpoint.h"
#include "androidengine/EmulatorScreen.h"

using namespace tolvane;
using namespace tolvane::testing;

// Drives one ConsoleSession directly, with no socket, adb or process. Each handler writes what it
// was called with into seen, so the test checks two things: the reply to each line, and that only
// accepted lines reached a handler, with the values they carried.
TEST(StandInEmulatorConsole, CommandsWaitForTheTokenAndCheckTheirArguments) {
    std::vector<std::string> seen;
    emulator::ConsoleHandlers handlers;
    handlers.avdName = "Pixel_9_API_35";
    handlers.token = "s3cret";
    handlers.tokenFile = "/home/u/.emulator_console_auth_token";
    // The altitude is optional, and "-" records that none was given. std::to_string writes six
    // decimals while fmt writes the shortest form, so 12.5 is expected below as "12.500000" beside
    // a plain "-122.084".
    handlers.geoFix = [&](double lon, double lat, std::optional<double> alt) {
        seen.push_back(fmt::format("geo {} {} {}", lon, lat, alt ? std::to_string(*alt) : "-"));
    };
    handlers.acceleration = [&](std::array<double, 3> a) { seen.push_back(fmt::format("acc {} {} {}", a[0], a[1], a[2])); };
    handlers.avdPath = "/home/u/.android/avd/Pixel_9_API_35.avd";
    // The starting state that the first "power display" spells out: status 2 reads as Charging,
    // health 2 as Good, level 100 as the capacity.
    androiddevice::PhoneBattery battery{true, false, 2, 2, true, 100};
    // Reading and writing the same variable lets power commands build on each other. After
    // "capacity 42", "ac off" is recorded as ac=false with level=42 still in place, so a command
    // that rebuilt the battery from defaults would show up in seen.
    handlers.battery = [&] { return battery; };
    handlers.setBattery = [&](const androiddevice::PhoneBattery& b) {
        battery = b;
        seen.push_back(fmt::format("battery ac={} status={} health={} present={} level={}", b.acPowered, b.status,
                                   b.health, b.present, b.level));
    };
    handlers.rotate = [&] { seen.push_back("rotate"); };
    // Events arrive as numbers whichever way they were written: EV_KEY:KEY_HOME:1 comes as 1 102
    // 1, and 3:53:540 comes through unchanged.
    handlers.event = [&](int type, int code, int value) {
        seen.push_back(fmt::format("event {} {} {}", type, code, value));
        return true;
    };
    // Text has to arrive with its spacing intact, which is why the script puts two spaces in
    // "hello  there" and in the message text. Splitting the line into words and joining them again
    // would lose one.
    handlers.typeText = [&](const std::string& text) { seen.push_back("text " + text); };
    handlers.sms = [&](const std::string& number, const std::string& text) { seen.push_back("sms " + number + " " + text); };
    emulator::ConsoleSession session(handlers);
    EXPECT_NE(session.greeting().find("Authentication required"), std::string::npos);
    EXPECT_TRUE(session.greeting().ends_with("OK\r\n"));

    // The order matters, since one session answers the whole table. "avd name" and "kill" are
    // unknown commands until "auth s3cret" is accepted, and a wrong token leaves the session
    // waiting for another try. Each "power display" shows what the lines above it left behind. No
    // handler is set for the finger commands, so only their replies are checked.
    const std::vector<std::pair<std::string, std::string>> script{
        {"avd name", "KO: unknown command, try 'help'\r\n"},
        {"auth wrong", "KO: authentication token does not match ~/.emulator_console_auth_token\r\n"},
        {"kill", "KO: unknown command, try 'help'\r\n"},
        {"auth s3cret", "Android Console: type 'help' for a list of commands\r\nOK\r\n"},
        {"avd name", "Pixel_9_API_35\r\nOK\r\n"},
        {"geo fix -122.084 37.422", "OK\r\n"},
        {"geo fix -122.084 37.422 12.5", "OK\r\n"},
        {"geo fix west 37.422", "KO: argument 'west' is not a number\r\n"},
        {"geo fix 200 37", "KO: the coordinates are out of range\r\n"},
        {"geo fix 1", "KO: not enough arguments: see 'help geo fix' for details\r\n"},
        {"sensor get acceleration", "acceleration = 0:9.80665:0\r\nOK\r\n"},
        {"sensor set acceleration 0:9.81:0.5", "OK\r\n"},
        {"sensor set acceleration 0:9.81", "KO: Invalid sensor values\r\n"},
        {"sensor set acceleration a:b:c", "KO: Invalid sensor values\r\n"},
        {"rotate everything", "KO: unknown command, try 'help'\r\n"},
        {"avd path", "/home/u/.android/avd/Pixel_9_API_35.avd\r\nOK\r\n"},
        {"avd status", "virtual device is running\r\nOK\r\n"},
        {"power display", "AC: online\r\nstatus: Charging\r\nhealth: Good\r\npresent: true\r\ncapacity: 100\r\nOK\r\n"},
        {"power capacity 42", "OK\r\n"},
        {"power ac off", "OK\r\n"},
        {"power status discharging", "OK\r\n"},
        {"power health overheat", "OK\r\n"},
        {"power present false", "OK\r\n"},
        {"power display", "AC: offline\r\nstatus: Discharging\r\nhealth: Overheat\r\npresent: false\r\ncapacity: 42\r\nOK\r\n"},
        {"power capacity 101", "KO: Usage: \"capacity <percentage>\"\r\n"},
        {"power capacity half", "KO: Usage: \"capacity <percentage>\"\r\n"},
        {"power ac maybe", "KO: Usage: \"ac on\" or \"ac off\"\r\n"},
        {"power status asleep", "KO: Usage: \"status unknown|charging|discharging|not-charging|full\"\r\n"},
        {"rotate", "OK\r\n"},
        {"event send EV_KEY:KEY_HOME:1 EV_KEY:KEY_HOME:0", "OK\r\n"},
        {"event send 3:53:540 EV_SYN:SYN_REPORT:0", "OK\r\n"},
        {"event send EV_KEY:KEY_HOME:1 EV_NOPE:1:1",
         "KO: invalid event type in 'EV_NOPE:1:1', try 'event types' for valid values\r\n"},
        {"event send EV_KEY:KEY_NOPE:1",
         "KO: invalid event code in 'EV_KEY:KEY_NOPE:1', try 'event codes EV_KEY' for valid values\r\n"},
        {"event send EV_KEY:KEY_HOME", "KO: invalid event 'EV_KEY:KEY_HOME'\r\n"},
        {"event send", "KO: Usage: event send <type>:<code>:<value> ...\r\n"},
        {"event text hello  there", "OK\r\n"},
        {"sms send +15551234 Hi  there, you", "OK\r\n"},
        {"sms send 555-1234 Hi", "KO: bad phone number format, must be [+](0-9)*\r\n"},
        {"sms send 5551234", "KO: missing argument, try 'sms send <phonenumber> <text message>'\r\n"},
        {"finger touch 1", "OK\r\n"},
        {"finger touch", "KO: missing fingerprint id\r\n"},
        {"finger remove", "OK\r\n"},
    };
    for (const auto& [line, reply] : script) {
        const auto answer = session.answer(line);
        EXPECT_EQ(answer.text, reply) << line;
        // Neither a refused command nor a wrong token ends the session; only kill and quit, tried
        // after the table, ask for that.
        EXPECT_FALSE(answer.close) << line;
    }
    // A line with a bad event sends none of its events.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "geo -122.084 37.422 -", "geo -122.084 37.422 12.500000", "acc 0 9.81 0.5",
                        "battery ac=true status=2 health=2 present=true level=42",
                        "battery ac=false status=2 health=2 present=true level=42",
                        "battery ac=false status=3 health=2 present=true level=42",
                        "battery ac=false status=3 health=3 present=true level=42",
                        "battery ac=false status=3 health=3 present=false level=42", "rotate", "event 1 102 1",
                        "event 1 102 0", "event 3 53 540", "event 0 0 0", "text hello  there",
                        "sms +15551234 Hi  there, you"}));
    // The same word that was unknown before authentication now asks for two things: close ends the
    // connection, kill ends the emulator. The session only reports them in its answer, so it can
    // still be asked "quit" afterwards, which closes without killing.
    const auto kill = session.answer("kill");
    EXPECT_EQ(kill.text, "OK: killing emulator, bye bye\r\n");
    EXPECT_TRUE(kill.close && kill.kill);
    EXPECT_TRUE(session.answer("quit").close);
    EXPECT_FALSE(session.answer("quit").kill);
}

// Follows consoleToken through the three states of its file: missing, holding a token, and blank.
TEST(StandInEmulatorConsole, AnEmptyTokenFileTurnsAuthenticationOff) {
    TempDir home;
    const auto file = (home / ".emulator_console_auth_token").string();
    // The file doesn't exist yet, so this call makes the token and writes it, readable and
    // writable by its owner alone.
    const auto made = emulator::consoleToken(file);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 24u);
    EXPECT_EQ(modeOf(file), 0600u);
    // A second call must return the token already in the file. A fresh one on every call would no
    // longer match what a client had read before.
    EXPECT_EQ(emulator::consoleToken(file), made);
    // Blank is not the same as missing: a file with only spaces and a newline gives no token and
    // isn't filled with a new one.
    writeFile(file, "  \n");
    EXPECT_EQ(emulator::consoleToken(file), std::nullopt);
}

TEST(StandInEmulator, ItsConsoleAnswersAdbsEmuCommandsAndMovesThePhone) {
    EmulatorMachine machine;
    // The AVD has to be on disk before the emulator that runs it is started.
    const auto folder = machine.writeAVD();
    StandInEmulator emulator(machine);
    const auto serial = emulator.serial();

    const auto name = machine.adb.run({"-s", serial, "emu", "avd", "name"});
    EXPECT_EQ(name.status, 0) << name.err;
    EXPECT_EQ(name.out, "Pixel_9_API_35\r\nOK\r\n");

    EXPECT_EQ(machine.adb.run({"-s", serial, "emu", "geo", "fix", "-122.084", "37.422", "12"}).out, "OK\r\n");
    const auto location = machine.adb.run({"-s", serial, "shell", "dumpsys", "location"}).out;
    // The console takes longitude first, but the phone prints latitude first, so "-122.084 37.422"
    // has to come out as 37.422000,-122.084000. Swapped arguments would fail here.
    EXPECT_NE(location.find("last location=Location[gps 37.422000,-122.084000 hAcc=5.0 alt=12]"), std::string::npos)
        << location;
    EXPECT_EQ(machine.adb.run({"-s", serial, "emu", "sensor", "set", "acceleration", "0:9.81:0"}).out, "OK\r\n");
    // The file is read once, with no waiting, so the console must have stored the new acceleration
    // before it answered OK.
    const auto state = nlohmann::json::parse(readFile(folder / "phone/state.json"));
    EXPECT_EQ(state.at("acceleration"), nlohmann::json::parse("[0.0, 9.81, 0.0]"));
    EXPECT_EQ(machine.adb.run({"-s", serial, "emu", "sensor", "get", "acceleration"}).out,
              "acceleration = 0:9.81:0\r\nOK\r\n");

    // The phone is of the AVD's make.
    EXPECT_EQ(machine.adb.run({"-s", serial, "shell", "wm", "size"}).out, "Physical size: 1080x2424\n");
    EXPECT_TRUE(emulator.waitForBoot());
}

// What a real emulator's console does to its phone, judged by the phone
// through Debian's adb: its battery, display, input and messages.
TEST(StandInEmulator, ItsConsoleReachesThePhonesBatteryDisplayInputAndMessages) {
    EmulatorMachine machine;
    const auto folder = machine.writeAVD();
    StandInEmulator emulator(machine);
    const auto serial = emulator.serial();
    // Takes the command as separate words, as adb's emu does, and returns standard output alone.
    // The words are taken by value, so putting the serial in front doesn't touch the caller's
    // list.
    auto emu = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-s", serial, "emu"});
        return machine.adb.run(words).out;
    };
    auto shell = [&](const std::string& line) { return machine.adb.run({"-s", serial, "shell", line}).out; };

    EXPECT_EQ(emu({"avd", "status"}), "virtual device is running\r\nOK\r\n");
    EXPECT_EQ(emu({"avd", "path"}), folder.string() + "\r\nOK\r\n");
    // Its Wi-Fi is the emulator's own network, which the computer doesn't reach.
    EXPECT_EQ(shell("ip route"), "10.0.2.0/24 dev wlan0 proto kernel scope link src 10.0.2.16\n");

    // The emulator's battery is on AC and full, until the console says otherwise.
    auto battery = shell("dumpsys battery");
    // The leading spaces and the newline are part of what is sought, so the whole end of the line
    // has to match: "  level: 100\n" wouldn't be found in a line reading "level: 1000".
    EXPECT_NE(battery.find("  AC powered: true\n"), std::string::npos) << battery;
    EXPECT_NE(battery.find("  level: 100\n"), std::string::npos) << battery;
    EXPECT_EQ(emu({"power", "capacity", "42"}), "OK\r\n");
    EXPECT_EQ(emu({"power", "ac", "off"}), "OK\r\n");
    EXPECT_EQ(emu({"power", "status", "discharging"}), "OK\r\n");
    battery = shell("dumpsys battery");
    // The console takes the status as a word and dumpsys prints it as a number, 3 for discharging.
    // USB must stay off when AC is turned off.
    for (const auto* line : {"  AC powered: false\n", "  USB powered: false\n", "  status: 3\n", "  level: 42\n"})
        EXPECT_NE(battery.find(line), std::string::npos) << line << battery;
    // Health and presence weren't set, so they keep their starting values next to the three that
    // were.
    EXPECT_EQ(emu({"power", "display"}),
              "AC: offline\r\nstatus: Discharging\r\nhealth: Good\r\npresent: true\r\ncapacity: 42\r\nOK\r\n");

    // A quarter turn clockwise: the display turns to stay upright.
    EXPECT_EQ(emu({"rotate"}), "OK\r\n");
    EXPECT_NE(shell("dumpsys window displays").find("mCurrentRotation=ROTATION_270"), std::string::npos);
    // Only the 14 characters of the label are compared, so the check doesn't depend on the size
    // reported while the phone is turned.
    EXPECT_EQ(shell("wm size").substr(0, 14), "Physical size:");
    // Gravity moves with the turn: upright it is 0:9.80665:0, and a quarter turn clockwise puts it
    // on the negative x axis. The exact text also requires the other axes to print as 0, not -0.
    EXPECT_EQ(emu({"sensor", "get", "acceleration"}), "acceleration = -9.80665:0:0\r\nOK\r\n");
    // Three more quarter turns complete the circle, which leaves the phone upright for the touch
    // below.
    for (int i = 0; i < 3; ++i) emu({"rotate"});
    EXPECT_NE(shell("dumpsys window displays").find("mCurrentRotation=ROTATION_0"), std::string::npos);

    // A touch of the test app's name field by multitouch events gives it the
    // focus (the keyboard shows); the Home key leaves the app.
    const std::string app = "com.vantorel.tolvane.testapp";
    ASSERT_NE(shell("am start -n " + app + "/.MainActivity").find("Starting"), std::string::npos);
    const auto dump = machine.adb.run({"-s", serial, "exec-out", "uiautomator dump /dev/tty"}).out;
    // [^>]* can't run past the end of the element, so the bounds found belong to the name field
    // and not to a later one. The four groups are left, top, right and bottom.
    const std::regex field("resource-id=\"" + app + ":id/name\"[^>]*bounds=\"\\[(\\d+),(\\d+)\\]\\[(\\d+),(\\d+)\\]\"");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(dump, found, field)) << dump;
    // The middle of the field: bounds of [40,300][1040,420] would give x = (40 + 1040) / 2 = 540
    // and y = (300 + 420) / 2 = 360.
    const auto x = std::to_string((std::stoi(found[1]) + std::stoi(found[3])) / 2);
    const auto y = std::to_string((std::stoi(found[2]) + std::stoi(found[4])) / 2);
    // Checked before the touch, so that the keyboard showing afterwards can only be put down to
    // it.
    EXPECT_EQ(shell("dumpsys input_method"), "  mInputShown=false\n");
    // Finger down: choose slot 0, give the contact an id that isn't negative, place it, then let
    // SYN_REPORT deliver the group as one change.
    EXPECT_EQ(emu({"event", "send", "EV_ABS:ABS_MT_SLOT:0", "EV_ABS:ABS_MT_TRACKING_ID:7",
                   "EV_ABS:ABS_MT_POSITION_X:" + x, "EV_ABS:ABS_MT_POSITION_Y:" + y, "EV_SYN:SYN_REPORT:0"}),
              "OK\r\n");
    // Finger up: a tracking id of -1 ends the contact. No slot is named because slot 0 is still
    // the current one.
    EXPECT_EQ(emu({"event", "send", "EV_ABS:ABS_MT_TRACKING_ID:-1", "EV_SYN:SYN_REPORT:0"}), "OK\r\n");
    EXPECT_EQ(shell("dumpsys input_method"), "  mInputShown=true\n");
    // The text goes to whatever has the focus, so this relies on the touch above having reached
    // the field.
    EXPECT_EQ(emu({"event", "text", "Ada"}), "OK\r\n");
    EXPECT_NE(machine.adb.run({"-s", serial, "exec-out", "uiautomator dump /dev/tty"}).out.find("text=\"Ada\""),
              std::string::npos);
    EXPECT_EQ(emu({"event", "send", "EV_KEY:KEY_HOME:1", "EV_KEY:KEY_HOME:0"}), "OK\r\n");
    EXPECT_NE(shell("dumpsys window").find("mCurrentFocus=Window{1a2b3c u0 com.google.android.apps.nexuslauncher"),
              std::string::npos);

    // A text message lands in the inbox.
    EXPECT_EQ(shell("content query --uri content://sms/inbox"), "No result found.\n");
    // The message comes as separate words and has to be joined with single spaces into one body.
    EXPECT_EQ(emu({"sms", "send", "+15551234", "Hello", "from", "the", "console"}), "OK\r\n");
    const auto inbox = shell("content query --uri content://sms/inbox");
    // The inbox was empty a moment ago, so the message gets the first id. The columns between the
    // address and the body are left unchecked.
    EXPECT_TRUE(inbox.starts_with("Row: 0 _id=1, thread_id=1, address=+15551234, ")) << inbox;
    EXPECT_NE(inbox.find(", body=Hello from the console, "), std::string::npos) << inbox;
}

// The stand-in SDK's AVD writer tells its usage when asked, and refuses
// what it doesn't take.
TEST(StandInAVDWriter, HelpIsAnAnswerAndAnUnknownOptionAMistake) {
    TempDir output;
    // onOutput tells which stream should carry the usage text: standard output when it was asked
    // for, standard error when it follows a mistake.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool onOutput;
    };
    for (const auto& c : std::vector<Case>{{{"--help"}, 0, true}, {{"-h"}, 0, true}, {{"--size", "9"}, 64, false}}) {
        SCOPED_TRACE(c.arguments.front());
        // The list starts with the program's own name, as argv[0]; the path to run is passed
        // separately.
        std::vector<std::string> arguments{"tolvane-make-avd"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess make(binPath("tolvane-make-avd"), arguments, output.path());
        EXPECT_EQ(make.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(c.status));
        EXPECT_EQ(c.onOutput ? make.standardOutput() : make.standardError(),
                  "usage: tolvane-make-avd [--home AVD_HOME] [--name AVD_NAME]\n");
    }
}

TEST(StandInEmulator, ItRefusesASecondStartOfItsAVDAndCleansUpOnTermination) {
    EmulatorMachine machine;
    // The size differs from the 1080x2424 of the default AVD, so the phone can report 1200x1920
    // only if the emulator reads these values.
    emulator::StandInAVD avd;
    avd.width = 1200;
    avd.height = 1920;
    avd.density = 320;
    avd.gpuMode = "lavapipe";
    const auto folder = machine.writeAVD(avd);
    StandInEmulator first(machine);
    EXPECT_EQ(AVDFiles::runningPID(folder), first.process().pid());
    // The AVD says "lavapipe" but "host" is expected, so this value describes the running emulator
    // and not the AVD's own setting.
    EXPECT_EQ(AVDFiles::runningGPUMode(folder), "host");
    EXPECT_EQ(machine.adb.run({"-s", first.serial(), "shell", "wm", "size"}).out, "Physical size: 1200x1920\n");

    TempDir output;
    // Started as a bare process, since this one is expected to end by itself with status 1 and an
    // error message.
    ChildProcess second(standInSDK() / "emulator/emulator", {"emulator", "-avd", "Pixel_9_API_35"}, output.path());
    EXPECT_EQ(second.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(1));
    EXPECT_NE(second.standardError().find("ERROR   | Running multiple emulators with the same AVD"), std::string::npos)
        << second.standardError();
    // The refused start must leave the lock as it was, still naming the first emulator.
    EXPECT_EQ(AVDFiles::runningPID(folder), first.process().pid());

    // An exit status of 0 means the emulator handled SIGTERM and ended normally; a process killed
    // by the signal would have no exit status. The files are then checked without waiting, so they
    // must be gone before the process is.
    first.process().signal(SIGTERM);
    EXPECT_EQ(first.process().waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0));
    EXPECT_FALSE(std::filesystem::exists(first.discoveryFile()));
    EXPECT_FALSE(std::filesystem::exists(folder / "hardware-qemu.ini.lock"));
    EXPECT_FALSE(std::filesystem::exists(folder / "hardware-qemu.ini"));
    // The adb server notices the lost connection in its own time, so this is polled.
    EXPECT_TRUE(waitUntil([&] { return machine.adb.stateOf(first.serial()).empty(); }, std::chrono::seconds(30)));
}

TEST(StandInEmulator, ALockLeftByAProcessThatIsGoneIsTakenOver) {
    EmulatorMachine machine;
    const auto folder = machine.writeAVD();
    // The process id of a child that has ended and been reaped.
    TempDir output;
    // Waiting matters: a child that has ended but isn't reaped still holds its process id and
    // could pass for a running owner of the lock.
    ChildProcess gone("/bin/true", {"true"}, output.path());
    ASSERT_TRUE(gone.waitForEnd());
    writeFile(folder / "hardware-qemu.ini.lock", std::to_string(gone.pid()) + "\n");
    StandInEmulator emulator(machine);
    // The lock must now name the new emulator, not merely have been ignored.
    EXPECT_EQ(AVDFiles::runningPID(folder), emulator.process().pid());
}

TEST(StandInEmulator, WithoutATokenItsScreenTakesJWTsSignedByKeysPlacedInItsFolder) {
    EmulatorMachine machine;
    machine.writeAVD();
    StandInEmulator emulator(machine, "Pixel_9_API_35", true, {"-qt-hide-window"});
    const auto endpoint = EmulatorEndpoint::forSerial(emulator.serial(), machine.discoveryFolder());
    ASSERT_TRUE(endpoint);
    // Without this, frames arriving below would say nothing about JWTs, since another kind of
    // authentication could have let them through.
    ASSERT_TRUE(std::holds_alternative<EmulatorEndpoint::JWT>(endpoint->auth));
    EmulatorScreen screen(machine.discoveryFolder());
    // Atomic because the frame callback may run on another thread while the test polls the count.
    // Frames without a picture don't count.
    std::atomic<int> frames{0};
    screen.start(emulator.serial(), [&](const EmulatorFrame& frame) { frames += frame.picture ? 1 : 0; },
                 [](const std::string&) {});
    EXPECT_TRUE(waitUntil([&] { return frames > 0; }, std::chrono::seconds(30)));
    // The callback refers to frames, which is declared after screen and so destroyed before it.
    // Stopping here, and not leaving it to the destructor, keeps a late frame from touching a dead
    // counter.
    screen.stop();
}
