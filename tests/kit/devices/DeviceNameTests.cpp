/*
 * Checks how typed text is turned into a device, simulator, emulator or app. Small builders make
 * records with known names, identifiers and states, and the tests compare the identifier that
 * comes back, or the exact error text, with a fixed expectation. The cases climb from the fold
 * key, through the generic matcher that tries names as written before fold keys, to the resolver
 * that returns one record, returns none or throws TolvaneError. The tests share only the builder
 * functions and no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/DeviceName.h"
#include "devices/DeviceRecord.h"
#include "xcode/DeviceCtl.h"

using namespace tolvane;

namespace {

// The runtime and model stay fixed while the OS version varies, so a record may say iOS-27-0 in
// its runtime and 18.2 in osVersion. The resolver tests rely on osVersion: it is what their
// messages print and what decides the newest copy.
DeviceRecord simulator(std::string udid, std::string name, std::string os, SimulatorState state) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = std::move(name);
    info.state = state;
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.productFamily = "iPhone";
    info.modelIdentifier = "iPhone17,1";
    info.osVersion = std::move(os);
    return DeviceRecord(info);
}

// Leaving out usb gives a phone without a USB device ID, which the preference test needs as the
// copy that loses to a connected one.
DeviceRecord realPhone(std::string udid, std::string name, std::optional<std::int64_t> usb = std::nullopt) {
    DeviceRecord r(std::move(udid), std::move(name));
    r.deviceClass = "iPhone";
    r.osVersion = "27.0";
    r.usbDeviceID = usb;
    return r;
}

// The single link has the same serial whatever id is passed. A udid of R5CT90 read back from the
// record therefore comes from the id, not from the link.
DeviceRecord androidPhone(std::string id, std::string marketName) {
    AndroidPhone phone(std::move(id), {AndroidPhone::Link{true, "R5CT", AndroidPhone::State::online}});
    phone.model = "SM-S918B";
    phone.marketName = std::move(marketName);
    phone.androidVersion = "14";
    return DeviceRecord(phone);
}

// Runs the resolver only for the error it throws and hands back the message for comparison. The
// record it would return on success is dropped, because success is itself a failure here. An
// exception of another type is not caught and fails the calling test.
std::string ambiguityOf(std::string_view name, const std::vector<DeviceRecord>& records) {
    try {
        DeviceName::device(name, records);
    } catch (const TolvaneError& e) {
        // These checks hold for each ambiguity that passes through this helper: one text serves
        // both message forms, and neither an error code nor a statement about sent input is
        // attached.
        EXPECT_EQ(e.message(), e.localizedMessage());
        EXPECT_FALSE(e.code().has_value());
        EXPECT_FALSE(e.inputSent().has_value());
        return e.message();
    }
    // ADD_FAILURE records the failure and goes on, so it can be used in a function that returns a
    // value, where FAIL could not. The empty string then fails the caller's comparison as well.
    ADD_FAILURE() << "no ambiguity for " << name;
    return {};
}

}  // namespace

// Apostrophe-like marks vanish without leaving a gap, so "Lab's" stays one run, while other
// punctuation and blanks end a run. Runs are joined by one space with none at the ends: "Pixel 8
// Pro (2)" gives "pixel 8 pro 2". Text without a letter or digit gives an empty key.
TEST(DeviceNameTests, FoldKeyDropsApostrophesFoldsAndJoinsRuns) {
    struct Case {
        std::string in, key;
    } cases[] = {
        {"Lab’s iPhone", "labs iphone"},
        {"Lab's iPhone", "labs iphone"},
        {"Lab\u02BCs iPhone", "labs iphone"},
        {"Lab\uFF07s iPhone", "labs iphone"},
        {"Lab`s\u00B4 iPhone", "labs iphone"},
        {"Pixel 8 Pro (2)", "pixel 8 pro 2"},
        {"  Ñandú–TV ", "nandu tv"},
        {"Cafe\u0301 Ipad", "cafe ipad"},              // decomposed accent
        {"ＬＡＢ　ｉＰａｄ", "lab ipad"},                // fullwidth letters and blank
        {"iPad—Air", "ipad air"},
        {"LAB'S  IPAD!!", "labs ipad"},
        {"Ünïcödé", "unicode"},
        {"!!!", ""},
        {" - - ", ""},
        // Plain ASCII, folded without normalization: the same keys.
        {"iPhone_15\tMini", "iphone 15 mini"},
        {"  'Lab   iPad`  ", "lab ipad"},
        {"A1B2-C3", "a1b2 c3"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceName::matchKey(c.in), c.key) << c.in;
}

TEST(DeviceNameTests, MatcherPrefersExactNamesThenFoldKeys) {
    struct Item {
        std::string id, name;
    };
    // U1 and U2 share the fold key "labs iphone", but only U2 is spelled that way. This pair shows
    // which pass produced a hit.
    std::vector<Item> items = {{"U1", "Lab’s iPhone"}, {"U2", "labs iphone"}, {"U3", "iPhone 16"}, {"U4", "Café"}};
    // The matcher learns what an item may be called only through this callable, so the id and the
    // name are compared under the same rules.
    auto keys = [](const Item& i) { return std::vector<std::string>{i.id, i.name}; };
    // Joins the ids in result order with a blank after each, so one string comparison checks
    // membership, order and duplicates together. No hits give an empty string.
    auto ids = [](const DeviceName::Matches<Item>& m) {
        std::string out;
        for (const auto& i : m.found) out += i.id + " ";
        return out;
    };

    // Exact (case-insensitive) hits win over fold hits.
    auto exact = DeviceName::matches("  LABS IPHONE\n", items, keys);
    // The outer blanks are trimmed and case is ignored, which leaves exactly U2's name. U1 would
    // fit by fold key, yet it is missing from the result because an exact hit ends the search.
    EXPECT_TRUE(exact.exact);
    EXPECT_EQ(ids(exact), "U2 ");
    // Only the fold pass finds the apostrophe spelling; every fold hit is listed once, in list order.
    auto loose = DeviceName::matches("lab-s iphone", items, keys);
    // A hyphen separates where an apostrophe vanishes: "lab-s iphone" folds to "lab s iphone",
    // three runs against the two in "labs iphone".
    EXPECT_EQ(ids(loose), "");
    auto folded = DeviceName::matches("labs   iPhone!", items, keys);
    // The extra blanks and the exclamation mark keep this text from equalling a name as written,
    // so the hits come from the fold pass and exact must be false.
    EXPECT_FALSE(folded.exact);
    EXPECT_EQ(ids(folded), "U1 U2 ");
    // Runs of letters and digits must line up: "iPhone16" is not "iPhone 16".
    EXPECT_TRUE(DeviceName::matches("iPhone16", items, keys).found.empty());
    EXPECT_EQ(ids(DeviceName::matches("iphone 16", items, keys)), "U3 ");
    // Identifiers match in any letter case, and canonically equivalent spellings are equal.
    EXPECT_EQ(ids(DeviceName::matches("u4", items, keys)), "U4 ");
    auto decomposed = DeviceName::matches("cafe\u0301", items, keys);
    // The letter e followed by U+0301 is canonically the same as the single character é. The hit
    // must count as exact and not depend on the fold pass, which would drop the accent.
    EXPECT_TRUE(decomposed.exact);
    EXPECT_EQ(ids(decomposed), "U4 ");
    // Nothing to match with.
    for (const char* blank : {"", "  \n\t", "!!!"}) {
        // "!!!" is not blank, but its fold key is empty. An empty key has to find nothing, or it
        // would fit any item whose own key is empty too.
        auto none = DeviceName::matches(blank, items, keys);
        EXPECT_TRUE(none.found.empty()) << blank;
        EXPECT_FALSE(none.exact);
    }
}

// The function takes finished labels and joins them with " or ". It does not insist on two of
// them: a single candidate still gives a complete sentence.
TEST(DeviceNameTests, AmbiguityErrorListsEveryCandidateInOneSentence) {
    struct Case {
        std::vector<std::string> candidates;
        std::string message;
    } cases[] = {
        {{"iPhone (Lab)", "iPhone (Desk)"},
         "\"iPhone\" could be iPhone (Lab) or iPhone (Desk). Name one by its full name, or by what's in brackets."},
        {{"iPhone (Lab)"}, "\"iPhone\" could be iPhone (Lab). Name one by its full name, or by what's in brackets."},
    };
    for (const auto& c : cases) {
        auto error = DeviceName::ambiguityError("iPhone", c.candidates);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.localizedMessage(), c.message);
        EXPECT_FALSE(error.code().has_value());
        EXPECT_FALSE(error.inputSent().has_value());
    }
}

// What stands in the brackets depends on the candidates: the udid alone for two real phones, the
// kind as well when a simulator meets a real device, and the OS version for two booted simulators.
// The last case also has its own wording, which counts the running devices and asks for the UDID.
TEST(DeviceNameTests, ResolverSendsAgentsToTheUDIDWhenSeveralFit) {
    // Names that differ only in the apostrophe.
    EXPECT_EQ(ambiguityOf("labs iphone", {realPhone("A", "Lab’s iPhone"), realPhone("B", "Lab's iPhone")}),
              "\"labs iphone\" could be Lab’s iPhone (udid A) or Lab's iPhone (udid B). "
              "Name one by its full name, or by what's in brackets.");
    // A simulator and a real device with one name.
    EXPECT_EQ(ambiguityOf("iPhone", {simulator("A", "iPhone", "27.0", SimulatorState::shutdown), realPhone("B", "iPhone")}),
              "\"iPhone\" could be iPhone (simulator, udid A) or iPhone (real device, udid B). "
              "Name one by its full name, or by what's in brackets.");
    // Two copies of one simulator running at once; the name is quoted exactly as given.
    EXPECT_EQ(ambiguityOf(" iPhone 16", {simulator("A", "iPhone 16", "18.2", SimulatorState::booted),
                                         simulator("B", "iPhone 16", "17.5", SimulatorState::booted)}),
              "\" iPhone 16\" names 2 running devices: iPhone 16 (iOS 18.2, udid A), iPhone 16 (iOS 17.5, udid B). "
              "Name the one you mean by its UDID.");
}

// Copies with one name are not ambiguous as long as a preference settles the choice. Being booted
// or on USB comes first: the booted 18.0 simulator beats the one on 27.1 that is shut down. Next
// comes the OS version, compared part by part, so 18.10 beats 18.9 because 10 is greater than 9.
// On a full tie, list order decides.
TEST(DeviceNameTests, ResolverPrefersTheConnectedThenTheNewestCopy) {
    struct Case {
        const char* what;
        std::vector<DeviceRecord> records;
        std::string expected;
    } cases[] = {
        {"newest OS by numbers",
         {simulator("OLD", "iPhone 16", "18.9", SimulatorState::shutdown),
          simulator("NEW", "iPhone 16", "18.10", SimulatorState::shutdown)},
         "NEW"},
        {"equal versions keep the first",
         {simulator("FIRST", "iPhone 16", "18.2", SimulatorState::shutdown),
          simulator("SECOND", "iPhone 16", "18.2", SimulatorState::shutdown)},
         "FIRST"},
        {"the booted one",
         {simulator("OFF", "iPhone 16", "27.1", SimulatorState::shutdown),
          simulator("ON", "iPhone 16", "18.0", SimulatorState::booted)},
         "ON"},
        {"a real device on USB",
         {realPhone("AWAY", "Desk iPhone"), realPhone("HERE", "Desk iPhone", 7)},
         "HERE"},
    };
    for (const auto& c : cases) {
        auto found = DeviceName::device("iphone 16", c.records);
        // The rows hold either "iPhone 16" or "Desk iPhone" records, never both, so a first lookup
        // without a hit only means that the row uses the other name.
        if (!found) found = DeviceName::device("desk iphone", c.records);
        // A missing result has to stop the test here, since the next line dereferences it.
        ASSERT_TRUE(found.has_value()) << c.what;
        EXPECT_EQ(found->udid.text(), c.expected) << c.what;
    }
}

TEST(DeviceNameTests, ResolverFindsByUDIDAndAndroidMarketNames) {
    std::vector<DeviceRecord> records = {realPhone("00008120-001A2B3C", "Desk iPhone"),
                                         androidPhone("R5CT90", "Galaxy S23 Ultra 5G")};
    // The hexadecimal letters are given in lower case and still match. The record keeps its own
    // spelling, which is what callers get back.
    EXPECT_EQ(DeviceName::device("00008120-001a2b3c", records)->udid.text(), "00008120-001A2B3C");
    // The market name fits with or without its "5G" ending, and the model number fits as well. A
    // mere part of a name is not enough, as "Pixel" below shows for a word that no record carries.
    EXPECT_EQ(DeviceName::device("Galaxy S23 Ultra", records)->udid.text(), "R5CT90");
    EXPECT_EQ(DeviceName::device("galaxy s23 ultra 5g", records)->udid.text(), "R5CT90");
    EXPECT_EQ(DeviceName::device("sm-s918b", records)->udid.text(), "R5CT90");
    // Blank text names nothing. It must not count as fitting all records and end in an ambiguity
    // error.
    EXPECT_FALSE(DeviceName::device("   ", records).has_value());
    EXPECT_FALSE(DeviceName::device("Pixel", records).has_value());

    // A record whose own name fits wins before phones are matched by model.
    records.push_back(realPhone("OTHER", "Galaxy S23 Ultra"));
    // The Android phone still fits this text through its shortened market name, as shown above.
    // Since own names are tried first, the result is one record and not an ambiguity between two.
    EXPECT_EQ(DeviceName::device("galaxy s23 ultra", records)->udid.text(), "OTHER");
}

// Agents name a device however a listing they read names it: its name, its
// UDID, or the serial `adb devices` prints for it, for each of a phone's
// links; every form finds the same device.
TEST(DeviceNameTests, EveryFormADeviceIsListedByFindsIt) {
    // One phone with a USB link and a Wi-Fi link is a single record. The serial of either link has
    // to lead to the same udid, R5CT90.
    AndroidPhone both("R5CT90", {AndroidPhone::Link{true, "R5CT90", AndroidPhone::State::online},
                                 AndroidPhone::Link{false, "192.168.1.20:5555", AndroidPhone::State::online}});
    both.deviceName = "Pixel 9";
    // Here the id differs from the serial of the only link, so a lookup by host and port succeeds
    // only if link serials are searched besides the id.
    AndroidPhone wifiOnly("adb-9A1B2C-xyz._adb-tls-connect._tcp",
                          {AndroidPhone::Link{false, "127.0.0.1:51665", AndroidPhone::State::online}});
    wifiOnly.deviceName = "Lab Pixel";
    // An emulator's record uses the AVD name as its udid, so lookups by display name or by serial
    // are expected to give Pixel_9_API_35 too.
    AndroidEmulator avd;
    avd.avdName = "Pixel_9_API_35";
    avd.name = "Pixel 9 API 35";
    avd.serial = "emulator-5554";
    avd.state = AndroidEmulator::State::booted;
    const std::vector<DeviceRecord> records{realPhone("00008120-001A2B3C", "Desk iPhone", 3), DeviceRecord(both),
                                            DeviceRecord(wifiOnly), DeviceRecord(avd)};
    struct Case {
        const char* form;
        std::string given;
        std::string udid;
    };
    const std::vector<Case> cases{
        {"an iPhone's name", "Desk iPhone", "00008120-001A2B3C"},
        {"an iPhone's udid", "00008120-001A2B3C", "00008120-001A2B3C"},
        {"a phone's name", "Pixel 9", "R5CT90"},
        {"a phone's USB serial", "R5CT90", "R5CT90"},
        {"a phone's Wi-Fi serial", "192.168.1.20:5555", "R5CT90"},
        {"a Wi-Fi phone's name", "Lab Pixel", wifiOnly.id},
        {"a Wi-Fi phone's udid", wifiOnly.id, wifiOnly.id},
        {"a Wi-Fi phone's host:port", "127.0.0.1:51665", wifiOnly.id},
        {"a Wi-Fi phone's host:port with blanks about it", " 127.0.0.1:51665\t", wifiOnly.id},
        {"an emulator's name", "Pixel 9 API 35", "Pixel_9_API_35"},
        {"an emulator's AVD name", "Pixel_9_API_35", "Pixel_9_API_35"},
        {"an emulator's serial", "emulator-5554", "Pixel_9_API_35"},
        {"an emulator's serial in capitals", "EMULATOR-5554", "Pixel_9_API_35"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const auto found = DeviceName::device(c.given, records);
        ASSERT_TRUE(found) << c.given;
        EXPECT_EQ(found->udid.text(), c.udid);
    }
    // A port of no listed link names nothing.
    EXPECT_FALSE(DeviceName::device("127.0.0.1:51666", records));
    // Both misses differ from a listed serial in the last digit only, which shows that serials are
    // compared whole and not by prefix or nearness.
    EXPECT_FALSE(DeviceName::device("emulator-5556", records));
}

// Unlike the resolver, matching returns its hits with the exact flag and leaves the choice to the
// caller. Two simulators that fold alike come back together instead of raising an error.
TEST(DeviceNameTests, SimulatorsMatchByNameOnlyAndEmulatorsByAVDNameOrName) {
    SimulatorInfo lab, labCopy, other;
    lab.udid = DeviceIdentifier("SIM-A");
    lab.name = "Lab’s iPhone";
    labCopy.udid = DeviceIdentifier("SIM-B");
    labCopy.name = "Lab's iPhone";
    other.udid = DeviceIdentifier("SIM-C");
    other.name = "iPhone 17";
    std::vector<SimulatorInfo> simulators = {lab, labCopy, other};
    // Takes the id getter as an argument because the simulator and emulator results hold different
    // item types.
    auto udids = [](const auto& m, auto idOf) {
        std::string out;
        for (const auto& item : m.found) out += idOf(item) + " ";
        return out;
    };
    auto simID = [](const SimulatorInfo& s) { return s.udid.text(); };

    auto exact = DeviceName::matching(" IPHONE 17 ", simulators);
    EXPECT_TRUE(exact.exact);
    EXPECT_EQ(udids(exact, simID), "SIM-C ");
    auto folded = DeviceName::matching("labs iphone", simulators);
    EXPECT_FALSE(folded.exact);
    EXPECT_EQ(udids(folded, simID), "SIM-A SIM-B ");
    // SIM-C is the udid of a listed simulator, yet it finds nothing: this overload looks at names
    // and not at identifiers.
    EXPECT_TRUE(DeviceName::matching("SIM-C", simulators).found.empty());

    AndroidEmulator pixel;
    pixel.avdName = "Pixel_9_API_36";
    pixel.name = "Pixel 9";
    AndroidEmulator tablet;
    tablet.avdName = "Tablet_API_35";
    tablet.name = "Pixel Tablet";
    std::vector<AndroidEmulator> emulators = {pixel, tablet};
    auto avd = [](const AndroidEmulator& e) { return e.avdName; };
    EXPECT_EQ(udids(DeviceName::matching("pixel_9_api_36", emulators), avd), "Pixel_9_API_36 ");
    EXPECT_EQ(udids(DeviceName::matching("Pixel Tablet", emulators), avd), "Tablet_API_35 ");
    // Underscores separate runs, so Tablet_API_35 folds to "tablet api 35" and fits the spaced
    // spelling.
    EXPECT_EQ(udids(DeviceName::matching("tablet api 35", emulators), avd), "Tablet_API_35 ");
    // Both display names begin with "Pixel", but the whole key has to agree, so neither is a hit.
    EXPECT_TRUE(DeviceName::matching("Pixel", emulators).found.empty());
}

// An empty list passes, and so do several items whose names are canonically equal, whatever their
// bundles. As soon as one name differs, the error lists all items.
TEST(DeviceNameTests, RequireOneNameListsEveryItemWhenNamesDiffer) {
    struct App {
        std::string name, bundle;
    };
    // The two callables keep the check independent of the item type: name decides whether items
    // agree, and label supplies the text for the message.
    auto name = [](const App& a) { return a.name; };
    auto label = [](const App& a) { return a.name + " (" + a.bundle + ")"; };
    EXPECT_NO_THROW(DeviceName::requireOneName("maps", std::vector<App>{}, name, label));
    EXPECT_NO_THROW(DeviceName::requireOneName(
        "cafe", std::vector<App>{{"Café", "a.one"}, {"Cafe\u0301", "a.two"}}, name, label));
    try {
        // The first two names are the same and the third differs only in case. That is enough to
        // throw, so this check is stricter than the name lookup, which ignores case. The message
        // then lists the two equal names as well.
        DeviceName::requireOneName("maps", std::vector<App>{{"Maps", "a.maps"}, {"Maps", "b.maps"}, {"MAPS", "c.maps"}},
                                   name, label);
        FAIL() << "names differ";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(),
                  "\"maps\" could be Maps (a.maps) or Maps (b.maps) or MAPS (c.maps). "
                  "Name one by its full name, or by what's in brackets.");
    }
}

// Both names share the fold key "resume", so an exact pass that dropped accents would find two
// items in each list. The same inputs go through records, simulators, emulators and apps to keep
// the four lookups in agreement.
TEST(DeviceNameTests, ExactNamesIgnoreCaseButNotAccents) {
    struct Case {
        const char* given;
        const char* meant;  // "plain" or "accent"
    } cases[] = {
        {"Résumé", "accent"}, {"RÉSUMÉ", "accent"}, {"Re\u0301sume\u0301", "accent"}, {" résumé ", "accent"},
        {"Resume", "plain"},  {"RESUME", "plain"},
    };
    // The identifiers repeat the words used in the table's meant column, so one expectation serves
    // all four kinds of item.
    std::vector<DeviceRecord> records = {realPhone("plain", "Resume"), realPhone("accent", "Résumé")};
    SimulatorInfo plainSimulator, accentSimulator;
    plainSimulator.udid = DeviceIdentifier("plain");
    plainSimulator.name = "Resume";
    accentSimulator.udid = DeviceIdentifier("accent");
    accentSimulator.name = "Résumé";
    AndroidEmulator plainEmulator, accentEmulator;
    plainEmulator.avdName = "plain";
    plainEmulator.name = "Resume";
    accentEmulator.avdName = "accent";
    accentEmulator.name = "Résumé";
    DeviceCtl::AppInfo plainApp, accentApp;
    plainApp.bundleID = "plain";
    plainApp.name = "Resume";
    accentApp.bundleID = "accent";
    accentApp.name = "Résumé";

    for (const auto& c : cases) {
        auto found = DeviceName::device(c.given, records);
        ASSERT_TRUE(found.has_value()) << c.given;
        EXPECT_EQ(found->udid.text(), c.meant) << c.given;

        auto simulators = DeviceName::matching(c.given, std::vector<SimulatorInfo>{plainSimulator, accentSimulator});
        EXPECT_TRUE(simulators.exact) << c.given;
        ASSERT_EQ(simulators.found.size(), 1u) << c.given;
        EXPECT_EQ(simulators.found[0].udid.text(), c.meant) << c.given;

        auto emulators = DeviceName::matching(c.given, std::vector<AndroidEmulator>{plainEmulator, accentEmulator});
        ASSERT_EQ(emulators.found.size(), 1u) << c.given;
        EXPECT_EQ(emulators.found[0].avdName, c.meant) << c.given;

        // This lookup returns a plain list without an exact flag, so a size of one is the evidence
        // that the accent was respected.
        auto apps = DeviceName::apps(c.given, {plainApp, accentApp});
        ASSERT_EQ(apps.size(), 1u) << c.given;
        EXPECT_EQ(apps[0].bundleID, c.meant) << c.given;
    }
    // Only the loose form fits both: the name is ambiguous.
    EXPECT_EQ(ambiguityOf("resumé", records),
              "\"resumé\" could be Resume (udid plain) or Résumé (udid accent). "
              "Name one by its full name, or by what's in brackets.");
}
