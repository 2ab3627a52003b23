#include "sidebar/HardwareForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <thread>

#include "common/Theme.h"

namespace tolvane {

namespace {

// Steps through the memory sizes on offer, not through gigabytes.
class MemorySizeStepper : public QSpinBox {
  public:
    using QSpinBox::QSpinBox;

  protected:
    QString textFromValue(int position) const override {
        const auto& steps = AndroidHardware::memorySteps();
        return QStringLiteral("%1 GB").arg(steps.at(std::clamp<std::size_t>(position, 0, steps.size() - 1)));
    }
};

int memoryPosition(int memoryGB) {
    const auto& steps = AndroidHardware::memorySteps();
    const auto found = std::find(steps.begin(), steps.end(), memoryGB);
    return found == steps.end() ? 2 : static_cast<int>(found - steps.begin());
}

template <class E>
QComboBox* hardwareCasePicker(QWidget* parent, std::initializer_list<E> cases) {
    auto* picker = new QComboBox(parent);
    for (auto value : cases)
        picker->addItem(QString::fromStdString(AndroidHardware::title(value)), static_cast<int>(value));
    return picker;
}

}  // namespace

int HardwareForm::maximumCores() {
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(processors, 8);
}

HardwareForm::HardwareForm(AndroidHardware hardware, const AndroidDeviceProfile& profile, Write write,
                           QWidget* parent)
    : QFrame(parent), hardware_(hardware), write_(std::move(write)) {
    using G = AndroidHardware::Graphics;
    using C = AndroidHardware::Camera;
    using N = AndroidHardware::Network;
    setFixedSize(360, 470);
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);

    auto* first = new QGroupBox(this);
    auto* firstForm = new QFormLayout(first);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Hardware"), first);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    auto* profileName = new QLabel(QString::fromStdString(profile.name), first);
    Theme::setForeground(profileName, Theme::Color::secondary);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(profileName);
    firstForm->addRow(header);
    memory_ = new MemorySizeStepper(first);
    memory_->setRange(0, static_cast<int>(AndroidHardware::memorySteps().size()) - 1);
    firstForm->addRow(tr("Memory"), memory_);
    cores_ = new QSpinBox(first);
    cores_->setRange(1, maximumCores());
    firstForm->addRow(tr("CPU cores"), cores_);
    storage_ = new QComboBox(first);
    for (int size : AndroidHardware::storageSteps()) storage_->addItem(QStringLiteral("%1 GB").arg(size), size);
    firstForm->addRow(tr("Storage"), storage_);
    column->addWidget(first);

    auto* second = new QGroupBox(this);
    auto* secondForm = new QFormLayout(second);
    graphics_ = hardwareCasePicker(second, {G::macGPU, G::software});
    secondForm->addRow(tr("Graphics"), graphics_);
    startup_ = new QComboBox(second);
    startup_->addItem(tr("Quick Boot"), true);
    startup_->addItem(tr("Cold Boot"), false);
    secondForm->addRow(tr("Startup"), startup_);
    keyboard_ = new QCheckBox(second);
    secondForm->addRow(tr("Type with this computer's keyboard"), keyboard_);
    column->addWidget(second);

    auto* third = new QGroupBox(this);
    auto* thirdForm = new QFormLayout(third);
    front_ = hardwareCasePicker(third, {C::emulated, C::virtualScene, C::macCamera, C::none});
    back_ = hardwareCasePicker(third, {C::emulated, C::virtualScene, C::macCamera, C::none});
    network_ = hardwareCasePicker(third, {N::full, N::lte, N::umts, N::edge});
    thirdForm->addRow(tr("Front camera"), front_);
    thirdForm->addRow(tr("Back camera"), back_);
    thirdForm->addRow(tr("Network"), network_);
    column->addWidget(third);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    restore_ = new QPushButton(tr("Restore Defaults"), this);
    restore_->setFlat(true);
    Theme::setForeground(restore_, Theme::Color::accent);
    done_ = new QPushButton(tr("Done"), this);
    done_->setDefault(true);
    buttons->addWidget(restore_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    column->addLayout(buttons);

    display(hardware_);
    connect(memory_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int position) {
        change([&](AndroidHardware& value) { value.memoryGB = AndroidHardware::memorySteps().at(position); });
    });
    connect(cores_, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int cores) { change([&](AndroidHardware& value) { value.cores = cores; }); });
    const auto picked = [this](QComboBox* picker, auto apply) {
        connect(picker, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, picker, apply](int) {
            const auto data = picker->currentData();
            change([&](AndroidHardware& value) { apply(value, data); });
        });
    };
    picked(storage_, [](AndroidHardware& value, const QVariant& data) { value.storageGB = data.toInt(); });
    picked(graphics_, [](AndroidHardware& value, const QVariant& data) { value.graphics = G(data.toInt()); });
    picked(startup_, [](AndroidHardware& value, const QVariant& data) { value.quickBoot = data.toBool(); });
    picked(front_, [](AndroidHardware& value, const QVariant& data) { value.frontCamera = C(data.toInt()); });
    picked(back_, [](AndroidHardware& value, const QVariant& data) { value.backCamera = C(data.toInt()); });
    picked(network_, [](AndroidHardware& value, const QVariant& data) { value.network = N(data.toInt()); });
    connect(keyboard_, &QCheckBox::toggled, this,
            [this](bool on) { change([&](AndroidHardware& value) { value.macKeyboard = on; }); });
    connect(restore_, &QPushButton::clicked, this, [this] {
        hardware_ = AndroidHardware();
        display(hardware_);
        if (write_) write_(hardware_);
    });
    connect(done_, &QPushButton::clicked, this, &QWidget::close);
}

void HardwareForm::display(const AndroidHardware& hardware) {
    showing_ = true;
    memory_->setValue(memoryPosition(hardware.memoryGB));
    cores_->setValue(hardware.cores);
    storage_->setCurrentIndex(storage_->findData(hardware.storageGB));
    graphics_->setCurrentIndex(graphics_->findData(static_cast<int>(hardware.graphics)));
    startup_->setCurrentIndex(startup_->findData(hardware.quickBoot));
    keyboard_->setChecked(hardware.macKeyboard);
    front_->setCurrentIndex(front_->findData(static_cast<int>(hardware.frontCamera)));
    back_->setCurrentIndex(back_->findData(static_cast<int>(hardware.backCamera)));
    network_->setCurrentIndex(network_->findData(static_cast<int>(hardware.network)));
    showing_ = false;
}

void HardwareForm::change(const std::function<void(AndroidHardware&)>& edit) {
    if (showing_) return;
    edit(hardware_);
    if (write_) write_(hardware_);
}

}  // namespace tolvane
