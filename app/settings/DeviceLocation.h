#pragma once
// The Location row of a device's Settings tab: a pop-up menu that shows the
// place the device simulates now and offers the city presets, the device's
// location scenarios, no simulated location, typed coordinates (a sheet)
// and a GPX file's route (an open dialog). Every change goes through the
// device settings model; the row keeps no copy of the location, so it shows
// the chosen item at once and falls back by itself when the change fails.
//
//   auto* row = new DeviceLocationRow(model, parent);
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "simulator/SimulatedLocation.h"

class QComboBox;
class QFileDialog;

namespace tolvane {

class CustomCoordinatesSheet;
class DeviceSettingsModel;

// The tag of every menu item, and the menu's current selection.
struct LocationChoice {
    enum class Kind { none, preset, scenario, custom, route, enterCoordinates, importGPX };
    Kind kind = Kind::none;
    std::string name;  // a preset's or a scenario's

    static LocationChoice none() { return {Kind::none, {}}; }
    static LocationChoice preset(std::string name) { return {Kind::preset, std::move(name)}; }
    static LocationChoice scenario(std::string name) { return {Kind::scenario, std::move(name)}; }
    static LocationChoice custom() { return {Kind::custom, {}}; }
    static LocationChoice route() { return {Kind::route, {}}; }
    static LocationChoice enterCoordinates() { return {Kind::enterCoordinates, {}}; }
    static LocationChoice importGPX() { return {Kind::importGPX, {}}; }

    // The item of the location simulated now.
    static LocationChoice current(const std::optional<SimulatedLocation>& location);

    // Names count only for presets and scenarios.
    bool operator==(const LocationChoice& other) const {
        if (kind != other.kind) return false;
        return (kind != Kind::preset && kind != Kind::scenario) || name == other.name;
    }
};

// One line of the menu: a divider, or an item with its text and tag.
struct LocationMenuItem {
    bool divider = false;
    std::string text;
    LocationChoice tag;
};

// The menu, top to bottom, for the location simulated now and the device's
// scenarios.
std::vector<LocationMenuItem> locationMenu(const std::optional<SimulatedLocation>& location,
                                           const std::vector<std::string>& scenarios);
// "%.3f, %.3f" of a place (not localised).
std::string coordinateText(const LocationCoordinate& place);

class DeviceLocationRow : public QWidget {
    Q_OBJECT
  public:
    DeviceLocationRow(std::shared_ptr<DeviceSettingsModel> model, QWidget* parent = nullptr);

    // Carries out a choice of the menu.
    void choose(const LocationChoice& choice);
    QComboBox* menu() const { return menu_; }
    // The menu's lines as shown now.
    const std::vector<LocationMenuItem>& items() const { return items_; }
    // The coordinates sheet and the GPX dialog while they are open.
    CustomCoordinatesSheet* coordinatesSheet() const;
    QFileDialog* gpxDialog() const;

  private:
    void refresh();
    void enterCoordinates();
    void importGPX();

    std::shared_ptr<DeviceSettingsModel> model_;
    QComboBox* menu_;
    std::vector<LocationMenuItem> items_;
    std::vector<int> itemRows_;  // the menu row of each entry of items_ (-1 for a divider)
    bool filling_ = false;
    QPointer<CustomCoordinatesSheet> sheet_;
    QPointer<QFileDialog> gpxDialog_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
