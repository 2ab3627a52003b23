/*
 * Shows a device's settings as sections of labelled controls and sends the user's changes on.
 * build() runs once and makes rows only for what the engine supports; refresh() later fills just
 * the rows that exist. Most controls send a DeviceSettings through the closure from sender() to
 * the model's apply(), while slow animations go to the session and the location row talks to the
 * model itself. Changes in the model or the session come back through refresh(), so the controls
 * follow that state. A timer loop in tick() reads the device again and again, and read() adds a
 * reading when something suggests that the settings have moved.
 */
#include "settings/DeviceSettingsForm.h"

#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>
#include <chrono>
#include <cmath>

#include "appmodel/DeviceSession.h"
#include "common/AccessibleRole.h"
#include "common/Announcement.h"
#include "common/CommandKeys.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "engine/AnimationSlowing.h"
#include "engine/DeviceEngine.h"
#include "foundation/Localization.h"
#include "settings/DeviceLocation.h"
#include "settings/DeviceSettingsModel.h"
#include "settings/DeviceSettingsPane.h"
#include "settings/SettingSlider.h"

namespace tolvane {

namespace {

using Setting = DeviceSettings::Setting;

QString formText(const std::string& s) {
    return QString::fromStdString(s);
}
// An action phrase, which follows "Couldn't " in an error.
std::string phrase(const char* english) {
    return Localization::lookup(english);
}
std::string phrase(const char* pattern, const std::string& argument) {
    return Localization::lookup(LocalizedString(pattern, {argument}));
}

// The switches of the display and accessibility section, in their order,
// with their symbols; "Show Borders" comes before "Reduce Transparency".
struct SwitchRow {
    Setting setting;
    const char* symbol;
    // A pointer to the member, so that one loop can build the switches and another can fill them,
    // with no code per switch.
    std::optional<bool> DeviceSettings::*field;
};
const SwitchRow switchRows[] = {
    {Setting::reduceMotion, "circle.dotted.and.circle", &DeviceSettings::reduceMotion},
    {Setting::increaseContrast, "circle.righthalf.filled", &DeviceSettings::increaseContrast},
    {Setting::showBorders, "square.on.square.dashed", &DeviceSettings::showBorders},
    {Setting::reduceTransparency, "square.on.square.intersection.dashed",
     &DeviceSettings::reduceTransparency},
    {Setting::voiceOver, "voiceover", &DeviceSettings::voiceOver},
};

const std::string& liquidGlassSymbol() {
    // Chosen once per process: the glass symbol where the icon set has it.
    static const std::string symbol = Icons::known("capsule.on.rectangle.liquid.glass")
                                          ? "capsule.on.rectangle.liquid.glass"
                                          : "rectangle.on.rectangle";
    return symbol;
}

std::vector<double> volumeTicks() {
    std::vector<double> ticks;
    // Nine ticks in equal steps: 0, 12.5, 25 and so on up to 100.
    for (int i = 0; i <= 8; ++i) ticks.push_back(i * 12.5);
    return ticks;
}

bool appIsActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace

QString settingTitle(Setting setting) {
    return formText(Localization::lookup(std::string(title(setting))));
}

// ---- SettingMenu

SettingMenu::SettingMenu(const QString& accessibleName, std::function<void(int)> chosen, QWidget* parent)
    : InstantMenuButton(parent), chosen_(std::move(chosen)), menu_(new QMenu(this)) {
    setAccessibleName(accessibleName);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMenu(menu_);
}

void SettingMenu::setItems(const std::vector<Item>& items) {
    // Called on every refresh of the sound routes, so equal items leave the menu and its actions
    // as they are.
    const bool same =
        items.size() == items_.size() &&
        std::equal(items.begin(), items.end(), items_.begin(),
                   [](const Item& a, const Item& b) { return a.text == b.text && a.divider == b.divider; });
    if (same) return;
    items_ = items;
    menu_->clear();
    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].divider) {
            menu_->addSeparator();
            continue;
        }
        auto* action = menu_->addAction(items_[i].text);
        action->setCheckable(true);
        // The index in items_, dividers included, so that item numbers mean the same in select(),
        // choose() and the callback.
        action->setData(static_cast<int>(i));
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, i] { choose(static_cast<int>(i)); });
    }
    // The new actions start unticked; this ticks the remembered item again and leaves the closed
    // text alone until the caller selects anew.
    select(selected_, this->text());
}

void SettingMenu::select(int item, const QString& closedText) {
    selected_ = item;
    // Separators are actions of the menu as well, but not checkable, and carry no item number. An
    // item number that matches none clears the ticks.
    for (auto* action : menu_->actions())
        if (action->isCheckable()) action->setChecked(action->data().toInt() == item);
    // Given apart from the item because it can differ from the item's own text, as with "Other"
    // for a value that is absent.
    setText(closedText);
}

void SettingMenu::choose(int item) {
    // Only an item that exists and is no divider reaches the callback, so the callbacks needn't
    // expect a divider's number.
    if (item < 0 || item >= static_cast<int>(items_.size()) || items_[item].divider) return;
    if (chosen_) chosen_(item);
}

// ---- DeviceSettingsForm

DeviceSettingsForm::DeviceSettingsForm(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), model_(DeviceSettingsModel::make(session_)) {
    setAccessibleName(tr("Settings"));
    build();
    watch_.on(model_->changed, [this] { refresh(); });
    watch_.on(session_->slowAnimations().changed(), [this] { refresh(); });
    watch_.on(session_->status().changed(), [this] {
        const bool accepts = session_->acceptsInput();
        // Only the step from not accepting input to accepting it triggers a reading; other status
        // changes just refresh the controls.
        const bool started = accepts && !acceptedInput_;
        acceptedInput_ = accepts;
        refresh();
        if (started) read();
    });
    watch_.on(session_->lastAgentAction().changed(), [this] { read(); });
    // On Android a slow-animations change also changes what the settings read.
    if (session_->engine->kind() == EngineKind::android)
        watch_.on(session_->slowAnimationsChanges().changed(), [this] { read(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // While the app is in the background tick() skips the readings of a loaded model, so one
        // is made up for on return instead of waiting for the next pass.
        if (state == Qt::ApplicationActive) read();
    });
    // Starts from the present state, so a session that already accepts input isn't taken for one
    // that has just begun to.
    acceptedInput_ = session_->acceptsInput();

    // Single shot, because tick() arms the next pass itself, after a reading has called back. The
    // loop's readings therefore never pile up, however long one takes.
    loop_.setSingleShot(true);
    loop_.setTimerType(Qt::PreciseTimer);
    connect(&loop_, &QTimer::timeout, this, &DeviceSettingsForm::tick);
    refresh();
    // The first pass runs at once.
    tick();
}

DeviceSettingsForm::~DeviceSettingsForm() {
    loop_.stop();
}

// A reading outside the loop; the loop's timer keeps its own time.
void DeviceSettingsForm::read() {
    model_->load();
}

void DeviceSettingsForm::tick() {
    // The reading may call back after the form is gone; the guarded pointer is null by then and
    // the loop ends there.
    QPointer<DeviceSettingsForm> self(this);
    auto next = [self] {
        if (!self) return;
        // A pass each second while the model is connecting, to show the settings soon after the
        // device answers, and one every ten seconds after that.
        self->loop_.start(self->model_->isConnecting() ? std::chrono::milliseconds(1000)
                                                       : std::chrono::milliseconds(10000));
    };
    // A loaded model of an app in the background isn't read again.
    if (appIsActive() || !model_->isLoaded())
        model_->load([self, next] {
            // The loop ends with the form.
            if (self) next();
        });
    else
        next();
}

// Sections stand in the order of the calls, and content_ must already have its layout. Being in
// sections_ is what lets refresh() disable a section and showsSection() find it.
QGroupBox* DeviceSettingsForm::section(const QString& name) {
    auto* box = new QGroupBox(content_);
    box->setObjectName(name);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content_->layout()->addWidget(box);
    sections_.push_back(box);
    return box;
}

void DeviceSettingsForm::addRow(QGroupBox* box, const QString& title, const std::string& symbol,
                                QWidget* control) {
    auto* label = new SettingLabel(title, symbol, box);
    // The cast relies on the box coming from section(), which gives it a form layout.
    static_cast<QFormLayout*>(box->layout())->addRow(label, control);
    // A control that has named itself, as SettingMenu does in its constructor, keeps its name.
    if (control->accessibleName().isEmpty()) control->setAccessibleName(title);
    // A slider row's keys go to the slider inside it, which is heard by the
    // row's title too.
    if (auto* slider = qobject_cast<SettingSlider*>(control); slider && slider->slider()->accessibleName().isEmpty())
        slider->slider()->setAccessibleName(title);
}

DeviceSettingsForm::Send DeviceSettingsForm::sender() const {
    // The controls keep this closure, so it holds the model weakly: it doesn't prolong the model's
    // life, and a change sent after the model has gone is dropped.
    std::weak_ptr<DeviceSettingsModel> weak = model_;
    return [weak](DeviceSettings change, std::string action) {
        if (auto model = weak.lock()) model->apply(change, action);
    };
}

void DeviceSettingsForm::build() {
    // refresh() switches the pages by number: 0 is the loading placeholder, 1 the scrolling form.
    // The order in which they are added here must stay.
    pages_ = new QStackedLayout(this);
    loading_ = new DeviceSettingsPlaceholder("slider.horizontal.3", this);
    pages_->addWidget(loading_);

    // What the keyboard scrolls: named as the form is.
    auto* scroll = new QScrollArea(this);
    AccessibleRole::set(scroll, QAccessible::Pane);
    scroll->setAccessibleName(tr("Settings"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    content_ = new QWidget(scroll);
    // Set up before the first section, since section() adds its box to this layout.
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    scroll->setWidget(content_);
    pages_->addWidget(scroll);

    // Asked once: the set of rows is fixed for the life of the form.
    const auto supported = session_->engine->supportedSettings();
    buildDisplaySection(supported);
    // Slow animations: only where the engine can slow them.
    if (dynamic_cast<AnimationSlowing*>(session_->engine.get())) buildSlowAnimationsSection();
    // Location: every device but an Android phone.
    if (!session_->device().get().isAndroidPhone()) {
        auto* place = section(QStringLiteral("location"));
        location_ = new DeviceLocationRow(model_, place);
        addRow(place, tr("Location"), "location.circle", location_);
    }
    if (supported.count(Setting::volume) || supported.count(Setting::audioOutput) ||
        supported.count(Setting::audioInput))
        buildSoundSection(supported);
    buildErrorLine();
    column->addWidget(errorSection_);
    column->addStretch(1);
}

// Each control here sends a fresh DeviceSettings in which it sets only its own field, next to a
// phrase that names the action. displayRows_ gathers the titles in the order of the rows.
void DeviceSettingsForm::buildDisplaySection(const std::set<Setting>& supported) {
    auto* display = section(QStringLiteral("display"));
    const auto has = [&](Setting s) { return supported.count(s) > 0; };
    const auto send = sender();
    if (has(Setting::appearance)) addAppearanceRow(display, send);
    if (has(Setting::liquidGlass)) {
        liquidGlass_ = new SettingSlider({0.5, 0, 1, std::nullopt, 0.5, {0, 1}}, [send](double value) {
            DeviceSettings change;
            // Kept to three decimals: 0.33333 is sent as 0.333.
            change.liquidGlassOpacity = std::round(value * 1000) / 1000;
            send(change, phrase("change Liquid Glass"));
        });
        liquidGlass_->setToolTip(tr("Clear on the left, tinted on the right"));
        addRow(display, settingTitle(Setting::liquidGlass), liquidGlassSymbol(), liquidGlass_);
        displayRows_ << settingTitle(Setting::liquidGlass);
    }
    if (has(Setting::colorFilter)) addColorFilterRow(display, send);
    if (has(Setting::textSize)) {
        textSize_ = new SettingSlider({3, 0, 11, 1.0, std::nullopt, {}}, [send](double value) {
            // The slider's value becomes an index into the size names, so it is rounded and held
            // to 0 to 11: 3.4 gives 3, and 11.6 rounds to 12 and is cut to 11.
            const auto index = static_cast<std::size_t>(std::clamp<long>(std::lround(value), 0, 11));
            const std::string name(DeviceSettings::textSizes[index]);
            DeviceSettings change;
            change.textSize = name;
            send(change, phrase("set the text size to %@", textSizeLabel(name)));
        });
        addRow(display, settingTitle(Setting::textSize), "textformat.size", textSize_);
        displayRows_ << settingTitle(Setting::textSize);
    }
    for (const auto& row : switchRows) {
        if (!has(row.setting)) continue;
        auto* toggle = new QCheckBox(display);
        const auto title = settingTitle(row.setting);
        const auto field = row.field;
        // clicked comes from the user only, not from the setChecked() in refresh(), so showing a
        // value never sends it back to the device.
        connect(toggle, &QCheckBox::clicked, this, [send, title, field](bool on) {
            DeviceSettings change;
            change.*field = on;
            send(change, (on ? phrase("turn on ") : phrase("turn off ")) + title.toStdString());
        });
        // refresh() finds the switch again through this map; a setting that isn't supported has no
        // entry.
        toggles_[row.setting] = toggle;
        addRow(display, title, row.symbol, toggle);
        displayRows_ << title;
    }
    // A device that supports none of these settings would otherwise show an empty box.
    if (displayRows_.isEmpty()) display->hide();
}

void DeviceSettingsForm::addAppearanceRow(QGroupBox* display, const Send& send) {
    appearance_ = new SettingMenu(settingTitle(Setting::appearance), [this, send](int item) {
        const auto wanted = item == 0 ? DeviceSettings::Appearance::light : DeviceSettings::Appearance::dark;
        // Picking the value already set sends nothing. An absent value equals neither choice, so
        // either one is sent then.
        if (model_->settings().appearance == wanted) return;
        DeviceSettings change;
        change.appearance = wanted;
        send(change, phrase(item == 0 ? "switch to light mode" : "switch to dark mode"));
    });
    appearance_->setItems({{tr("Light")}, {tr("Dark")}});
    addRow(display, settingTitle(Setting::appearance), "circle.lefthalf.filled", appearance_);
    displayRows_ << settingTitle(Setting::appearance);
}

void DeviceSettingsForm::addColorFilterRow(QGroupBox* display, const Send& send) {
    colorFilter_ = new SettingMenu(settingTitle(Setting::colorFilter), [this, send](int item) {
        // Item 1 is the divider after "None".
        const auto filters = allCases<DeviceSettings::ColorFilter>();
        // Undoes the shift that the divider causes: item 0 is filter 0, item 2 is filter 1, item 3
        // is filter 2. refresh() does the reverse, and the two must change together.
        const int index = item == 0 ? 0 : item - 1;
        if (index < 0 || index >= static_cast<int>(filters.size())) return;
        const auto wanted = filters[index];
        if (model_->settings().colorFilter == wanted) return;
        DeviceSettings change;
        change.colorFilter = wanted;
        send(change, phrase("set the color filter"));
    });
    std::vector<SettingMenu::Item> items;
    for (const auto filter : allCases<DeviceSettings::ColorFilter>()) {
        items.push_back({formText(colorFilterLabel(filter, false))});
        // The item numbers count on the off filter being the first case, which puts the divider at
        // item 1.
        if (filter == DeviceSettings::ColorFilter::off) items.push_back({{}, true});
    }
    colorFilter_->setItems(items);
    addRow(display, settingTitle(Setting::colorFilter), "camera.filters", colorFilter_);
    displayRows_ << settingTitle(Setting::colorFilter);
}

void DeviceSettingsForm::buildSlowAnimationsSection() {
    auto* slow = section(QStringLiteral("slowAnimations"));
    slowAnimations_ = new QCheckBox(slow);
    slowAnimations_->setToolTip(tr("Plays the device's animations slowly, to watch a transition (%1)")
                                    .arg(keyText(slowAnimationsKey())));
    // Slow animations aren't part of DeviceSettings, so this switch goes to the session, held
    // weakly for the same reason as the model in sender().
    std::weak_ptr<DeviceSession> session = session_;
    connect(slowAnimations_, &QCheckBox::clicked, this, [session](bool on) {
        if (auto s = session.lock()) s->setSlowAnimations(on);
    });
    addRow(slow, tr("Slow Animations"), "tortoise", slowAnimations_);
}

void DeviceSettingsForm::buildSoundSection(const std::set<Setting>& supported) {
    auto* sound = section(QStringLiteral("sound"));
    const auto has = [&](Setting s) { return supported.count(s) > 0; };
    const auto send = sender();
    if (has(Setting::volume)) {
        volume_ =
            new SettingSlider({50, 0, 100, std::nullopt, std::nullopt, volumeTicks()}, [send](double value) {
                DeviceSettings change;
                // The volume is sent as a whole number, with halves rounded up: a value of 62.5
                // goes out as 63.
                change.volume = static_cast<std::int64_t>(std::round(value));
                send(change, phrase("change the volume"));
            });
        addRow(sound, settingTitle(Setting::volume), "speaker.wave.2", volume_);
    }
    if (has(Setting::audioOutput)) {
        output_ = routeMenu(true, send);
        addRow(sound, tr("Output"), "headphones", output_);
    }
    if (has(Setting::audioInput)) {
        input_ = routeMenu(false, send);
        addRow(sound, tr("Input"), "mic", input_);
    }
}

// Serves both directions with the item order that refreshRoutes() lays out: 0 for the system's
// route, 1 for the divider, then the devices from 2, and perhaps one unlisted device at the end.
// Item 3 is therefore devices[1].
SettingMenu* DeviceSettingsForm::routeMenu(bool output, const Send& send) {
    return new SettingMenu(output ? tr("Output") : tr("Input"), [this, send, output](int item) {
        const auto& devices = output ? model_->outputs() : model_->inputs();
        // Looked up when an item is picked, not when the closure is made: output_ and input_ are
        // assigned only after this method has returned.
        auto* menu = output ? output_ : input_;
        DeviceSettings::AudioRoute route;
        if (item == 0) {
            route = DeviceSettings::AudioRoute::system();
        } else if (item >= 2 && item - 2 < static_cast<int>(devices.size())) {
            route = DeviceSettings::AudioRoute::device(devices[item - 2].uid);
        } else if (item >= 2 && menu) {
            // The route to a device the host no longer lists: shown by its uid.
            route = DeviceSettings::AudioRoute::device(menu->items()[item].text.toStdString());
        } else {
            // The divider's number, or a missing menu, names no route.
            return;
        }
        const auto& current = output ? model_->settings().audioOutput : model_->settings().audioInput;
        if (current == route) return;
        DeviceSettings change;
        (output ? change.audioOutput : change.audioInput) = route;
        send(change, phrase(output ? "change the sound output" : "change the sound input"));
    });
}

// The error line, in red and selectable so that it can be copied.
void DeviceSettingsForm::buildErrorLine() {
    // Built without section() and so left out of sections_: refresh() never disables it, and the
    // error can be read and copied even before the settings have loaded.
    errorSection_ = new QGroupBox(content_);
    errorSection_->setObjectName(QStringLiteral("error"));
    auto* errorRow = new QHBoxLayout(errorSection_);
    auto* errorImage = new QLabel(errorSection_);
    errorImage->setPixmap(
        Icons::symbol("exclamationmark.triangle.fill", Theme::color(Theme::Color::red)).pixmap(16, 16));
    errorText_ = new QLabel(errorSection_);
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette red = errorText_->palette();
    red.setColor(QPalette::WindowText, Theme::color(Theme::Color::red));
    errorText_->setPalette(red);
    Announcement::mark(errorText_);
    errorRow->addWidget(errorImage, 0, Qt::AlignTop);
    errorRow->addWidget(errorText_, 1);
    errorSection_->hide();
}

QCheckBox* DeviceSettingsForm::toggle(Setting setting) const {
    auto it = toggles_.find(setting);
    // Null for a switch the device doesn't support; refresh() relies on that to pass over it.
    return it == toggles_.end() ? nullptr : it->second;
}

QStringList DeviceSettingsForm::displayRows() const {
    return displayRows_;
}

bool DeviceSettingsForm::showsSection(const QString& name) const {
    // Asks whether the box itself is hidden, not whether it can be seen, so the answer also holds
    // while the form is off screen or its loading page is up.
    for (auto* box : sections_)
        if (box->objectName() == name) return !box->isHidden();
    // The error box isn't among sections_, so it is tested by itself. An unknown name gives false.
    return name == QStringLiteral("error") && !errorSection_->isHidden();
}

void DeviceSettingsForm::refreshRoutes(SettingMenu* menu,
                                       const std::optional<DeviceSettings::AudioRoute>& route, bool output) {
    if (!menu) return;
    const auto& devices = output ? model_->outputs() : model_->inputs();
    // An absent route is shown as the system's, with the menu disabled at the end.
    const auto selection = route.value_or(DeviceSettings::AudioRoute::system());
    std::vector<SettingMenu::Item> items{{tr("System")}, {{}, true}};
    // Stays -1 when a device is chosen, until the loop finds its uid. With devices A and B and a
    // route to B, the items are System, divider, A, B, and 3 is selected.
    int selected = selection.isSystem() ? 0 : -1;
    for (const auto& device : devices) {
        if (!selection.isSystem() && device.uid == *selection.deviceUID)
            selected = static_cast<int>(items.size());
        items.push_back({formText(device.name)});
    }
    if (selected < 0) {
        // A route to a device the host no longer lists keeps an item of its own.
        selected = static_cast<int>(items.size());
        // The uid serves as the text, and routeMenu() reads it back from there when this item is
        // picked. A friendlier text would break that.
        items.push_back({formText(*selection.deviceUID)});
    }
    // The items go first, since select() ticks the actions that setItems() creates.
    menu->setItems(items);
    menu->select(selected, items[selected].text);
    menu->setEnabled(route.has_value());
}

void DeviceSettingsForm::refresh() {
    // Nothing but the error line works until a read succeeded.
    for (auto* box : sections_) box->setEnabled(model_->isLoaded());
    if (const auto loading = model_->loadingText()) {
        loading_->setMessage(formText(*loading));
        pages_->setCurrentIndex(0);
        // While there is something to say about loading, the controls behind the placeholder keep
        // what they showed last.
        return;
    }
    pages_->setCurrentIndex(1);
    const auto& settings = model_->settings();

    if (appearance_) {
        const auto value = settings.appearance;
        const int item = value == DeviceSettings::Appearance::dark ? 1 : 0;
        // The closed button says "Other" when the device gave no appearance.
        appearance_->select(item, !value ? tr("Other") : item == 1 ? tr("Dark") : tr("Light"));
    }
    if (colorFilter_) {
        const auto value = settings.colorFilter.value_or(DeviceSettings::ColorFilter::off);
        const int index = static_cast<int>(caseIndex(value));
        // Steps over the divider at item 1: filter 0 is item 0, filter 2 is item 3.
        colorFilter_->select(index == 0 ? 0 : index + 1,
                             settings.colorFilter ? formText(colorFilterLabel(value, true)) : tr("Other"));
    }
    if (textSize_) {
        const auto index = model_->textSizeIndex();
        // No index means no value for the slider, rather than a made-up size.
        textSize_->setValue(index ? std::optional<double>(*index) : std::nullopt);
        textSize_->setToolTip(settings.textSize ? formText(textSizeLabel(*settings.textSize)) : QString());
    }
    if (liquidGlass_) liquidGlass_->setValue(settings.liquidGlassOpacity);
    if (volume_)
        volume_->setValue(settings.volume ? std::optional<double>(static_cast<double>(*settings.volume))
                                          : std::nullopt);
    for (const auto& row : switchRows) {
        auto* toggle = this->toggle(row.setting);
        if (!toggle) continue;
        // Three states: on, off and absent. An absent value shows as off and can't be switched, so
        // it isn't mistaken for a real off.
        const auto& value = settings.*(row.field);
        toggle->setChecked(value.value_or(false));
        toggle->setEnabled(value.has_value());
    }
    if (slowAnimations_) {
        const auto slow = session_->slowAnimations().get();
        slowAnimations_->setChecked(slow.value_or(false));
        // Needs a known state and a device that accepts input; the status watch in the constructor
        // refreshes this when the latter changes.
        slowAnimations_->setEnabled(slow.has_value() && session_->acceptsInput());
    }
    refreshRoutes(output_, settings.audioOutput, true);
    refreshRoutes(input_, settings.audioInput, false);

    // The line mirrors the model's error on each pass that gets this far, so it disappears by
    // itself once the model has none.
    const auto& error = model_->error();
    Announcement::setText(errorText_, error ? formText(*error) : QString());
    errorSection_->setVisible(error.has_value());
}

}  // namespace tolvane
