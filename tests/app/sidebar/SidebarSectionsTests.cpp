// What the sidebar lists, without a widget: the filter's query and what it
// finds, the shortlists of simulators and emulators with their hidden
// counts and running devices first, the placeholder of the devices
// section, which sections show, and how a row's tag maps to the selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "devices/AndroidEmulator.h"
#include "devices/SimulatorTypes.h"
#include "sidebar/SidebarSections.h"

namespace tolvane {
namespace {

using SidebarSections::Placeholder;

// Carries neither a simulator nor an emulator part, so the section tests count it as a real
// device. The filter test's hits on "iphone17", "IOS 18.2" and "usb" have to come from the fields
// set here, since the name "Desk Phone" holds none of them.
DeviceRecord iPhoneOnUSB(std::string udid, std::string name) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.deviceClass = "iPhone";
    record.productType = "iPhone17,1";
    record.osVersion = "18.2";
    record.usbDeviceID = 3;
    return record;
}

// The name repeats the UDID, so a query for a simulator's UDID would also hit its name; a test of
// UDID matching needs a record like the phone's, whose name differs.
DeviceRecord simulator(std::string udid, SimulatorState state = SimulatorState::shutdown) {
    return testing::phoneSimulatorRecord(udid, "Sim " + udid, state);
}

// The AVD name doubles as the UDID, which lets tests expect "Pixel_9" in a list of UDIDs. It is
// copied, not moved, because it is read again for the part.
DeviceRecord emulator(std::string avd) {
    DeviceRecord record(avd, "Emu " + avd);
    AndroidEmulator part;
    part.avdName = avd;
    record.emulator = part;
    return record;
}

// Keeps the order of the devices, so comparing the result checks the sorting as well as the
// members.
std::vector<std::string> udids(const std::vector<DeviceRecord>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.udid.text());
    return out;
}

TEST(SidebarSections, TheQueryLosesBlanksAndTabsButNotLineBreaks) {
    EXPECT_EQ(SidebarSections::filterQuery("  \tpixel \t"), "pixel");
    EXPECT_EQ(SidebarSections::filterQuery(" \t "), "");
    // Trimming stops at the first character that is neither blank nor tab, so a line break at
    // either end stays in the query.
    EXPECT_EQ(SidebarSections::filterQuery("\npixel\n"), "\npixel\n");
}

TEST(SidebarSections, TheFilterFindsByNameModelOSAndLinkButNotByUDID) {
    const std::vector<DeviceRecord> devices{iPhoneOnUSB("UDID-AAA", "Desk Phone"), simulator("SIM-1"),
                                            emulator("Pixel_9")};
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    // Case is ignored, as "IOS 18.2" shows, so the empty result for "udid-aaa" proves that the
    // UDID isn't searched, not that the case differed. An empty query keeps every device in its
    // given order.
    const std::vector<Case> cases{
        {"desk", {"UDID-AAA"}},     {"IOS 18.2", {"UDID-AAA"}},
        {"iphone17", {"UDID-AAA"}}, {"usb", {"UDID-AAA"}},
        {"Emulator", {"Pixel_9"}},  {"udid-aaa", {}},
        {"simulator", {"SIM-1"}},   {"", {"UDID-AAA", "SIM-1", "Pixel_9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(udids(SidebarSections::filteredDevices(devices, c.query)), c.found);
    }
}

TEST(SidebarSections, AShortlistShowsItsDevicesCountsTheRestAndPutsRunningOnesFirst) {
    const std::vector<DeviceRecord> section{simulator("A"), simulator("B"),
                                            simulator("C", SimulatorState::booted), simulator("D")};
    struct Case {
        const char* what;
        std::vector<std::string> shortlist;
        bool showsAll, filtering;
        std::set<std::string> starting;
        std::vector<std::string> rows;
        int hidden;
    };
    // Hidden counts the section's devices outside the shortlist, whatever is shown: with B, GONE
    // and A it is 4 - 2 = 2, as GONE isn't in the section. Showing all first gives B, A, C, D,
    // then booted C moves to the front while the others keep their order. Without that, C stays
    // out of the rows although it runs.
    const std::vector<Case> cases{
        {"shortlist order, a gone UDID skipped", {"B", "GONE", "A"}, false, false, {}, {"B", "A"}, 2},
        {"show all appends the rest, the count stays", {"B", "A"}, true, false, {}, {"C", "B", "A", "D"}, 2},
        {"running first even from the rest", {"A", "C"}, false, false, {}, {"C", "A"}, 2},
        {"a starting one comes first", {"A", "B"}, false, false, {"B"}, {"B", "A"}, 2},
        {"a filter shows all and hides none", {"A"}, false, true, {}, {"C", "A", "B", "D"}, 0},
        {"every device shortlisted", {"A", "B", "C", "D"}, false, false, {}, {"C", "A", "B", "D"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out =
            SidebarSections::shortlist(section, c.shortlist, c.showsAll, c.filtering, c.starting);
        EXPECT_EQ(udids(out.rows), c.rows);
        EXPECT_EQ(out.hidden, c.hidden);
    }
}

TEST(SidebarSections, SectionsAndThePlaceholderFollowTheFilter) {
    SidebarSections::Inputs inputs;
    inputs.devices = {iPhoneOnUSB("P1", "Desk Phone"), simulator("S1")};
    inputs.jobs = {{"Pixel_New", "Pixel New"}};

    auto lists = SidebarSections::lists(inputs);
    EXPECT_EQ(lists.placeholder, Placeholder::none);
    EXPECT_TRUE(lists.showsSimulators());
    EXPECT_TRUE(lists.showsEmulators()) << "a creation job alone keeps the emulators";

    // The query matches the job's title but neither device, so the real phone is filtered away and
    // the placeholder says so, while the job stays listed by its ID.
    inputs.query = "pixel";
    lists = SidebarSections::lists(inputs);
    EXPECT_EQ(lists.placeholder, Placeholder::noMatches);
    EXPECT_FALSE(lists.showsSimulators());
    EXPECT_EQ(lists.jobs, std::vector<std::string>{"Pixel_New"});

    inputs.query = "nothing at all";
    lists = SidebarSections::lists(inputs);
    EXPECT_FALSE(lists.showsEmulators());

    // No real device at all: the placeholder row, also while filtering.
    inputs.devices = {simulator("S1")};
    // The query from the step above still applies, so this checks that having no real device wins
    // over having no matches.
    EXPECT_EQ(SidebarSections::lists(inputs).placeholder, Placeholder::noDevice);
}

TEST(SidebarSections, TagsMapToTheSelectionBothWays) {
    EXPECT_EQ(SidebarSections::selectionTag(true, "C1", "P1"), "canvas:C1");
    EXPECT_EQ(SidebarSections::selectionTag(false, "C1", "P1"), "P1");
    // The canvas ID is ignored when no canvas is selected, even without a device; the fixed tag
    // then maps back to neither a canvas nor a UDID.
    EXPECT_EQ(SidebarSections::selectionTag(false, "C1", std::nullopt), "no-device");
    EXPECT_EQ(SidebarSections::choice("canvas:C1").canvasID, "C1");
    EXPECT_EQ(SidebarSections::choice("P1").udid, "P1");
    const auto placeholder = SidebarSections::choice("no-device");
    EXPECT_FALSE(placeholder.canvasID || placeholder.udid);
}

TEST(SidebarSections, CanvasCountsAndNamesReadAsWords) {
    EXPECT_EQ(SidebarSections::deviceCount(0), "No devices");
    EXPECT_EQ(SidebarSections::deviceCount(1), "1 device");
    EXPECT_EQ(SidebarSections::deviceCount(3), "3 devices");
    EXPECT_EQ(SidebarSections::namesList({"A"}), "A");
    EXPECT_EQ(SidebarSections::namesList({"A", "B"}), "A and B");
    // The comma before "and" appears from three names on; two names are joined without one.
    EXPECT_EQ(SidebarSections::namesList({"A", "B", "C"}), "A, B, and C");
}

}  // namespace
}  // namespace tolvane
