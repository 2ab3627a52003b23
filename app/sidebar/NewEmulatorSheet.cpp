#include "sidebar/NewEmulatorSheet.h"

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/ScreenRoom.h"
#include "android/AndroidRepository.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/EmulatorCreationService.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/TolvaneError.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/HardwareForm.h"
#include "sidebar/LicenseSheet.h"
#include "sidebar/NewEmulatorPreview.h"
#include "sidebar/NewEmulatorStatusLine.h"

namespace tolvane {

namespace {

using SheetServices = AndroidSystemImage::Services;

QString sheetQText(const std::string& text) { return QString::fromStdString(text); }

// The device profiles under a heading for each group, which can't be chosen.
void fillDevicePicker(QComboBox* picker) {
    auto* devices = qobject_cast<QStandardItemModel*>(picker->model());
    std::string group;
    for (const auto& profile : AndroidDeviceProfile::all()) {
        if (profile.group != group) {
            group = profile.group;
            auto* header = new QStandardItem(sheetQText(AndroidDeviceProfile::groupTitle(group)));
            header->setFlags(Qt::NoItemFlags);
            devices->appendRow(header);
        }
        picker->addItem(sheetQText(profile.name), sheetQText(profile.id));
    }
}

}  // namespace

NewEmulatorSheet::NewEmulatorSheet(Needs needs, QWidget* parent, std::optional<AndroidSDK> sdk,
                                   NewEmulatorSheetState::FreeSpace freeSpace)
    : QDialog(parent),
      androidSDK_(std::move(needs.androidSDK)),
      creation_(std::move(needs.creation)),
      registry_(std::move(needs.registry)),
      state_(sdk ? std::move(*sdk) : androidSDK_->sdk(), std::move(freeSpace)) {
    // Inside the screen as it shows and as the screen changes under it.
    ScreenRoom::keepFitted(this);
    setWindowTitle(tr("New Android Emulator"));
    setFixedSize(780, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    preview_ = new NewEmulatorPreview(this);
    preview_->setFixedWidth(270);
    body->addWidget(preview_);
    auto* upright = new QFrame(this);
    upright->setFrameShape(QFrame::VLine);
    body->addWidget(upright);

    auto* form = new QVBoxLayout;
    form->setContentsMargins(16, 12, 16, 12);
    form->addWidget(choiceSection());
    form->addWidget(namingSection());
    form->addWidget(hardwareSection());
    form->addWidget(finishSection());
    form->addStretch(1);
    body->addLayout(form, 1);
    column->addLayout(body, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addLayout(footerRow());
    connectControls();

    watch_.on(androidSDK_->repository().changed(), [this] { repositoryChanged(); });
    watch_.on(androidSDK_->repositoryError().changed(), [this] { refresh(); });
    hadRepository_ = androidSDK_->repository().get() != nullptr;
    state_.loadCatalog(repository());
    state_.updatePlan(repository());
    if (auto image = state_.selectedImage()) shownPath_ = image->path();
    refresh();
}

// The device, the Android version, its services and what they mean.
QWidget* NewEmulatorSheet::choiceSection() {
    auto* choice = new QGroupBox(this);
    auto* choiceForm = new QFormLayout(choice);
    auto* heading = new QLabel(tr("New Android Emulator"), choice);
    heading->setFont(Theme::font(Theme::TextStyle::title3, QFont::DemiBold));
    auto* lead = new QLabel(
        tr("Choose a device and an Android version. Anything missing downloads in the background."), choice);
    lead->setFont(Theme::font(Theme::TextStyle::callout));
    lead->setWordWrap(true);
    Theme::setForeground(lead, Theme::Color::secondary);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(3);
    headings->setContentsMargins(0, 0, 0, 6);
    headings->addWidget(heading);
    headings->addWidget(lead);
    choiceForm->addRow(headings);

    device_ = new QComboBox(choice);
    fillDevicePicker(device_);
    choiceForm->addRow(tr("Device"), device_);
    android_ = new QComboBox(choice);
    choiceForm->addRow(tr("Android"), android_);
    auto* servicesRow = new QHBoxLayout;
    servicesRow->setSpacing(0);
    services_ = new QButtonGroup(this);
    for (auto services : {SheetServices::googlePlay, SheetServices::googleAPIs}) {
        auto* segment = new QPushButton(sheetQText(AndroidSystemImage::title(services)), choice);
        segment->setCheckable(true);
        services_->addButton(segment, static_cast<int>(services));
        servicesRow->addWidget(segment);
    }
    servicesRow->addStretch(1);
    choiceForm->addRow(tr("Services"), servicesRow);
    warning_ = new QLabel(choice);
    warning_->setFont(Theme::font(Theme::TextStyle::caption));
    warning_->setWordWrap(true);
    servicesNote_ = new QLabel(choice);
    servicesNote_->setFont(Theme::font(Theme::TextStyle::caption));
    servicesNote_->setWordWrap(true);
    Theme::setForeground(servicesNote_, Theme::Color::secondary);
    choiceForm->addRow(warning_);
    choiceForm->addRow(servicesNote_);
    return choice;
}

QWidget* NewEmulatorSheet::namingSection() {
    auto* naming = new QGroupBox(this);
    auto* namingForm = new QFormLayout(naming);
    name_ = new QLineEdit(naming);
    namingForm->addRow(tr("Name"), name_);
    return naming;
}

// The hardware's summary and Customize….
QWidget* NewEmulatorSheet::hardwareSection() {
    auto* hardware = new QGroupBox(this);
    auto* hardwareForm = new QFormLayout(hardware);
    auto* hardwareRow = new QHBoxLayout;
    hardwareRow->setSpacing(10);
    hardwareSummary_ = new QLabel(hardware);
    Theme::setForeground(hardwareSummary_, Theme::Color::secondary);
    customize_ = new QPushButton(tr("Customize…"), hardware);
    customize_->setAutoDefault(false);
    hardwareRow->addWidget(hardwareSummary_);
    hardwareRow->addWidget(customize_);
    hardwareRow->addStretch(1);
    hardwareForm->addRow(tr("Hardware"), hardwareRow);
    return hardware;
}

// Starting once ready, and agreeing to the licences.
QWidget* NewEmulatorSheet::finishSection() {
    auto* finish = new QGroupBox(this);
    auto* finishColumn = new QVBoxLayout(finish);
    start_ = new QCheckBox(tr("Start it when it's ready"), finish);
    finishColumn->addWidget(start_);
    agreeRow_ = new QWidget(finish);
    auto* agreeLayout = new QHBoxLayout(agreeRow_);
    agreeLayout->setContentsMargins(0, 0, 0, 0);
    agree_ = new QCheckBox(tr("I agree to the Android SDK License"), agreeRow_);
    readLicense_ = new QPushButton(tr("Read License…"), agreeRow_);
    readLicense_->setFlat(true);
    readLicense_->setAutoDefault(false);
    Theme::setForeground(readLicense_, Theme::Color::accent);
    agreeLayout->addWidget(agree_);
    agreeLayout->addStretch(1);
    agreeLayout->addWidget(readLicense_);
    finishColumn->addWidget(agreeRow_);
    return finish;
}

// The status line, Cancel and Create.
QLayout* NewEmulatorSheet::footerRow() {
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(10);
    status_ = new NewEmulatorStatusLine(this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAutoDefault(false);
    create_ = new QPushButton(tr("Create"), this);
    create_->setDefault(true);
    footer->addWidget(status_, 1);
    footer->addWidget(cancel_);
    footer->addWidget(create_);
    return footer;
}

// Made once every control is filled, so filling them tells the state nothing.
void NewEmulatorSheet::connectControls() {
    connect(device_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        if (refreshing_) return;
        state_.chooseProfile(device_->currentData().toString().toStdString());
        changed();
    });
    connect(android_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        if (refreshing_) return;
        const auto path = android_->currentData().toString().toStdString();
        if (!path.empty()) state_.chooseImage(path);
        changed();
    });
    connect(services_, &QButtonGroup::idClicked, this, [this](int id) {
        state_.chooseServices(SheetServices(id));
        changed();
    });
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.typeName(text.toStdString());
        changed();
    });
    connect(start_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_) return;
        state_.startWhenReady = on;
    });
    connect(agree_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_) return;
        state_.agreed = on;
        changed();
    });
    connect(customize_, &QPushButton::clicked, this, [this] { customizeHardware(); });
    connect(readLicense_, &QPushButton::clicked, this, [this] { readLicense(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(create_, &QPushButton::clicked, this, [this] { createEmulator(); });
}

void NewEmulatorSheet::customizeHardware() {
    if (hardwareForm_) return;
    auto* popup = new HardwareForm(
        state_.hardware, state_.profile(),
        [this](const AndroidHardware& hardware) {
            state_.hardware = hardware;
            changed();
        },
        this);
    popup->setWindowFlag(Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->move(customize_->mapToGlobal(QPoint(0, customize_->height())));
    hardwareForm_ = popup;
    popup->show();
}

void NewEmulatorSheet::readLicense() {
    if (licenseSheet_) return;
    auto* sheet = new LicenseSheet(state_.licensesToShow(repository()), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    licenseSheet_ = sheet;
    sheet->open();
}

NewEmulatorSheet::~NewEmulatorSheet() { loading_.cancel(); }

NewEmulatorSheet* NewEmulatorSheet::open(Needs needs, QWidget* window) {
    auto* sheet = new NewEmulatorSheet(std::move(needs), window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->QDialog::open();
    return sheet;
}

QPushButton* NewEmulatorSheet::servicesButton(AndroidSystemImage::Services services) const {
    return qobject_cast<QPushButton*>(services_->button(static_cast<int>(services)));
}

void NewEmulatorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    // The list is read off the main thread; its outcome comes back through
    // the service's observed values.
    auto androidSDK = androidSDK_;
    loading_ = Task<>::detached([androidSDK] { androidSDK->loadRepository(); }, "emulator sheet list");
}

NewEmulatorSheetState::Repository NewEmulatorSheet::repository() const {
    return {androidSDK_->repository().get().get(), androidSDK_->repositoryError().get()};
}

void NewEmulatorSheet::repositoryChanged() {
    const bool has = androidSDK_->repository().get() != nullptr;
    if (has != hadRepository_) {
        hadRepository_ = has;
        state_.loadCatalog(repository());
        state_.updatePlan(repository());
        if (auto image = state_.selectedImage()) shownPath_ = image->path(); else shownPath_.clear();
    }
    refresh();
}

void NewEmulatorSheet::changed() {
    const auto image = state_.selectedImage();
    const std::string path = image ? image->path() : std::string();
    if (path != shownPath_) {
        shownPath_ = path;
        state_.updatePlan(repository());
    }
    refresh();
}

void NewEmulatorSheet::fillAndroidPicker() {
    const auto entries = state_.versionEntries(repository());
    android_->clear();
    auto* items = qobject_cast<QStandardItemModel*>(android_->model());
    if (entries.placeholder) {
        android_->addItem(sheetQText(*entries.placeholder), QString());
        return;
    }
    for (const auto& image : entries.current)
        android_->addItem(sheetQText(state_.imageLabel(image)), sheetQText(image.path()));
    if (!entries.older.empty()) {
        auto* header = new QStandardItem(tr("Older"));
        header->setFlags(Qt::NoItemFlags);
        items->appendRow(header);
        for (const auto& image : entries.older)
            android_->addItem(sheetQText(state_.imageLabel(image)), sheetQText(image.path()));
    }
    const auto selected = state_.selectedImage();
    android_->setCurrentIndex(selected ? android_->findData(sheetQText(selected->path())) : 0);
}

void NewEmulatorSheet::refresh() {
    refreshing_ = true;
    const auto profile = state_.profile();
    device_->setCurrentIndex(device_->findData(sheetQText(profile.id)));
    fillAndroidPicker();
    servicesButton(state_.services)->setChecked(true);
    const auto warning = state_.oldVersionWarning();
    warning_->setVisible(warning.has_value());
    warning_->setText(sheetQText(warning.value_or("")));
    servicesNote_->setText(sheetQText(state_.servicesNote()));
    if (name_->text().toStdString() != state_.name) name_->setText(sheetQText(state_.name));
    hardwareSummary_->setText(sheetQText(state_.hardware.summary()));
    start_->setChecked(state_.startWhenReady);
    agreeRow_->setVisible(!state_.plan().licenses.empty());
    agree_->setChecked(state_.agreed);
    status_->setStatus(state_.status(repository()));
    create_->setEnabled(state_.canCreate(repository()));
    preview_->setValues(profile, state_.selectedImage(), state_.services, state_.hardware, state_.emulatorName());
    refreshing_ = false;
}

void NewEmulatorSheet::createEmulator() {
    if (!state_.canCreate(repository())) return;
    std::set<std::string> taken = AndroidEmulatorDefinition::existingAVDNames(state_.sdk().avdHome);
    if (const auto& creator = creation_->creator) taken.merge(creator->reservedNames());
    for (const auto& emulator : registry_->androidList().emulators) taken.insert(emulator.avdName);
    const auto made = state_.emulatorToMake(taken);
    if (!made) return;
    try {
        creation_->createEmulator(*made, state_.plan().items, state_.plan().licenses, state_.startWhenReady);
    } catch (const std::exception& error) {
        auto* alert = new QMessageBox(QMessageBox::Warning, tr("Couldn't Create the Emulator"),
                                      tr("Couldn't Create the Emulator"), QMessageBox::Ok, this);
        alert->setInformativeText(OutsideText::failure(error));
        OutsideText::plain(alert);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        errorAlert_ = alert;
        alert->open();
        return;
    }
    accept();
}

}  // namespace tolvane
