// The removed-device list and the enclosure-colour cache as they live in a
// real user-defaults file: read when the registry starts, folded in from the
// older list once, and kept whole when one stored entry can't be read.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordBuilders.h"
#include "RegistryHarness.h"
#include "foundation/Text.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using nlohmann::json;

namespace {

// Keeps the defaults in one file of a temporary folder. reopen makes a new UserDefaults on that
// file each time, so a check through it sees what reached the disk, not what the registry holds in
// memory.
class StoredDeviceCachesTest : public RegistryHarness {
  protected:
    // The defaults as a fresh launch reads them from the file.
    std::shared_ptr<UserDefaults> reopen() { return UserDefaults::file(folder / "defaults.json"); }

    // A missing key gives an empty list; data that is not JSON throws out of the parse and fails
    // the test.
    std::vector<RemovedDevice> storedRemoved() {
        auto data = reopen()->data("removedDevices");
        if (!data) return {};
        return json::parse(data->begin(), data->end()).get<std::vector<RemovedDevice>>();
    }

    TempDir folder;
};

}  // namespace

// Each case is a launch of its own on a new file. In the letter-case row, ABC-1 matches the stored
// abc-1 and adds nothing, so the name Desk iPhone stays, while old-2, listed twice, is added once
// with its UDID as the name and the iphone symbol.
TEST_F(StoredDeviceCachesTest, RemovedDevicesAreReadAndTheOlderListIsFoldedInOnce) {
    struct Case {
        const char* what;
        std::optional<std::string> removed;  // the stored "removedDevices" data
        std::optional<json> older;           // the stored "hiddenUnsupportedDevices"
        std::vector<RemovedDevice> expected;
        bool written;  // "removedDevices" rewritten and the older key gone
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, {}, false},
        {"only the older list",
         std::nullopt,
         json::array({"ABC"}),
         {{DeviceIdentifier("ABC"), "ABC", "iphone"}},
         true},
        {"an older UDID in another letter case",
         R"([{"udid":"abc-1","name":"Desk iPhone","symbolName":"iphone"}])",
         json::array({"ABC-1", "old-2", "old-2"}),
         {{DeviceIdentifier("abc-1"), "Desk iPhone", "iphone"},
          {DeviceIdentifier("old-2"), "old-2", "iphone"}},
         true},
        {"an empty older list stays and writes nothing",
         R"([{"udid":"abc-1","name":"Desk iPhone","symbolName":"ipad"}])",
         json::array(),
         {{DeviceIdentifier("abc-1"), "Desk iPhone", "ipad"}},
         false},
        {"an older list without texts counts as empty", std::nullopt, json::array({1, true}), {}, false},
        {"a bad entry of each list is skipped, the others stay",
         R"([{"udid":"a","name":"A"},{"udid":"b","name":"B","symbolName":"ipad"},7])",
         json::array({"c", 12, "d"}),
         {{DeviceIdentifier("b"), "B", "ipad"},
          {DeviceIdentifier("c"), "c", "iphone"},
          {DeviceIdentifier("d"), "d", "iphone"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder / "defaults.json");
        {
            // nullopt leaves a key out altogether, a different case from storing an empty list.
            // The block lets go of this writer before the file is read again.
            auto stored = reopen();
            if (c.removed) stored->setData("removedDevices", text::bytes(*c.removed));
            if (c.older) stored->set("hiddenUnsupportedDevices", *c.older);
        }
        auto before = reopen()->data("removedDevices");

        // makeRegistry passes on the pointer that defaults holds at that moment, so the reopened
        // file has to be set first. The registry is never started here: the removed devices are
        // there once it is made.
        defaults = reopen();
        makeRegistry(false, false);
        EXPECT_EQ(registry->removedDevices(), c.expected);

        auto after = reopen();
        if (c.written) {
            EXPECT_EQ(storedRemoved(), c.expected);
            EXPECT_FALSE(after->contains("hiddenUnsupportedDevices"));
        } else {
            // An older list that yields no entry is left under its key: both [] and [1, true] must
            // still be there.
            EXPECT_EQ(after->data("removedDevices"), before);
            EXPECT_EQ(after->object("hiddenUnsupportedDevices"), c.older);
        }
        registry.reset();
    }
}

// The number 7 as a name makes the first entry unreadable. The write after the removal keeps b and
// puts the new entry last; the unreadable one is not written back.
TEST_F(StoredDeviceCachesTest, AnUnreadableRemovedEntryCostsNoOtherEntryAtTheNextWrite) {
    reopen()->setData("removedDevices",
                      text::bytes(R"([{"udid":"a","name":7,"symbolName":"iphone"},)"
                            R"({"udid":"b","name":"Bench iPhone","symbolName":"iphone"}])"));
    defaults = reopen();
    makeRegistry(false, false);
    // Stored before the removal because the removed entry takes its name, Lab iPhone, from this
    // record.
    registry->store(realDevice("iPhone18,1", "iPhone"));
    registry->removeFromList("00008110-001A2B3C4D5E601E");

    const std::vector<RemovedDevice> expected = {
        {DeviceIdentifier("b"), "Bench iPhone", "iphone"},
        {DeviceIdentifier("00008110-001A2B3C4D5E601E"), "Lab iPhone", "iphone"}};
    EXPECT_EQ(storedRemoved(), expected);
}

// B holds a number where a text is expected, so it is missing from the colours read, yet writing
// the new device's colour leaves it in the file as 7. The device answers with the number 2, which
// the record and the file both hold as text.
TEST_F(StoredDeviceCachesTest, TheColourCacheSkipsAValueItCannotReadAndKeepsItWhenWriting) {
    reopen()->set("deviceEnclosureColors", json{{"A", "1"}, {"B", 7}, {"C", "3"}});
    defaults = reopen();
    DeviceRegistry::Sources s;
    s.defaults = defaults;
    std::atomic<int> reads = 0;
    s.loadValues = [&](std::int64_t, const std::optional<std::string>& key) -> json {
        ++reads;
        EXPECT_EQ(key, "DeviceEnclosureColor");
        return {{"DeviceEnclosureColor", 2}};
    };
    registry = DeviceRegistry::create(s);
    EXPECT_EQ(registry->storedEnclosureColors(),
              (std::map<std::string, std::string>{{"A", "1"}, {"C", "3"}}));

    registry->store(realDevice("iPhone18,1", "iPhone"));
    registry->requestEnclosureColor("00008110-001A2B3C4D5E601E", 3);
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return registry->anyRecord("00008110-001A2B3C4D5E601E")->enclosureColor == "2"; }));

    // Every other entry is still in the file, the one it could not read too.
    EXPECT_EQ(reopen()->object("deviceEnclosureColors"),
              (json{{"A", "1"}, {"B", 7}, {"C", "3"}, {"00008110-001A2B3C4D5E601E", "2"}}));
    EXPECT_EQ(reads.load(), 1);
}

// A text, an array and null are each the wrong kind of value: the registry is still made and
// simply has no colours. Each pass overwrites the key, so the file need not be removed in between.
TEST_F(StoredDeviceCachesTest, AColourCacheThatIsNoDictionaryReadsAsEmpty) {
    for (const json& stored : {json("red"), json::array({"1", "2"}), json(nullptr)}) {
        SCOPED_TRACE(stored.dump());
        auto file = reopen();
        file->set("deviceEnclosureColors", stored);
        defaults = file;
        makeRegistry(false, false);
        EXPECT_TRUE(registry->storedEnclosureColors().empty());
        registry.reset();
    }
}
