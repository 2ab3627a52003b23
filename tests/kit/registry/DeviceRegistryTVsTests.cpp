// What the Apple TV pairing reads of the registry: pairable and paired TVs,
// CoreDevice identifiers and the advertised TVs left out of the TV list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "RegistryHarness.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using nlohmann::json;

namespace {

// The one flag fills the first two fields of TVStatus alike, and the CoreDevice identifier stays
// empty, so records made here can be told apart only by UDID, name and that flag.
DeviceRecord tvRecord(std::string udid, std::string name, bool paired) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.deviceClass = "AppleTV";
    record.tv = TVStatus{paired, paired, std::nullopt};
    return record;
}

// Builds a bare CoreDevice entry of type appleTV. The tests below make an advertised entry by
// giving the same text as UDID and identifier, as in "Z-ADV", "Z-ADV", and a real TV by giving
// another identifier or none. An empty identifier leaves the field unset rather than holding empty
// text.
CoreDeviceInfo tvListing(std::string udid, std::optional<std::string> name,
                         std::optional<std::string> identifier, bool paired = false) {
    CoreDeviceInfo info;
    info.udid = DeviceIdentifier(std::move(udid));
    info.name = std::move(name);
    if (identifier) info.identifier = DeviceIdentifier(std::move(*identifier));
    info.paired = paired;
    info.deviceType = "appleTV";
    return info;
}

class DeviceRegistryTVsTest : public RegistryHarness {};

}  // namespace

TEST_F(DeviceRegistryTVsTest, PairableAndPairedTVsComeFromTheShownList) {
    makeRegistry(false, false);
    // Bedroom is stored before Attic so that the sorted answer below can't be the order of storing
    // by chance.
    registry->store(tvRecord("TV-B", "Bedroom", false));
    registry->store(tvRecord("TV-A", "Attic", false));
    registry->store(tvRecord("TV-K", "Kitchen", true));
    registry->store(tvRecord("TV-L", "Lounge", true));
    // The phone has a cable but no TV status. It must show up in neither answer, although it is a
    // shown device like the others.
    DeviceRecord phone("PHONE", "Lab iPhone");
    phone.usbDeviceID = 3;
    registry->store(phone);

    auto names = [](const std::vector<DeviceRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.name);
        return out;
    };
    // The pairable TVs are compared as a list, so their order by name counts. The paired ones come
    // as a set of identifiers, where only membership counts.
    EXPECT_EQ(names(registry->pairableTVs()), (std::vector<std::string>{"Attic", "Bedroom"}));
    EXPECT_EQ(registry->pairedTVs(), (std::set{DeviceIdentifier("TV-K"), DeviceIdentifier("TV-L")}));

    // A TV the user removed is in neither.
    registry->removeFromList("TV-A");
    registry->removeFromList("TV-K");
    EXPECT_EQ(names(registry->pairableTVs()), std::vector<std::string>{"Bedroom"});
    EXPECT_EQ(registry->pairedTVs(), std::set{DeviceIdentifier("TV-L")});
}

TEST_F(DeviceRegistryTVsTest, AdvertisedTVsThatShareANameWithAnotherListingAreOfferedApart) {
    makeRegistry(false, false);
    // Identifier and UDID differ, which makes this a real TV and not an advertised one. Being
    // unpaired, it has to yield to Z-ADV and M-ADV, whose names differ from its own only in a
    // hyphen and letter case.
    auto realTV = tvListing("00008110-REAL-TV", "Living Room", "LR-IDENT");
    auto realDen = tvListing("00008110-REAL-DEN", "Den", "DEN-IDENT", true);
    realDen.productType = "AppleTV14,1";
    std::vector<CoreDeviceInfo> listing = {
        // Shown: an unpaired real TV with no advertised twin, and a paired one.
        realTV,
        realDen,
        // Left out: advertised entries the shown list drops for a real TV of
        // the same name ("living room" either way).
        tvListing("Z-ADV", "Living-Room", "Z-ADV"),
        tvListing("M-ADV", "living room", "M-ADV"),
        // Dropped because its paired twin shows, but left out here as well.
        tvListing("D-ADV", "den", "D-ADV"),
        // Never left-out listings: paired, identifier not the UDID, none.
        tvListing("P-ADV", "Living Room", "P-ADV", true),
        tvListing("X-ADV", "Living Room", "SOMETHING-ELSE"),
        tvListing("N-ADV", "Living Room", std::nullopt),
        // An advertised TV without a name is always shown.
        tvListing("E-ADV", std::nullopt, "E-ADV"),
    };
    // The vector holds copies, so D-ADV is changed in place at index 4: realTV 0, realDen 1, Z-ADV
    // 2, M-ADV 3, D-ADV 4. An entry added further up would shift it, and the model and version
    // expected below would land on another TV.
    listing[4].productType = "AppleTV14,1";
    listing[4].osVersion = "27.0";
    registry->applyCoreDevices(listing);

    // An unpaired real TV with advertised twins gives way to them; both
    // advertised twins are shown, so nothing is left out for it. Only the
    // den's twin, dropped for its paired real entry, is left out.
    auto leftOut = registry->sameNamePairableTVs();
    // This has to be an ASSERT: with an empty answer the reads of leftOut[0] below would go past
    // the end of the vector.
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].udid.text(), "D-ADV");
    EXPECT_EQ(leftOut[0].name, "den");
    EXPECT_EQ(leftOut[0].productType, "AppleTV14,1");
    EXPECT_EQ(leftOut[0].osVersion, "27.0");
    EXPECT_EQ(leftOut[0].deviceClass, "AppleTV");
    // A left-out TV is returned as a full record built from its listing: not paired, not reached,
    // and with the identifier that pairing needs, which for an advertised TV is the same text as
    // its UDID.
    EXPECT_EQ(leftOut[0].tv, (TVStatus{false, false, DeviceIdentifier("D-ADV")}));
    EXPECT_FALSE(leftOut[0].coreDeviceWiFi);
}

TEST_F(DeviceRegistryTVsTest, LeftOutListingsAreSortedByUDID) {
    makeRegistry(false, false);
    // Three paired real TVs; their advertised twins are left out of the list.
    std::vector<CoreDeviceInfo> listing;
    // The real TVs have no identifier at all here. Being paired is enough to push their advertised
    // twins out of the list.
    for (const char* name : {"Den", "Attic", "Hall"})
        listing.push_back(tvListing(std::string("REAL-") + name, name, std::nullopt, true));
    // The twins go in as c, B, a, which is neither the expected order nor its reverse. "attic"
    // also has to find "Attic", so the names are matched without regard to letter case.
    listing.push_back(tvListing("c-adv", "Hall", "c-adv"));
    listing.push_back(tvListing("B-ADV", "Den", "B-ADV"));
    listing.push_back(tvListing("a-adv", "attic", "a-adv"));
    registry->applyCoreDevices(listing);

    std::vector<std::string> order;
    for (const auto& r : registry->sameNamePairableTVs()) order.push_back(r.udid.text());
    // Capital letters come before small ones in plain text, so B-ADV leads. An order blind to
    // letter case would give a-adv, B-ADV, c-adv.
    EXPECT_EQ(order, (std::vector<std::string>{"B-ADV", "a-adv", "c-adv"}));  // plain text order
}

TEST_F(DeviceRegistryTVsTest, ListingsThatChangeTheLeftOutTVsSayItThoughTheDeviceListStays) {
    makeRegistry(false, false);
    int told = 0;
    int listChanges = 0;
    auto watching = registry->sameNamePairableTVsChanged().connect([&] { ++told; });
    auto listWatch = registry->allDevicesChanged().connect([&](const auto&) { ++listChanges; });
    const auto paired = tvListing("REAL-DEN", "Den", std::nullopt, true);
    // The paired TV is listed before the cases run, so its own arrival in the device list isn't
    // counted as a change by the first case. Alone it has no twin, and nothing is left out.
    registry->applyCoreDevices({paired});
    ASSERT_EQ(told, 0) << "nothing left out yet";

    struct Case {
        const char* what;
        std::vector<CoreDeviceInfo> listing;
        // Whether a listing tells depends on the one applied just before it, since the cases share
        // one registry. Moving or removing a case can change what the next one should expect.
        bool tells;
    } cases[] = {
        {"a twin of the paired TV advertises itself", {paired, tvListing("B-ADV", "den", "B-ADV")}, true},
        {"the same listing again", {paired, tvListing("B-ADV", "den", "B-ADV")}, false},
        {"a second twin", {paired, tvListing("B-ADV", "den", "B-ADV"), tvListing("C-ADV", "Den", "C-ADV")}, true},
        {"a twin renamed", {paired, tvListing("B-ADV", "den", "B-ADV"), tvListing("C-ADV", "DEN", "C-ADV")}, true},
        {"the twins go", {paired}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing with the count from before the call asks for exactly one notice per changed
        // listing, even where the case adds or renames a twin beside one that stays.
        const int before = told;
        const int listBefore = listChanges;
        registry->applyCoreDevices(c.listing);
        // Nothing runs the main queue between the call and this check, so the notice has to be
        // given before applyCoreDevices returns.
        EXPECT_EQ(told - before, c.tells ? 1 : 0);
        EXPECT_EQ(listChanges, listBefore) << "the device list shows none of them";
    }
}

TEST_F(DeviceRegistryTVsTest, IdentifiersAreLookedUpByTheExactUDID) {
    makeRegistry(false, false);
    registry->applyCoreDevices(
        {tvListing("tv-udid-1", "Den", "IDENT-1"), tvListing("tv-udid-2", "Hall", std::nullopt)});
    EXPECT_EQ(registry->coreDeviceIdentifier("tv-udid-1")->text(), "IDENT-1");
    // DeviceIdentifier values compare without regard to letter case, but this look-up takes the
    // UDID as text and wants it letter for letter.
    EXPECT_EQ(registry->coreDeviceIdentifier("TV-UDID-1"), std::nullopt);
    // A listed TV without an identifier gives the same empty answer as a UDID that was never
    // listed, so a caller can't tell the two apart.
    EXPECT_EQ(registry->coreDeviceIdentifier("tv-udid-2"), std::nullopt);
    EXPECT_EQ(registry->coreDeviceIdentifier("unknown"), std::nullopt);
}

TEST_F(DeviceRegistryTVsTest, LookingForAppleTVsListsCoreDeviceOnceAndDropsALateAnswer) {
    auto s = scriptedSources();
    // The registry is built by hand because it needs the scripted CoreDevice source, whose
    // listings stay open until the test answers them.
    s.coreDeviceSource = core;
    registry = DeviceRegistry::create(s);

    registry->lookForAppleTVs();
    ASSERT_TRUE(core->listing.waitForCalls(1));
    // Answers are numbered from zero while waitForCalls takes a count, so the call awaited with 1
    // is answered as 0.
    core->listing.answer(0, {tvListing("tv-udid-1", "Den", "IDENT-1")});
    ASSERT_TRUE(MainQueue::runUntil([&] { return registry->coreDeviceIdentifier("tv-udid-1").has_value(); }));

    // The registry is gone before the listing comes back: nothing happens.
    registry->lookForAppleTVs();
    ASSERT_TRUE(core->listing.waitForCalls(2));
    // The weak pointer has to be taken before the reset. It shows at the end whether the running
    // listing or a step it posted still keeps the registry alive.
    std::weak_ptr<DeviceRegistry> weak = registry;
    registry.reset();
    core->listing.answer(1, {});
    // Wait until the second listing has returned and only then drain the queue. Drained earlier,
    // the queue could miss a step the listing's thread was still about to post.
    EXPECT_TRUE(waitUntil([&] { return core->listing.returned() == 2; }));
    MainQueue::drain();
    EXPECT_TRUE(weak.expired());
}

TEST(RemovedDevice, JSONHasExactlyItsThreeKeysAndNeedsEachOfThem) {
    RemovedDevice removed{DeviceIdentifier("00008110-001A2B3C4D5E601E"), "Lab iPhone", "iphone"};
    json written = removed;
    // The whole object is compared, so an extra key in the written JSON fails here just as a
    // missing one does.
    EXPECT_EQ(
        written,
        (json{{"udid", "00008110-001A2B3C4D5E601E"}, {"name", "Lab iPhone"}, {"symbolName", "iphone"}}));
    EXPECT_EQ(written.get<RemovedDevice>(), removed);
    // The UDID is kept and written as it was told, in small letters too.
    const RemovedDevice told{DeviceIdentifier("00008110-001a2b3c4d5e601e"), "Lab iPhone", "iphone"};
    EXPECT_EQ(json(told).at("udid"), "00008110-001a2b3c4d5e601e");
    EXPECT_EQ(json(told).get<RemovedDevice>().udid.text(), "00008110-001a2b3c4d5e601e");
    // The two differ although their UDIDs are equal: DeviceIdentifier ignores letter case, while
    // comparing RemovedDevice values also sees how the UDID is spelled.
    EXPECT_NE(told, removed);
    EXPECT_EQ(told.udid, removed.udid);

    for (const char* key : {"udid", "name", "symbolName"}) {
        SCOPED_TRACE(key);
        // Each round starts from a fresh copy of the complete object, so exactly one key is wrong
        // at a time and the error can be due to that key alone.
        auto missing = written;
        missing.erase(key);
        EXPECT_THROW(missing.get<RemovedDevice>(), json::exception);
        auto notText = written;
        // A number must not be turned into text. json::exception is the base of nlohmann's errors
        // for a missing key and for a wrong type, so one check covers both.
        notText[key] = 7;
        EXPECT_THROW(notText.get<RemovedDevice>(), json::exception);
    }
}

namespace {

// A paired TV in the listing. The flag changes only the state, "connected" or "unavailable"; the
// transport stays, so out of reach is told by the state alone. The "IDENT-" prefix keeps the
// identifier different from the UDID, so such a TV is never taken for an advertised one.
CoreDeviceInfo reachableTV(std::string udid, std::string name, bool reachable = true) {
    auto identifier = "IDENT-" + udid;  // before the move: arguments have no set order
    auto info = tvListing(std::move(udid), std::move(name), std::move(identifier), true);
    info.productType = "AppleTV14,1";
    info.osVersion = "27.0";
    info.transport = "localNetwork";
    info.state = reachable ? "connected" : "unavailable";
    info.visibility = "default";
    return info;
}

// Keeps the order of the records and skips those without a TV status, so an empty answer means no
// TV is listed, not that the registry is empty.
std::vector<std::string> tvUDIDs(const std::vector<DeviceRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (r.tv) out.push_back(r.udid.text());
    return out;
}

}  // namespace

TEST_F(DeviceRegistryTVsTest, ATVListedTwiceHasOneRecordAndItsAdvertisedOneGivesWayOncePaired) {
    makeRegistry(false, false);
    auto advertised = tvListing("ADV-IDENT", "Living Room", "ADV-IDENT");
    advertised.visibility = "default";
    auto known = tvListing("00008110-REAL-TV", "Living Room", "KNOWN-IDENT");
    known.productType = "AppleTV14,1";
    registry->applyCoreDevices({advertised, known});
    // Two entries for one TV yield one record, and while neither is paired the advertised one is
    // the one shown.
    EXPECT_EQ(tvUDIDs(registry->allDevices()), std::vector<std::string>{"ADV-IDENT"});
    // A copy, not a reference. The record itself is gone after the next listing, but its log tag
    // is still needed to find the line about its leaving.
    auto waiting = *registry->anyRecord("ADV-IDENT");
    EXPECT_EQ(waiting.name, "Living Room");
    EXPECT_EQ(waiting.deviceClass, "AppleTV");
    EXPECT_EQ(waiting.tv, (TVStatus{false, false, DeviceIdentifier("ADV-IDENT")}));
    EXPECT_EQ(logged("[" + waiting.logTag() +
                     "] Apple TV, model unknown, tvOS ?: not paired with this computer (CoreDevice: no link, no state, "
                     "default, no UDID yet)"),
              1u);

    // Paired: the known entry stands for the TV, the advertised record leaves.
    known.paired = true;
    known.osVersion = "27.0";
    known.transport = "localNetwork";
    known.state = "connected";
    known.authentication = "manualPairing";
    registry->applyCoreDevices({advertised, known});
    EXPECT_EQ(tvUDIDs(registry->allDevices()), std::vector<std::string>{"00008110-REAL-TV"});
    EXPECT_EQ(logged("[" + waiting.logTag() + "] left: its advertised entry gave way to its paired one"), 1u);
    auto paired = *registry->anyRecord("00008110-REAL-TV");
    EXPECT_EQ(paired.tv, (TVStatus{true, true, DeviceIdentifier("KNOWN-IDENT")}));
    EXPECT_TRUE(paired.coreDeviceWiFi);
    // The name is dereferenced in the next expectation, so an unknown model has to stop the test
    // here.
    ASSERT_TRUE(paired.marketingName().has_value());
    EXPECT_EQ(logged("[" + paired.logTag() + "] Apple TV, " + *paired.marketingName() +
                     ", tvOS 27.0: reached by CoreDevice over the network (CoreDevice: localNetwork, connected, no "
                     "class, manualPairing)"),
              1u);
    // Reached without usbmuxd, its version known: checked on CoreDevice's word.
    ASSERT_TRUE(paired.probe.has_value());
    EXPECT_TRUE(paired.probe->connected);

    // Out of reach it loses that answer; gone from the listing, it leaves.
    known.state = "unavailable";
    registry->applyCoreDevices({known});
    EXPECT_FALSE(registry->anyRecord("00008110-REAL-TV")->probe.has_value());
    // The count covers the whole test. Still 1 means that going out of reach didn't log the
    // "reached" line a second time.
    EXPECT_EQ(logged("reached by CoreDevice over the network"), 1u);
    EXPECT_EQ(logged("tvOS 27.0: paired, not reachable (CoreDevice: localNetwork, unavailable"), 1u);
    registry->applyCoreDevices({});
    EXPECT_TRUE(tvUDIDs(registry->allDevices()).empty());
    EXPECT_EQ(logged("[" + paired.logTag() + "] left: CoreDevice no longer names it"), 1u);
}

TEST_F(DeviceRegistryTVsTest, TheTVEntriesAreLoggedWhenTheyChange) {
    makeRegistry(false, false);
    auto tv = reachableTV("tv-b", "Den");
    tv.shape = "hardware: udid";
    auto advertised = tvListing("tv-a", "Attic", "tv-a");
    registry->applyCoreDevices({tv, advertised});
    // The same two entries the other way round. The log line expected below appears once and names
    // the advertised entry first, although the first call passed it last, so a mere change of
    // order isn't logged.
    registry->applyCoreDevices({advertised, tv});
    EXPECT_EQ(logged("CoreDevice lists 2 Apple TV entries: advertised unpaired no link no state no class [] | known "
                     "paired localNetwork connected default [hardware: udid]"),
              1u);
    registry->applyCoreDevices({tv});
    EXPECT_EQ(logged("CoreDevice lists 1 Apple TV entry: known paired"), 1u);
    // The first empty listing is a change and is logged, the second is not, which leaves one line
    // for the two calls.
    registry->applyCoreDevices({});
    registry->applyCoreDevices({});
    EXPECT_EQ(logged("CoreDevice lists no Apple TV now"), 1u);
}

TEST_F(DeviceRegistryTVsTest, AnAddressUsbmuxdNamesLeavesWhileATVCouldBeIt) {
    makeRegistry(false, false);
    // A device known only by its network address: the address serves as UDID and name, and
    // usbmuxd's network link is all it has.
    DeviceRecord address("fe80::1c2b:3aff:fe4d:5e6f", "fe80::1c2b:3aff:fe4d:5e6f");
    address.networkDeviceID = 12;
    registry->store(address);
    registry->applyCoreDevices({reachableTV("TV-1", "Den", false)});  // paired, out of reach
    EXPECT_TRUE(registry->anyRecord(address.udid.text()).has_value());

    // Only the TV's state differs from the listing before. A TV that is out of reach can't be what
    // answers at this address, so the address may go only now.
    registry->applyCoreDevices({reachableTV("TV-1", "Den")});
    EXPECT_FALSE(registry->anyRecord(address.udid.text()).has_value());
    EXPECT_EQ(logged("[" + address.logTag() + "] off the list: CoreDevice lists an Apple TV, which this address most likely is"),
              1u);
}

TEST_F(DeviceRegistryTVsTest, ARemovedTVComesBackOnlyAfterItWasOutOfReach) {
    makeRegistry(false, false);
    registry->applyCoreDevices({reachableTV("tv-1", "Den")});
    registry->forget("tv-1");
    // The TV was in reach when it was removed. A listing that still shows it connected must not
    // bring it back, or a removal would last only until the next listing.
    registry->applyCoreDevices({reachableTV("tv-1", "Den")});
    EXPECT_TRUE(tvUDIDs(registry->allDevices()).empty());
    // This listing isn't shown either, but it matters: having seen the TV out of reach, the
    // registry takes the next connected entry as a return.
    registry->applyCoreDevices({reachableTV("tv-1", "Den", false)});
    EXPECT_TRUE(tvUDIDs(registry->allDevices()).empty());
    registry->applyCoreDevices({reachableTV("tv-1", "Den")});
    EXPECT_EQ(tvUDIDs(registry->allDevices()), std::vector<std::string>{"tv-1"});

    // Removed while out of reach: back as soon as it is reached.
    registry->applyCoreDevices({reachableTV("tv-1", "Den", false)});
    registry->forget("tv-1");
    registry->applyCoreDevices({reachableTV("tv-1", "Den", false)});
    EXPECT_TRUE(tvUDIDs(registry->allDevices()).empty());
    registry->applyCoreDevices({reachableTV("tv-1", "Den")});
    EXPECT_EQ(tvUDIDs(registry->allDevices()), std::vector<std::string>{"tv-1"});
}

TEST_F(DeviceRegistryTVsTest, ShowingPairableTVsBringsBackARemovedOneAndListsAgain) {
    auto s = scriptedSources();
    s.coreDeviceSource = core;
    registry = DeviceRegistry::create(s);
    // One unpaired and one paired TV, both removed next, so that showing the pairable ones can be
    // seen to bring back just the first.
    registry->applyCoreDevices({tvListing("ADV", "Den", "ADV"), reachableTV("TV-2", "Hall")});
    registry->forget("ADV");
    registry->forget("TV-2");
    EXPECT_TRUE(tvUDIDs(registry->allDevices()).empty());

    registry->showPairableTVs();
    EXPECT_EQ(tvUDIDs(registry->allDevices()), std::vector<std::string>{"ADV"});  // the paired one stays removed
    ASSERT_TRUE(core->listing.waitForCalls(1));
}

TEST_F(DeviceRegistryTVsTest, TVsAreFoundByIdentifierAndByTheNameTheyWerePairedUnder) {
    makeRegistry(false, false);
    registry->applyCoreDevices({reachableTV("TV-1", "Salón de Kim"), reachableTV("TV-2", "Hall"),
                                tvListing("ADV", "Attic", "ADV")});
    // Identifiers are matched without regard to letter case: "ident-tv-1" finds IDENT-TV-1, and
    // "adv" finds an unpaired TV too.
    EXPECT_EQ(registry->appleTV(DeviceIdentifier("ident-tv-1"))->udid.text(), "TV-1");
    EXPECT_EQ(registry->appleTV(DeviceIdentifier("adv"))->udid.text(), "ADV");
    EXPECT_FALSE(registry->appleTV(DeviceIdentifier("IDENT-TV-3")).has_value());

    // The name matches in its loose form: letter case, the accent and the exclamation mark don't
    // count. The set holds the TVs that were paired before and can't be the new one.
    EXPECT_EQ(registry->newlyPairedTV("salon de kim!", {})->udid.text(), "TV-1");
    EXPECT_FALSE(registry->newlyPairedTV("Bedroom", {}).has_value());  // two new paired TVs, neither named so
    EXPECT_EQ(registry->newlyPairedTV("Bedroom", {DeviceIdentifier("TV-1")})->udid.text(), "TV-2");  // the only new one
    // With both TVs paired before, even the exact name "Hall" finds nothing. The set is stronger
    // than the name.
    EXPECT_FALSE(registry->newlyPairedTV("Hall", {DeviceIdentifier("TV-1"), DeviceIdentifier("TV-2")}).has_value());
    // A TV paired before is not new because it was told in other letters then.
    const auto besideTheOldOne = registry->newlyPairedTV("Bedroom", {DeviceIdentifier("tv-1")});
    ASSERT_TRUE(besideTheOldOne.has_value());
    EXPECT_EQ(besideTheOldOne->udid.text(), "TV-2");

    // A removed TV is not found.
    registry->removeFromList("TV-2");
    EXPECT_FALSE(registry->appleTV(DeviceIdentifier("IDENT-TV-2")).has_value());
    // TV-2 would be the only new one and has the right name, but its removal rules it out in the
    // search by name as well.
    EXPECT_FALSE(registry->newlyPairedTV("Hall", {DeviceIdentifier("TV-1")}).has_value());
}

TEST_F(DeviceRegistryTVsTest, ATVPairedUnderItsExactNameIsNotTakenForOneThatDiffersInAccents) {
    makeRegistry(false, false);
    // Without accents both names read "resume", so the loose form fits both TVs. A match that
    // keeps the accents has to be tried first, or the answer would depend on their order.
    registry->applyCoreDevices({reachableTV("TV-PLAIN", "Resume"), reachableTV("TV-ACCENT", "Résumé")});
    struct Case {
        const char* pairedAs;
        const char* udid;
    } cases[] = {
        {"Résumé", "TV-ACCENT"},
        {"RÉSUMÉ", "TV-ACCENT"},
        {"Re\u0301sume\u0301", "TV-ACCENT"},
        {"Resume", "TV-PLAIN"},
        {"resume", "TV-PLAIN"},
    };
    // Letter case is ignored even for É, and an e followed by a combining accent counts as é. The
    // plain spellings must in turn not reach the accented TV.
    for (const auto& c : cases) {
        auto found = registry->newlyPairedTV(c.pairedAs, {});
        ASSERT_TRUE(found.has_value()) << c.pairedAs;
        EXPECT_EQ(found->udid.text(), c.udid) << c.pairedAs;
    }
    // Only the loose form fits the new TV: it is still found.
    EXPECT_EQ(registry->newlyPairedTV("resumé!", {DeviceIdentifier("TV-PLAIN")})->udid.text(), "TV-ACCENT");
}
