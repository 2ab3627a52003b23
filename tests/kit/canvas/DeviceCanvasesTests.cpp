/*
 * Runs a DeviceCanvases list over in-memory defaults and checks the live canvases as well as the
 * JSON left in storage. The list is stored under "deviceCanvases" as an array of ids and names,
 * while the tiles of a canvas made here go into a record of its own, keyed by its id. A single
 * "deviceCanvas" record is taken over when no list is stored. To see what was really saved, the
 * tests build a second list over the same defaults, since the first one would answer from memory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "canvas/DeviceCanvases.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using nlohmann::json;

namespace {

// The text goes in as raw bytes without being parsed, so malformed records such as "garbage" can
// be planted too.
void putJSON(UserDefaults& defaults, const std::string& key, const std::string& text) {
    defaults.setData(key, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A missing key gives nullopt, which stays distinct from a stored empty array; text that does not
// parse throws and fails the test.
std::optional<json> getJSON(const UserDefaults& defaults, const std::string& key) {
    auto data = defaults.data(key);
    if (!data) return std::nullopt;
    return json::parse(data->begin(), data->end());
}

const std::string twoTiles =
    R"({"items":[{"udid":"A","center":[0,0],"size":[470,980],"scale":1},)"
    R"({"udid":"B","center":[600,0],"size":[470,980],"scale":1}],"zoom":0.5,"offset":[0,0]})";
const std::string noTiles = R"({"items":[],"zoom":0.5,"offset":[0,0]})";

TEST(DeviceCanvases, LoadsTheStoredListAndMigratesTheSingleCanvas) {
    {
        auto defaults = UserDefaults::inMemory();
        DeviceCanvases list(defaults);
        EXPECT_TRUE(list.isEmpty());
        // Loading from empty defaults must not write, not even an empty list.
        EXPECT_TRUE(defaults->keys().empty());
        EXPECT_EQ(list.nextName(), "Canvas");
    }
    {
        auto defaults = UserDefaults::inMemory();
        // An empty list still counts as a stored list, so the single canvas is neither migrated
        // nor deleted.
        putJSON(*defaults, "deviceCanvases", "[]");
        putJSON(*defaults, "deviceCanvas", twoTiles);
        DeviceCanvases list(defaults);
        EXPECT_TRUE(list.isEmpty());
        EXPECT_TRUE(defaults->contains("deviceCanvas"));
    }
    {
        auto defaults = UserDefaults::inMemory();
        putJSON(*defaults, "deviceCanvas", twoTiles);
        DeviceCanvases list(defaults);
        ASSERT_EQ(list.canvases().get().size(), 1u);
        EXPECT_EQ(list.canvases().get()[0]->id(), "main");
        EXPECT_EQ(list.canvases().get()[0]->name().get(), "Canvas");
        EXPECT_EQ(list.canvases().get()[0]->items().get().size(), 2u);
        // The migrated list is written during construction, without waiting for a change.
        EXPECT_EQ(getJSON(*defaults, "deviceCanvases"), json::parse(R"([{"id":"main","name":"Canvas"}])"));
    }
    // With no tiles or unreadable text there is nothing to migrate: the old record goes and an
    // empty list is stored, so the next load takes the stored-list path above.
    for (const auto& record : {noTiles, std::string("garbage")}) {
        auto defaults = UserDefaults::inMemory();
        putJSON(*defaults, "deviceCanvas", record);
        DeviceCanvases list(defaults);
        EXPECT_TRUE(list.isEmpty());
        EXPECT_FALSE(defaults->contains("deviceCanvas"));
        EXPECT_EQ(getJSON(*defaults, "deviceCanvases"), json::array());
    }
    {
        auto defaults = UserDefaults::inMemory();
        // An unknown field is ignored, and a canvas whose own record is unreadable keeps its place
        // and name but has no tiles.
        putJSON(*defaults, "deviceCanvases", R"([{"id":"X","name":"Desk","more":1},{"id":"Y","name":"Empty"}])");
        putJSON(*defaults, "deviceCanvas.X", twoTiles);
        putJSON(*defaults, "deviceCanvas.Y", "broken");
        DeviceCanvases list(defaults);
        ASSERT_EQ(list.canvases().get().size(), 2u);
        EXPECT_EQ(list.canvas("X")->items().get().size(), 2u);
        EXPECT_EQ(list.canvas("Y")->name().get(), "Empty");
        EXPECT_TRUE(list.canvas("Y")->isEmpty());
        EXPECT_EQ(list.canvas("Z"), nullptr);
    }
}

TEST(DeviceCanvases, NamesNewCanvasesAndKeepsTheStoredListInStep) {
    auto defaults = UserDefaults::inMemory();
    DeviceCanvases list(defaults);
    auto first = list.make();
    auto second = list.make();
    EXPECT_EQ(first->name().get(), "Canvas");
    EXPECT_EQ(second->name().get(), "Canvas 2");
    EXPECT_EQ(first->id().size(), 36u);
    EXPECT_EQ(first->key(), "deviceCanvas." + first->id());
    // This frees "Canvas 2". With "Canvas" and "Canvas 3" taken, the next name fills the gap;
    // numbering by count would repeat "Canvas 3".
    list.rename(second, "Canvas 3");
    EXPECT_EQ(list.make()->name().get(), "Canvas 2");
    list.rename(first, "  Desk \n");
    EXPECT_EQ(first->name().get(), "Desk");
    // Blank text is refused, so the canvas keeps its last name.
    list.rename(first, "   ");
    EXPECT_EQ(first->name().get(), "Desk");
    auto draft = list.draft();
    list.rename(draft, "Never");
    EXPECT_NE(draft->name().get(), "Never");
    EXPECT_FALSE(list.contains(draft));
    // Three entries: first, second and the unnamed third from make(); the draft is not counted.
    EXPECT_EQ(getJSON(*defaults, "deviceCanvases")->size(), 3u);
    // A draft writes its own record once it has tiles, and keeps them when adopted.
    draft->add("A", {470, 980}, 1, std::nullopt);
    EXPECT_TRUE(defaults->contains(draft->key()));
    list.adopt(draft);
    // Adopting twice must list the canvas once: 3 + 1 = 4.
    list.adopt(draft);
    EXPECT_EQ(getJSON(*defaults, "deviceCanvases")->size(), 4u);

    // The list and every canvas come back as they were.
    DeviceCanvases reloaded(defaults);
    ASSERT_EQ(reloaded.canvases().get().size(), 4u);
    EXPECT_EQ(reloaded.canvases().get()[0]->name().get(), "Desk");
    EXPECT_EQ(reloaded.canvas(draft->id())->items().get().size(), 1u);
    // The reloaded list has a canvas with this id, yet it is another object, so contains() goes by
    // the object and not by the id.
    EXPECT_FALSE(reloaded.contains(draft));

    list.remove(draft);
    EXPECT_FALSE(defaults->contains(draft->key()));
    // The caller still holds the removed canvas; neither saving it nor adding a tile may bring its
    // record back.
    draft->save();
    draft->add("B", {470, 980}, 1, std::nullopt);
    EXPECT_FALSE(defaults->contains(draft->key()));
    EXPECT_EQ(getJSON(*defaults, "deviceCanvases")->size(), 3u);
}

// A rename is stored by itself, not only by the next change to the list;
// one that is refused stores nothing.
TEST(DeviceCanvases, ARenameIsStoredAtOnceAndARefusedOneChangesNothing) {
    auto defaults = UserDefaults::inMemory();
    DeviceCanvases list(defaults);
    auto desk = list.make();
    auto wall = list.make();
    list.rename(desk, " Desk ");
    // The temporary list reads from storage, so this sees the saved, trimmed name rather than the
    // one in memory.
    EXPECT_EQ(DeviceCanvases(defaults).canvas(desk->id())->name().get(), "Desk");

    const auto stored = getJSON(*defaults, "deviceCanvases");
    // Without this check, two missing records would compare equal below and the test would prove
    // nothing.
    ASSERT_TRUE(stored);
    auto draft = list.draft();
    struct Case {
        const char* what;
        std::shared_ptr<DeviceCanvas> canvas;
        std::string name;
    };
    const std::vector<Case> refused{
        {"blank", desk, " \t\n"},
        {"the same name", desk, "Desk"},
        {"a draft not in the list", draft, "Never"},
        {"no canvas", nullptr, "Nobody"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        list.rename(c.canvas, c.name);
        EXPECT_EQ(getJSON(*defaults, "deviceCanvases"), stored);
        DeviceCanvases reloaded(defaults);
        ASSERT_EQ(reloaded.canvases().get().size(), 2u);
        EXPECT_EQ(reloaded.canvas(desk->id())->name().get(), "Desk");
        EXPECT_EQ(reloaded.canvas(wall->id())->name().get(), "Canvas 2");
    }
}

TEST(DeviceCanvases, RemovesADeviceFromEveryListedCanvas) {
    auto defaults = UserDefaults::inMemory();
    DeviceCanvases list(defaults);
    auto one = list.make();
    auto two = list.make();
    auto draft = list.draft();
    // The draft gets the same tile, to show that removal reaches only canvases in the list.
    for (const auto& c : {one, two, draft}) c->add("A", {470, 980}, 1, std::nullopt);
    two->add("B", {470, 980}, 1, std::nullopt);
    list.removeEverywhere("A");
    EXPECT_TRUE(one->isEmpty());
    EXPECT_EQ(two->items().get().size(), 1u);
    EXPECT_TRUE(draft->contains("A"));
    // The removal must be stored as well, so a fresh list no longer has the tile.
    EXPECT_FALSE(DeviceCanvases(defaults).canvas(one->id())->contains("A"));
}

}  // namespace
