#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StandardDefaults.h"
#include "devices/DeviceRecord.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "logging/RedactionList.h"
#include "logging/Redactor.h"

using namespace tolvane;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

void expectEach(const std::vector<Case>& cases, std::string (*transform)(std::string_view)) {
    for (const auto& c : cases) EXPECT_EQ(transform(c.input), c.expected) << "input: " << c.input;
}

}  // namespace

TEST(Redactor, ShapesOfPersonalDataAreReplaced) {
    expectEach(
        {
            // e-mail addresses
            {"reply to jane.appleseed+tolvane@example.co.uk today", "reply to [email] today"},
            {"From: J.Doe@Mail.Example.COM", "From: [email]"},
            // device identifiers
            {"booted 6F1E2D3C-4B5A-4978-8695-a4b3c2d1e0f9 in 3s", "booted [UDID] in 3s"},
            {"usbmuxd attached 00008110-001A2B3C4D5E601E (USB)", "usbmuxd attached [UDID] (USB)"},
            {"old UDID 4c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d paired", "old UDID [UDID] paired"},
            // user folders
            {"crash log at /Users/jane/Library/Logs/DiagnosticReports", "crash log at ~/Library/Logs/DiagnosticReports"},
            {"open \"/Users/jane.doe\"", "open \"~\""},
            {"build in /Users/Shared/Build/App", "build in /Users/Shared/Build/App"},
            {"sdk at /home/jane/Android/Sdk", "sdk at ~/Android/Sdk"},
            // chip identifiers
            {"ECID: 123456789", "ECID [ECID]"},
            {"UniqueChipID=0x1A2B3C4D5E6F", "UniqueChipID [ECID]"},
            {"ecid 00A1B2C3D4E5 seen", "ecid [ECID] seen"},
            // IPv4 addresses
            {"peer 10.1.2.3", "peer [IPv4 private]"},
            {"peer 172.16.0.9", "peer [IPv4 private]"},
            {"tunnel 192.168.1.20:62078 open", "tunnel [IPv4 private]:62078 open"},
            {"peer 172.32.0.1", "peer [IPv4]"},
            // 172.16/12 ends with 172.31.255.255
            {"peer 172.31.255.254", "peer [IPv4 private]"},
            {"peer 172.31.0.1", "peer [IPv4 private]"},
            {"peer 172.15.255.255", "peer [IPv4]"},
            {"dns 8.8.8.8", "dns [IPv4]"},
            {"peer 169.254.10.20", "peer [IPv4 link-local]"},
            // IPv6 and MAC addresses
            {"link fe80::1c2b:3a4d%en0 up", "link [IPv6 link-local] up"},
            {"via 2001:db8::8a2e:370:7334", "via [IPv6]"},
            {"via 2001:0db8:85a3:0000:0000:8a2e:0370:7334.", "via [IPv6]."},
            {"Wi-Fi a4:83:e7:12:34:56 joined", "Wi-Fi [MAC] joined"},
            // local host names
            {"Janes-Mac-mini.local.", "[host].local"},
            {"reached janes-macbook-pro.local:5353", "reached [host].local:5353"},
            // beyond ASCII, letters match case-insensitively through other
            // characters (a long s for s), and lines with such characters
            // get every pattern
            {"caf\u00E9 at /U\u017Fers/jane/x", "caf\u00E9 at ~/x"},
        },
        Redactor::redactShapes);
}

TEST(Redactor, TextThatOnlyLooksCloseStaysUntouched) {
    expectEach(
        {
            {"a@b.c is no address", "a@b.c is no address"},
            {"listening on 127.0.0.1:8123", "listening on 127.0.0.1:8123"},
            {"bind 0.0.0.0", "bind 0.0.0.0"},
            {"300.1.2.3 and 1.2.3.4.5", "300.1.2.3 and 1.2.3.4.5"},
            {"Xcode version 16.2.0.1 and v10.0.0.1", "Xcode version 16.2.0.1 and v10.0.0.1"},
            {"loopback ::1", "loopback ::1"},
            {"at 12:34:56 the tap ended", "at 12:34:56 the tap ended"},
            {"std::string and Log::info", "std::string and Log::info"},
            {"iPhone17,1 runs iOS 18.2 (22C150)", "iPhone17,1 runs iOS 18.2 (22C150)"},
            {"sim:iPhone17,1#3fa0 booted", "sim:iPhone17,1#3fa0 booted"},
            {"chip ECID: 12345", "chip ECID: 12345"},
            {"", ""},
        },
        Redactor::redactShapes);
}

TEST(Redactor, StripQuotesEmptiesQuotedPassagesWithinALine) {
    expectEach(
        {
            {"He said “keep this” twice", "He said “…” twice"},
            {"typed \"hunter2\" into \"Password\"", "typed \"…\" into \"…\""},
            {"the ‘Jane’ album", "the ‘…’ album"},
            {"a quote “broken\nacross lines” stays", "a quote “broken\nacross lines” stays"},
            {"one \" alone", "one \" alone"},
        },
        Redactor::stripQuotes);
}

TEST(RedactionList, MatchesWholeWordsIgnoringCase) {
    RedactionList list({{"Jane Appleseed", "[user]"}, {"Jo", "[short]"}});
    ASSERT_EQ(list.values.size(), 1u) << "a two-character value can't be registered";
    EXPECT_EQ(list.apply("hi JANE APPLESEED!"), "hi [user]!");
    EXPECT_EQ(list.apply("JaneAppleseedX and xJane Appleseed"), "JaneAppleseedX and xJane Appleseed");
    EXPECT_EQ(list.apply("Jo met jane appleseed_"), "Jo met [user]_");
}

TEST(RedactionList, LongerValuesWinAndValuesAreLiteral) {
    RedactionList list;
    list.add("Jane", "[first]");
    list.add("Jane’s iPhone (2)", "iPhone15,2#07de");
    list.add("Zoë", "[first]");
    list.add("Jane Appleseed", "[user]");
    std::vector<std::string> order;
    for (const auto& p : list.values) order.push_back(p.value);
    EXPECT_EQ(order, (std::vector<std::string>{"Jane’s iPhone (2)", "Jane Appleseed", "Jane", "Zoë"}));

    EXPECT_EQ(list.apply("Jane Appleseed paired Jane’s iPhone (2); Jane and Zoë watched"),
              "[user] paired iPhone15,2#07de; [first] and [first] watched");
    // Parentheses and the dot are not pattern syntax.
    EXPECT_EQ(list.apply("Jane’s iPhone 2"), "[first]’s iPhone 2");
    list.add("a.b+c", "[odd]");
    EXPECT_EQ(list.apply("a.b+c axb+c aXbbc"), "[odd] axb+c aXbbc");
}

TEST(RedactionList, SameValueAgainKeepsOrReplacesItsReplacement) {
    RedactionList list;
    list.add("Studio Mac", "[mac]");
    list.add("studio mac", "[mac]");
    ASSERT_EQ(list.values.size(), 1u);
    EXPECT_EQ(list.values[0].value, "Studio Mac");
    list.add("STUDIO MAC", "[host]");
    ASSERT_EQ(list.values.size(), 1u);
    EXPECT_EQ(list.apply("on Studio Mac"), "on [host]");
}

TEST(RedactionList, TheQuickSearchOfASCIIValuesChangesNoResult) {
    // The same values, and one beyond ASCII that occurs nowhere, which turns
    // the quick search off: every ASCII line comes out of both alike.
    RedactionList quick({{"Jane Appleseed", "[user]"}, {"/home/jane", "~"}, {"studio-mac", "[mac]"}});
    RedactionList full({{"Jane Appleseed", "[user]"}, {"/home/jane", "~"}, {"studio-mac", "[mac]"}, {"Zoë", "[x]"}});
    ASSERT_FALSE(quick.asciiFolded.empty());
    ASSERT_TRUE(full.asciiFolded.empty());
    for (const char* line : {"MCP wait (seconds) ok [0ms]", "JANE APPLESEED on STUDIO-MAC", "xjane appleseed",
                             "/HOME/JANE/project and /home/janet", "studio-macs", "jane", "",
                             "Jane Appleseed’s phone", "Jane Apple\u017Feed"})
        EXPECT_EQ(quick.apply(line), full.apply(line)) << line;
    EXPECT_EQ(quick.apply("MCP wait (seconds) ok [0ms]"), "MCP wait (seconds) ok [0ms]");
    EXPECT_EQ(quick.apply("JANE APPLESEED on STUDIO-MAC"), "[user] on [mac]");
    // A long s stands for an s ignoring case: text beyond ASCII always meets the pattern.
    EXPECT_EQ(quick.apply("Jane Apple\u017Feed"), "[user]");
}

TEST(RedactionList, ValuesInsideLogTagsAreLeftAlone) {
    RedactionList list;
    list.add("Pixel_7", "emu:Pixel_7#b21c");
    list.add("iPhone15,2", "[model]");
    EXPECT_EQ(list.apply("emu:Pixel_7#b21c booted Pixel_7"), "emu:Pixel_7#b21c booted emu:Pixel_7#b21c");
    EXPECT_EQ(list.apply("[iPhone15,2#07de] MCP tap on iPhone15,2"), "[iPhone15,2#07de] MCP tap on [model]");
}

TEST(Redactor, RegisteredNamesComeBeforeShapes) {
    const std::string udid = Uuid::random().string();
    const std::string other = Uuid::random().string();
    Redactor::registerName(udid, "sim:iPhone17,1#3fa0");
    Redactor::registerName("Kestrel Workshop Phone", "iPhone15,2#07de");
    EXPECT_EQ(Redactor::redact("boot " + udid + ", not " + other),
              "boot sim:iPhone17,1#3fa0, not [UDID]");
    EXPECT_EQ(Redactor::redact("Kestrel Workshop Phone at 192.168.0.4"), "iPhone15,2#07de at [IPv4 private]");
    // The home folder is registered from the start.
    const auto home = paths::home().string();
    if (home.size() >= 3) {
        EXPECT_EQ(Redactor::redact("wrote " + home + "/notes.txt"), "wrote ~/notes.txt");
    }
}

TEST(Redactor, PersonalAndPlainNames) {
    EXPECT_FALSE(Redactor::isPersonal("iPhone"));
    EXPECT_FALSE(Redactor::isPersonal("IPAD"));
    EXPECT_FALSE(Redactor::isPersonal("Jo"));
    EXPECT_TRUE(Redactor::isPersonal("Zoë"));
    expectEach(
        {
            {"Jane’s iPhone (2)", "Jane’s iPhone 2"},
            {"  Zoë's Büro-iPad\t", "Zoë's BüroiPad"},
            {"Galaxy S24 • Ultra 🚀", "Galaxy S24  Ultra"},
            {"line\nbreak", "linebreak"},
        },
        Redactor::plainName);
}

class RedactorSalt : public ::testing::Test {
protected:
    void SetUp() override {
        Redactor::resetSaltForTesting();
    }
    void TearDown() override {
        Redactor::resetSaltForTesting();
    }
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
};

TEST_F(RedactorSalt, HashIsSHA256OfSaltAndValue) {
    const std::string udid = "6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    defaults->set("diagnosticsSalt", "0F8A6C1E-2B3D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(Redactor::shortHash(udid), "453f");
    EXPECT_EQ(Redactor::shortHash(udid), "453f");

    // The salt is read once per process: a changed default counts only after
    // the next read.
    defaults->set("diagnosticsSalt", "7D2C4E90-1A3B-4C5D-9E8F-706152433425");
    EXPECT_EQ(Redactor::shortHash(udid), "453f");
    Redactor::resetSaltForTesting();
    EXPECT_EQ(Redactor::shortHash(udid), "4e12");
}

TEST_F(RedactorSalt, MissingSaltIsMadeOnceAndKept) {
    defaults->set("diagnosticsSalt", "");
    const std::string first = Redactor::shortHash("emulator-5554");
    const auto salt = defaults->string("diagnosticsSalt");
    ASSERT_TRUE(salt.has_value());
    ASSERT_TRUE(Uuid::parse(*salt).has_value());
    EXPECT_EQ(*salt, Uuid::parse(*salt)->string()) << "upper-case canonical form";

    Redactor::resetSaltForTesting();  // as on a later launch
    EXPECT_EQ(Redactor::shortHash("emulator-5554"), first);
    EXPECT_EQ(defaults->string("diagnosticsSalt"), salt);
}

namespace {

DeviceRecord simulatorRecord(const std::string& udid, const std::string& name) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(udid);
    info.name = name;
    info.modelIdentifier = "iPhone17,1";
    info.productFamily = "iPhone";
    return DeviceRecord(info);
}

DeviceRecord emulatorRecord(const std::string& avd, std::optional<std::string> profile) {
    AndroidEmulator emulator;
    emulator.avdName = avd;
    emulator.name = "Pixel 7 API 35";
    emulator.deviceName = std::move(profile);
    return DeviceRecord(emulator);
}

}  // namespace

TEST_F(RedactorSalt, LogTagsNameKindModelAndHashedUDID) {
    defaults->set("diagnosticsSalt", "0F8A6C1E-2B3D-4E5F-8A9B-0C1D2E3F4A5B");

    DeviceRecord phone("00008110-001A2B3C4D5E601E", "Jane’s iPhone");
    phone.productType = "iPhone15,2";
    phone.deviceClass = "iPhone";
    DeviceRecord androidPhone("R5CT1234ABC", "Galaxy");
    androidPhone.deviceClass = "Android phone";
    DeviceRecord bare("192.168.1.40", "Living Room");
    DeviceRecord emulatorWithoutClass = emulatorRecord("Old_Emulator", std::nullopt);
    emulatorWithoutClass.deviceClass.reset();

    const std::vector<std::pair<DeviceRecord, std::string>> cases{
        {simulatorRecord("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", "iPhone 16 Pro"), "sim:iPhone17,1#453f"},
        {emulatorRecord("Pixel_7_API_35", "pixel_7"), "emu:pixel_7#fc9c"},
        {emulatorRecord("Old_Emulator", std::nullopt), "emu:Android_phone#ec74"},
        {emulatorWithoutClass, "emu:android#ec74"},
        {phone, "iPhone15,2#adc6"},
        {androidPhone, "Android_phone#b9c4"},
        {bare, "device#c2d9"},
    };
    for (const auto& [record, tag] : cases) {
        EXPECT_EQ(record.logTag(), tag) << record.udid.text();
        EXPECT_EQ(record.logTag(), tag) << "stable for one salt";
    }

    defaults->set("diagnosticsSalt", "7D2C4E90-1A3B-4C5D-9E8F-706152433425");
    Redactor::resetSaltForTesting();
    EXPECT_EQ(cases[0].first.logTag(), "sim:iPhone17,1#4e12") << "another install, another hash";
}

TEST_F(RedactorSalt, RegisteredDevicesReadAsTheirTags) {
    const std::string simUDID = Uuid::random().string();
    const DeviceRecord sim = simulatorRecord(simUDID, "Marisol’s Test Phone");
    Redactor::registerNames(sim.redactedNames(), sim.logTag());
    const std::string simTag = sim.logTag();
    EXPECT_EQ(Redactor::redact("booting " + simUDID + " (Marisol’s Test Phone), not " + Uuid::random().string()),
              "booting " + simTag + " (Marisol’s Test Phone), not [UDID]")
        << "a simulator's name is not personal";

    DeviceRecord phone("00008110-" + Uuid::random().string().substr(0, 8) + "3C4D5E601E", "Marisol’s iPhone (2)");
    phone.productType = "iPhone15,2";
    Redactor::registerNames(phone.redactedNames(), phone.logTag());
    const std::string tag = phone.logTag();
    EXPECT_EQ(Redactor::redact("[" + tag + "] paired Marisol’s iPhone (2) " + phone.udid.text() +
                               "; marisol’s iphone 2"),
              "[" + tag + "] paired " + tag + " " + tag + "; " + tag);

    DeviceRecord plain("00008110-" + Uuid::random().string().substr(0, 8) + "00000001", "iPhone");
    plain.productType = "iPhone15,2";
    Redactor::registerNames(plain.redactedNames(), plain.logTag());
    const auto list = Redactor::sharedList();
    for (const auto& pair : list.values) EXPECT_FALSE(text::equalsCaseInsensitive(pair.value, "iPhone"));
    EXPECT_EQ(Redactor::redact("an iPhone named " + plain.udid.text()), "an iPhone named " + plain.logTag());
}
