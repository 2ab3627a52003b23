/*
 * Turns the location that the device settings model holds into the lines of a pop-up menu, and a
 * picked line back into a command to that model. A LocationChoice links the two: locationMenu()
 * tags each item with one, refresh() selects the item whose tag equals LocationChoice::current(),
 * and choose() acts on the tag of the picked item. Typed coordinates and GPX files take a detour
 * through a dialog, whose result goes straight to the model. The model's change signal then brings
 * the row back to refresh().
 */
#include "settings/DeviceLocation.h"

#include <QtCore/QMimeDatabase>
#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <cstdio>

#include "foundation/Localization.h"
#include "settings/CustomCoordinatesSheet.h"
#include "settings/DeviceSettingsModel.h"

namespace tolvane {

namespace {

QString menuText(const std::string& text) {
    return QString::fromStdString(text);
}
std::string locationWord(const char* text) {
    return Localization::lookup(text);
}

}  // namespace

LocationChoice LocationChoice::current(const std::optional<SimulatedLocation>& location) {
    // A coordinate that matches a preset counts as that preset, whichever way it was entered. Any
    // other coordinate is custom, and what is neither a coordinate nor a scenario is taken for a
    // route.
    if (!location) return LocationChoice::none();
    if (const auto* place = location->asCoordinate()) {
        if (auto named = LocationPreset::named(*place)) return LocationChoice::preset(named->name);
        return LocationChoice::custom();
    }
    if (const auto* scenario = location->asScenario()) return LocationChoice::scenario(scenario->name);
    return LocationChoice::route();
}

std::string coordinateText(const LocationCoordinate& place) {
    // Room to spare for places in range: the longest, "-90.000, -180.000", has 17 characters. A
    // place at 48.85837, 2.294481 reads "48.858, 2.294".
    char text[64];
    std::snprintf(text, sizeof text, "%.3f, %.3f", place.latitude, place.longitude);
    return text;
}

std::vector<LocationMenuItem> locationMenu(const std::optional<SimulatedLocation>& location,
                                           const std::vector<std::string>& scenarios) {
    std::vector<LocationMenuItem> items;
    auto item = [&](std::string text, LocationChoice tag) {
        items.push_back({false, std::move(text), std::move(tag)});
    };
    auto divider = [&] { items.push_back({true, {}, {}}); };
    item(locationWord("None"), LocationChoice::none());
    divider();
    for (const auto& preset : LocationPreset::all()) item(preset.name, LocationChoice::preset(preset.name));
    if (!scenarios.empty()) {
        divider();
        for (const auto& name : scenarios) item(name, LocationChoice::scenario(name));
    }
    divider();
    // An item for what runs now, only when no preset or scenario item could stand for it. The
    // preset test is the one in LocationChoice::current(), so a custom choice finds its item here.
    // With no location, the commands follow the divider directly.
    if (location) {
        if (const auto* place = location->asCoordinate(); place && !LocationPreset::named(*place))
            item(coordinateText(*place), LocationChoice::custom());
        if (const auto* route = location->asRoute()) item(route->name, LocationChoice::route());
    }
    item(locationWord("Custom Coordinates\u2026"), LocationChoice::enterCoordinates());
    item(locationWord("Import GPX File\u2026"), LocationChoice::importGPX());
    return items;
}

DeviceLocationRow::DeviceLocationRow(std::shared_ptr<DeviceSettingsModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), menu_(new QComboBox(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(menu_);
    menu_->setAccessibleName(tr("Location"));
    // As wide as the row gives, and no wider than a short name needs at
    // least: the longest scenario's name would otherwise set the inspector's
    // least width, and the tab would scroll sideways at the window's usual
    // size. A longer name is cut in the closed menu, whole in the open one.
    menu_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    menu_->setMinimumContentsLength(10);
    menu_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(menu_, &QComboBox::activated, this, [this](int menuRow) {
        // The combo box counts separators as rows too, so the picked row is looked up in
        // itemRows_. A divider's -1 matches no row.
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (itemRows_[i] == menuRow) {
                // A copy, because choose() ends in refresh(), which may replace items_ while the
                // choice is still in use.
                const auto choice = items_[i].tag;
                choose(choice);
                return;
            }
    });
    watch_.on(model_->changed, [this] { refresh(); });
    refresh();
}

CustomCoordinatesSheet* DeviceLocationRow::coordinatesSheet() const {
    return sheet_;
}
QFileDialog* DeviceLocationRow::gpxDialog() const {
    return gpxDialog_;
}

void DeviceLocationRow::refresh() {
    auto items = locationMenu(model_->location(), model_->scenarios());
    const auto current = LocationChoice::current(model_->location());
    filling_ = true;
    // The menu is rebuilt only when a line differs; a mere change of selection leaves its rows
    // alone.
    const bool same =
        items.size() == items_.size() &&
        std::equal(items.begin(), items.end(), items_.begin(), [](const auto& a, const auto& b) {
            return a.divider == b.divider && a.text == b.text && a.tag == b.tag;
        });
    if (!same) {
        items_ = std::move(items);
        // itemRows_ is filled in step with items_, one entry each. For "None", a divider and a
        // first preset it holds 0, -1, 2.
        itemRows_.clear();
        menu_->clear();
        for (const auto& item : items_) {
            if (item.divider) {
                itemRows_.push_back(-1);
                menu_->insertSeparator(menu_->count());
            } else {
                itemRows_.push_back(menu_->count());
                menu_->addItem(menuText(item.text));
            }
        }
    }
    // The item of the current state; none when no item carries it (a
    // scenario the device doesn't list).
    int selected = -1;
    // A divider carries a default tag, which equals none(), so dividers have to be passed over.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].divider && items_[i].tag == current) {
            selected = itemRows_[i];
            break;
        }
    // An index of -1 leaves the closed menu without a selection. Setting the index from code
    // doesn't emit activated, so this never leads back into choose().
    menu_->setCurrentIndex(selected);
    filling_ = false;
}

void DeviceLocationRow::choose(const LocationChoice& choice) {
    using K = LocationChoice::Kind;
    switch (choice.kind) {
        case K::none:
            model_->setLocation(std::nullopt, locationWord("stop simulating the location"));
            break;
        case K::preset:
            // The choice carries only the preset's name; its coordinate is looked up again, and a
            // name not in the list sends nothing.
            for (const auto& preset : LocationPreset::all())
                if (preset.name == choice.name) {
                    model_->setLocation(SimulatedLocation::coordinate(preset.coordinate),
                                        Localization::lookup(LocalizedString("simulate %@", {preset.name})));
                    break;
                }
            break;
        case K::scenario:
            model_->setLocation(SimulatedLocation::scenario(choice.name),
                                Localization::lookup(LocalizedString("run %@", {choice.name})));
            break;
        case K::custom:
        case K::route:
            // These only show what runs now.
            break;
        case K::enterCoordinates:
            enterCoordinates();
            break;
        case K::importGPX:
            importGPX();
            break;
    }
    // The menu shows the model's state, not the item picked: a command, an
    // ignored choice or one that failed falls back by itself.
    refresh();
}

void DeviceLocationRow::enterCoordinates() {
    // One sheet at a time: the pointer clears itself when the sheet is deleted, and the command
    // works again.
    if (sheet_) return;
    // From the coordinate simulated now, else from the first preset.
    LocationCoordinate start = LocationPreset::all().front().coordinate;
    if (const auto& location = model_->location())
        if (const auto* place = location->asCoordinate()) start = *place;
    // The sheet belongs to the window, not to this row, so it can outlast both row and model. The
    // weak pointer keeps the callback from holding the model alive, and a late confirmation is
    // dropped.
    std::weak_ptr<DeviceSettingsModel> weak = model_;
    sheet_ = new CustomCoordinatesSheet(
        start.latitude, start.longitude,
        [weak](double latitude, double longitude) {
            auto model = weak.lock();
            if (!model) return;
            const LocationCoordinate place{latitude, longitude};
            model->setLocation(SimulatedLocation::coordinate(place),
                               Localization::lookup(LocalizedString("simulate %@", {coordinateText(place)})));
        },
        window());
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    // However the sheet ends, it is closed and so deleted, which empties sheet_ for the next time.
    connect(sheet_, &QDialog::finished, sheet_, &QWidget::close);
    sheet_->open();
}

void DeviceLocationRow::importGPX() {
    if (gpxDialog_) return;
    gpxDialog_ = new QFileDialog(window(), tr("Import GPX File"));
    gpxDialog_->setAttribute(Qt::WA_DeleteOnClose);
    gpxDialog_->setFileMode(QFileDialog::ExistingFile);
    gpxDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    // The desktop's type for ".gpx" files; XML documents when it has none.
    const auto gpx =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("route.gpx"), QMimeDatabase::MatchExtension);
    // The lookup goes by the name's extension alone, so no route.gpx has to exist. An unknown
    // extension yields the default type, which would not narrow the list.
    gpxDialog_->setMimeTypeFilters({gpx.isDefault() ? QStringLiteral("application/xml") : gpx.name()});
    std::weak_ptr<DeviceSettingsModel> weak = model_;
    // With this row as the context the connection ends with the row, though the dialog belongs to
    // the window. Cancelling selects no file and leaves the location as it is.
    connect(gpxDialog_, &QFileDialog::fileSelected, this, [weak](const QString& file) {
        if (auto model = weak.lock()) model->simulateGPX(file.toStdString());
    });
    gpxDialog_->open();
}

}  // namespace tolvane
