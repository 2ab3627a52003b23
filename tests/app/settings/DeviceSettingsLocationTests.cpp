// The Location row of the Settings tab: its menu by the location simulated
// now and the device's scenarios, the item it marks, what each choice does
// to a stand-in simulator, the coordinates sheet's range rule and its
// starting place, and a GPX file chosen in the open dialog.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "DeviceSettingsRig.h"
#include "settings/CustomCoordinatesSheet.h"
#include "settings/DeviceLocation.h"
#include "settings/DeviceSettingsModel.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Turns a menu into its texts in order, with "—" for a divider, so that one vector comparison
// checks the items, their order and where the dividers stand.
std::vector<std::string> locationTexts(const std::vector<LocationMenuItem>& items) {
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(item.divider ? "—" : item.text);
    return texts;
}

// Takes the names from the preset table itself, so the expected menus below follow it when a
// preset is added or moved.
std::vector<std::string> presetNames() {
    std::vector<std::string> names;
    for (const auto& preset : LocationPreset::all()) names.push_back(preset.name);
    return names;
}

struct LocationRowFixture : ::testing::Test {
    // The rig is declared before the model because the model's initializer uses rig.session;
    // members are built in this order and destroyed in reverse.
    DeviceSettingsRig rig;
    std::shared_ptr<DeviceSettingsModel> model = DeviceSettingsModel::make(rig.session);
    std::unique_ptr<DeviceLocationRow> row;

    // Builds the row only once load() has called back and the lists are there, so the tests can
    // use the model's scenarios straight away. A failed assertion here keeps the test body from
    // running with a null row.
    void SetUp() override {
        rig.report(EngineStatus::Phase::streaming);
        bool done = false;
        model->load([&] { done = true; });
        ASSERT_TRUE(runEventsUntil([&] { return done && model->listed(); }));
        row = std::make_unique<DeviceLocationRow>(model);
    }
    // Waits until no change is on its way. A failed assertion ends only this helper, and the
    // calling test goes on to its next line.
    void settled() {
        ASSERT_TRUE(runEventsUntil([&] { return model->changing() == 0; }));
    }
    QString shownItem() const { return row->menu()->currentText(); }
};

}  // namespace

TEST(LocationMenu, ItemsFollowTheLocationAndTheScenarios) {
    std::vector<std::string> plain{"None", "—"};
    for (const auto& name : presetNames()) plain.push_back(name);
    plain.insert(plain.end(), {"—", "Custom Coordinates…", "Import GPX File…"});
    EXPECT_EQ(locationTexts(locationMenu(std::nullopt, {})), plain);

    std::vector<std::string> withScenarios{"None", "—"};
    for (const auto& name : presetNames()) withScenarios.push_back(name);
    // The numeric item rounds to three decimals: 51.50741 becomes 51.507 and -0.12775 becomes
    // -0.128. The scenarios get a group of their own between two dividers.
    withScenarios.insert(withScenarios.end(), {"—", "City Run", "Freeway Drive", "—", "51.507, -0.128",
                                               "Custom Coordinates…", "Import GPX File…"});
    // Just off the London preset (51.5074, -0.1278) on purpose: the exact pair would count as the
    // preset and not as a custom place.
    const auto near = SimulatedLocation::coordinate({51.50741, -0.12775});
    EXPECT_EQ(locationTexts(locationMenu(near, {"City Run", "Freeway Drive"})), withScenarios);

    LocationRoute route("Morning Run", {{1, 2}, {3, 4}}, 20);
    const auto items = locationMenu(SimulatedLocation::route(route), {});
    // The last two items are the coordinates and GPX commands, so the third from the end is the
    // one that stands for the running route.
    EXPECT_EQ(items[items.size() - 3].text, "Morning Run");
    EXPECT_EQ(items[items.size() - 3].tag, LocationChoice::route());
}

TEST(LocationMenu, TheCurrentChoiceMatchesPresetsExactlyAndNamesScenarios) {
    struct Case {
        const char* what;
        std::optional<SimulatedLocation> location;
        LocationChoice expected;
    };
    // The first two coordinates differ by 0.00001 degrees of latitude, and that is enough to turn
    // a preset into a custom choice.
    const Case cases[] = {
        {"nothing", std::nullopt, LocationChoice::none()},
        {"London exactly", SimulatedLocation::coordinate({51.5074, -0.1278}),
         LocationChoice::preset("London, England")},
        {"near London", SimulatedLocation::coordinate({51.50741, -0.1278}), LocationChoice::custom()},
        {"a scenario", SimulatedLocation::scenario("City Run"), LocationChoice::scenario("City Run")},
        {"a route", SimulatedLocation::route(LocationRoute("R", {{1, 2}, {3, 4}}, 5)),
         LocationChoice::route()},
    };
    for (const auto& c : cases) EXPECT_EQ(LocationChoice::current(c.location), c.expected) << c.what;

    // A scenario the device doesn't list: no item carries it.
    const auto running = SimulatedLocation::scenario("Nowhere Walk");
    // Dividers are passed over first, so whatever tag a divider holds can't decide the result.
    for (const auto& item : locationMenu(running, {"City Run"}))
        EXPECT_FALSE(!item.divider && item.tag == LocationChoice::current(running)) << item.text;
}

TEST_F(LocationRowFixture, ChoicesReachTheSimulatorAndTheMenuShowsTheState) {
    EXPECT_EQ(shownItem(), "None");
    row->choose(LocationChoice::preset("Tokyo, Japan"));
    // Checked before settled(), so the menu has to show the choice without waiting for the
    // simulator's answer.
    EXPECT_EQ(shownItem(), "Tokyo, Japan") << "at once";
    settled();
    EXPECT_EQ(rig.deviceLocation()["kind"], "coordinate");
    EXPECT_EQ(rig.deviceLocation()["latitude"], 35.6762);

    // front() on an empty vector is undefined, so the test stops here if there are no scenarios.
    ASSERT_FALSE(model->scenarios().empty());
    // A copy of the name, which stays valid whatever the model does with its list during the
    // changes below.
    const auto scenario = model->scenarios().front();
    row->choose(LocationChoice::scenario(scenario));
    settled();
    EXPECT_EQ(rig.deviceLocation()["name"], scenario);
    EXPECT_EQ(shownItem().toStdString(), scenario);

    // Display-only items and unknown presets change nothing.
    row->choose(LocationChoice::preset("Atlantis"));
    row->choose(LocationChoice::route());
    row->choose(LocationChoice::custom());
    // Read without waiting first: a change counts as soon as it is asked for, so zero here means
    // that none of the three choices began one.
    EXPECT_EQ(model->changing(), 0);
    EXPECT_FALSE(row->coordinatesSheet());
    EXPECT_EQ(rig.deviceLocation()["name"], scenario);

    row->choose(LocationChoice::none());
    settled();
    EXPECT_TRUE(rig.deviceLocation().is_null());
    EXPECT_EQ(shownItem(), "None");
}

TEST_F(LocationRowFixture, TheSheetStartsFromTheCoordinateAndTakesOnlyPlacesInRange) {
    // While a scenario runs, the sheet starts at the first preset.
    row->choose(LocationChoice::scenario(model->scenarios().front()));
    settled();
    row->choose(LocationChoice::enterCoordinates());
    ASSERT_TRUE(row->coordinatesSheet());
    auto* sheet = row->coordinatesSheet();
    // The first preset's coordinate, used because a running scenario has no single place to start
    // from.
    EXPECT_EQ(sheet->latitude(), 37.3349);
    EXPECT_EQ(sheet->longitude(), -122.009);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    struct Case {
        const char* latitude;
        const char* longitude;
        bool valid;
    };
    // Both limits belong to the range: 90 and 180 pass, while 90.000001 fails. Text that isn't a
    // number, such as "north", is treated like a value out of range.
    for (const auto& c : {Case{"90", "180", true}, Case{"-90", "-180", true}, Case{"90.000001", "0", false},
                          Case{"0", "-180.5", false}, Case{"north", "0", false}}) {
        sheet->latitudeField()->setText(c.latitude);
        sheet->longitudeField()->setText(c.longitude);
        EXPECT_EQ(sheet->setButton()->isEnabled(), c.valid) << c.latitude << ", " << c.longitude;
        // isHidden() tells whether the label itself was hidden. isVisible() would also depend on
        // the windows around it being shown.
        EXPECT_EQ(sheet->rangeMessage()->isHidden(), c.valid);
    }
    // The text uses the minus sign U+2212 and not the ASCII hyphen, so the comparison needs the
    // escapes.
    EXPECT_EQ(sheet->rangeMessage()->text(),
              "Latitude goes from \u221290 to 90, longitude from \u2212180 to 180.");

    sheet->latitudeField()->setText("48.1374");
    sheet->longitudeField()->setText("11.5755");
    // click() does nothing on a disabled button, so both fields must hold a valid pair by now.
    sheet->setButton()->click();
    settled();
    // The sheet goes away while events run, so its pointer is waited for and not checked right
    // after the click.
    ASSERT_TRUE(runEventsUntil([&] { return !row->coordinatesSheet(); }));
    EXPECT_EQ(rig.deviceLocation()["latitude"], 48.1374);
    EXPECT_EQ(shownItem(), "48.137, 11.575") << "the numeric item";

    // Opened again it starts there; Escape changes nothing.
    row->choose(LocationChoice::enterCoordinates());
    ASSERT_TRUE(row->coordinatesSheet());
    // The full 48.1374 comes back, not the 48.137 of the menu text: the sheet starts from the
    // simulated coordinate itself.
    EXPECT_EQ(row->coordinatesSheet()->latitude(), 48.1374);
    // 10 is a latitude in range, so it is the Escape key, and not the range rule, that keeps it
    // from the simulator.
    row->coordinatesSheet()->latitudeField()->setText("10");
    QTest::keyClick(row->coordinatesSheet(), Qt::Key_Escape);
    ASSERT_TRUE(runEventsUntil([&] { return !row->coordinatesSheet(); }));
    EXPECT_EQ(model->changing(), 0);
    EXPECT_EQ(rig.deviceLocation()["latitude"], 48.1374);
}

TEST_F(LocationRowFixture, AGPXFileChosenInTheDialogPlaysAsARouteNamedAfterIt) {
    TempDir folder;
    const auto file = folder.path() / "Harbour Loop.gpx";
    // Two route points and no name element: "Harbour Loop" can only come from the file's name
    // without its extension.
    writeFile(file, R"(<?xml version="1.0"?><gpx version="1.1"><rte>
<rtept lat="-33.8688" lon="151.2093"/><rtept lat="-33.8600" lon="151.2100"/></rte></gpx>)");
    row->choose(LocationChoice::importGPX());
    ASSERT_TRUE(row->gpxDialog());
    auto* dialog = row->gpxDialog();
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    dialog->selectFile(QString::fromStdString(file.string()));
    // QFileDialog declares accept() protected while QDialog has it public. The call through the
    // base still reaches QFileDialog's override, as accept() is virtual.
    static_cast<QDialog*>(dialog)->accept();
    // The route is waited for before settled(), which would return at once if the file were still
    // being read and no change had begun. The location is tested first because asRoute() needs one
    // to be called on.
    ASSERT_TRUE(runEventsUntil([&] { return model->location() && model->location()->asRoute(); }));
    settled();
    EXPECT_EQ(shownItem(), "Harbour Loop");
    EXPECT_EQ(rig.deviceLocation()["kind"], "route");

    // Cancelled: nothing happens.
    row->choose(LocationChoice::importGPX());
    ASSERT_TRUE(runEventsUntil([&] { return row->gpxDialog() != nullptr; }));
    row->gpxDialog()->reject();
    // Lets anything the rejected dialog may have queued run before the checks that nothing
    // changed.
    runEvents();
    EXPECT_EQ(model->changing(), 0);
    EXPECT_FALSE(model->error());
}
