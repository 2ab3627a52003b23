#include "settings/AutomationSettingsPane.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>

#include "approvals/ActForUser.h"
#include "common/AccessibleRole.h"
#include "common/Icons.h"
#include "common/InstantMenuButton.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devices/AndroidEmulator.h"
#include "foundation/EnumTable.h"
#include "foundation/Text.h"
#include "registry/DeviceRegistry.h"
#include "settings/LoopingVideo.h"
#include "settings/SettingsPane.h"
#include "settings/SettingsPanes.h"

namespace tolvane {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* paneText(const QString& text, double points, QWidget* parent, bool secondaryColor = true,
                 int weight = -1) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(points, weight));
    label->setWordWrap(true);
    if (secondaryColor) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::color(Theme::Color::secondary));
        label->setPalette(palette);
    }
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(13, QFont::DemiBold));
    return label;
}

QLabel* symbolImage(const std::string& symbol, const QColor& color, int points, QWidget* parent) {
    auto* image = new QLabel(parent);
    image->setPixmap(Icons::symbol(symbol, color).pixmap(points, points));
    return image;
}

// The order the file manager uses: case doesn't matter, runs of digits
// compare as numbers.
bool standardLess(const std::string& a, const std::string& b) {
    return text::localizedStandardCompare(a, b) < 0;
}

std::string deviceSymbol(const DeviceRecord& device) {
    if (device.isAndroid()) return "candybarphone";
    if (device.isIPad()) return "ipad";
    return "iphone";
}

// A column of the mode block: a title and three lines, each after a symbol.
QWidget* pointsColumn(const QString& title, const std::string& symbol, const QColor& color,
                      const std::vector<QString>& lines, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(paneText(title, 12, column, false, QFont::DemiBold));
    for (const auto& text : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(symbolImage(symbol, color, 10, column), 0, Qt::AlignTop);
        row->addWidget(paneText(text, 11, column), 1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    return column;
}

}  // namespace

QWidget* makeAutomationPane(std::shared_ptr<ActForUser> actForUser, std::shared_ptr<DeviceRegistry> registry,
                            QWidget* parent) {
    return new AutomationSettingsPane(std::move(actForUser), std::move(registry), parent);
}

AutomationSettingsPane::AutomationSettingsPane(std::shared_ptr<ActForUser> actForUser,
                                               std::shared_ptr<DeviceRegistry> registry, QWidget* parent)
    : QWidget(parent), actForUser_(std::move(actForUser)), registry_(std::move(registry)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // What the keyboard scrolls, as every pane's own scroll area: named by
    // the pane, as the window names the pane.
    auto* scroll = new QScrollArea(this);
    AccessibleRole::set(scroll, QAccessible::Pane);
    scroll->setAccessibleName(QString::fromStdString(SettingsPanes::title(SettingsPane::automation)));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(page);
    content->setMaximumWidth(720);
    centring->addStretch(1);
    centring->addWidget(content, 100);
    centring->addStretch(1);
    scroll->setWidget(page);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1. The heading.
    auto* top = heading(tr("When an Agent Needs You"), content);
    top->setContentsMargins(40, 16, 40, 4);
    column->addWidget(top);

    // 2. The mode block.
    column->addWidget(buildModeBlock(content));

    // 3. A divider.
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(40, 0, 40, 0);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);

    // 4. The header of the saved list, with the add menu.
    column->addLayout(buildSavedHeader(content));

    // 5. The saved block.
    // No alignment: an aligned block gets the width it hints, while its
    // wrapping lines were given the height for another width and lost their
    // tops and bottoms. Its widest is its maximum width, at the left.
    column->addWidget(buildSavedBlock(content));
    column->addStretch(1);

    watch_.on(actForUser_->changed, [this] { refresh(); });
    watch_.on(registry_->allDevicesChanged(), [this] { refresh(); });
    refresh();
}

// What acting for the user is, its mode, a demo, and what it brings and risks.
QWidget* AutomationSettingsPane::buildModeBlock(QWidget* content) {
    auto* modeBlock = new QWidget(content);
    auto* mode = new QVBoxLayout(modeBlock);
    mode->setContentsMargins(40, 8, 40, 16);
    mode->setSpacing(14);
    mode->addWidget(
        paneText(tr("Agents stop and wait for you when a device is locked, asks for its passcode or a "
                    "password, or shows a system prompt. Tolvane can do it for you instead."),
                 11, modeBlock));
    mode_ = new QComboBox(modeBlock);
    mode_->setAccessibleName(tr("Mode"));
    for (const auto value : allCases<ActForUserMode>()) mode_->addItem(qs(actForUserModeTitle(value)));
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        const auto modes = allCases<ActForUserMode>();
        if (index >= 0 && index < static_cast<int>(modes.size())) actForUser_->setMode(modes[index]);
    });
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(tr("Mode"), modeBlock));
    modeRow->addWidget(mode_);
    modeRow->addStretch(1);
    mode->addLayout(modeRow);
    auto* video = new LoopingVideo("act-for-user-demo", "mp4", modeBlock);
    video->setAccessibleName(
        tr("Demo: an agent's request to unlock an iPhone and allow a prompt, done by Tolvane"));
    mode->addWidget(video);
    auto* columns = new QWidget(modeBlock);
    columns->setMaximumWidth(560);
    auto* twoColumns = new QHBoxLayout(columns);
    twoColumns->setContentsMargins(0, 0, 0, 0);
    twoColumns->setSpacing(28);
    twoColumns->addWidget(
        pointsColumn(tr("Benefits"), "checkmark.circle.fill", Theme::color(Theme::Color::green),
                     {tr("Agents keep going: no waiting for you to unlock, type a passcode or tap Allow."),
                      tr("Long runs and overnight tests finish on their own."),
                      tr("Agents never see your passcode or password.")},
                     columns),
        1, Qt::AlignTop);
    twoColumns->addWidget(
        pointsColumn(tr("Risks"), "exclamationmark.triangle.fill", Theme::color(Theme::Color::orange),
                     {tr("Any agent you run can unlock your devices."),
                      tr("Agents may allow pasting, VPN configurations and profiles you'd refuse."),
                      tr("Face ID, Touch ID and purchases still need you.")},
                     columns),
        1, Qt::AlignTop);
    mode->addWidget(columns);
    return modeBlock;
}

QHBoxLayout* AutomationSettingsPane::buildSavedHeader(QWidget* content) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(40, 12, 40, 0);
    header->addWidget(heading(tr("Saved Passcodes"), content));
    header->addStretch(1);
    add_ = new InstantMenuButton(content);
    add_->setText(tr("Add"));
    add_->setIcon(Icons::symbol("plus"));
    add_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add_->setAccessibleName(tr("Add a Passcode"));
    addMenu_ = new QMenu(add_);
    add_->setMenu(addMenu_);
    // Rebuilt each time it opens, from the store and the registry of that moment.
    connect(addMenu_, &QMenu::aboutToShow, this, &AutomationSettingsPane::fillAddMenu);
    header->addWidget(add_);
    return header;
}

// The saved secrets' list, filled by refresh, and where they are kept.
QWidget* AutomationSettingsPane::buildSavedBlock(QWidget* content) {
    auto* savedBlock = new QWidget(content);
    savedBlock->setMaximumWidth(560 + 80);
    auto* saved = new QVBoxLayout(savedBlock);
    saved->setContentsMargins(40, 8, 40, 16);
    saved->setSpacing(8);
    list_ = new QFrame(savedBlock);
    list_->setObjectName(QStringLiteral("savedList"));
    list_->setStyleSheet(
        QStringLiteral("#savedList { border: 1px solid palette(mid); border-radius: 10px; "
                       "background: palette(alternate-base); }"));
    listRows_ = new QVBoxLayout(list_);
    listRows_->setContentsMargins(0, 0, 0, 0);
    listRows_->setSpacing(0);
    saved->addWidget(list_);
    saved->addWidget(paneText(
        tr("Kept in this computer's keyring and typed only by Tolvane. A wrong one is forgotten after one try."),
        11, savedBlock));
    return savedBlock;
}

std::vector<AutomationSettingsPane::SavedRow> AutomationSettingsPane::savedRows() const {
    const auto& store = *actForUser_;
    std::map<std::string, DeviceRecord> listed;
    for (const auto& device : registry_->devices())
        listed.emplace(device.udid.text(), device);  // the first wins
    std::vector<SavedRow> rows;
    for (const auto& [udid, recordedName] : store.passcodeDevices()) {
        SavedRow row;
        row.id = udid;
        auto it = listed.find(udid);
        row.name = it != listed.end() ? it->second.name : recordedName;
        row.symbol = it != listed.end() ? deviceSymbol(it->second) : "lock.iphone";
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SavedRow& a, const SavedRow& b) { return standardLess(a.name, b.name); });
    if (const auto account = store.appleAccount()) {
        SavedRow row;
        row.id = "apple-account";
        row.appleAccount = true;
        row.symbol = "apple.logo";
        row.name = *account == "Apple Account" ? tr("Apple Account").toStdString()
                                               : (tr("Apple Account (") + qs(*account) + ")").toStdString();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<AutomationSettingsPane::AddItem> AutomationSettingsPane::addItems() const {
    const auto& store = *actForUser_;
    std::vector<DeviceRecord> devices;
    for (const auto& device : registry_->devices()) {
        if (device.isSimulator() || device.isWatch() || device.isTV() || device.isVision()) continue;
        if (device.isEmulator() && device.emulator->state != AndroidEmulator::State::booted) continue;
        if (store.hasPasscode(device.udid.text())) continue;
        devices.push_back(device);
    }
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceRecord& a, const DeviceRecord& b) {
        return standardLess(a.name, b.name);
    });
    std::vector<AddItem> items;
    if (devices.empty())
        items.push_back(
            {AddItem::Kind::noDevice,
             tr("No device to add: connect an iPhone, iPad or Android phone, or start an emulator")
                 .toStdString(),
             {},
             {}});
    for (const auto& device : devices)
        items.push_back({AddItem::Kind::device, device.name, deviceSymbol(device), device.udid.text()});
    if (!store.hasAppleAccountPassword()) {
        items.push_back({AddItem::Kind::divider, {}, {}, {}});
        items.push_back({AddItem::Kind::appleAccount, tr("Apple Account Password…").toStdString(), {}, {}});
    }
    return items;
}

void AutomationSettingsPane::fillAddMenu() {
    addMenu_->clear();
    for (const auto& item : addItems()) {
        switch (item.kind) {
            case AddItem::Kind::noDevice:
                addMenu_->addAction(qs(item.text))->setEnabled(false);
                break;
            case AddItem::Kind::divider:
                addMenu_->addSeparator();
                break;
            case AddItem::Kind::device: {
                // The device's name as the item's text: its "&" no mnemonic.
                auto* action = addMenu_->addAction(
                    Icons::symbol(item.symbol, palette().color(QPalette::WindowText)), OutsideText::menuItem(item.text));
                const auto target = PasscodeSheet::Target::passcode(item.udid, item.text);
                connect(action, &QAction::triggered, this, [this, target] { startAdding(target); });
                break;
            }
            case AddItem::Kind::appleAccount: {
                auto* action = addMenu_->addAction(qs(item.text));
                connect(action, &QAction::triggered, this,
                        [this] { startAdding(PasscodeSheet::Target::appleAccount()); });
                break;
            }
        }
    }
}

void AutomationSettingsPane::startAdding(const PasscodeSheet::Target& target) {
    if (sheet_) {
        if (sheet_->target() == target) return;
        sheet_->reject();
    }
    // A new sheet each time: it opens with empty fields.
    sheet_ = new PasscodeSheet(actForUser_, target, window());
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet_, &QDialog::finished, sheet_, &QWidget::close);
    sheet_->open();
}

void AutomationSettingsPane::refresh() {
    const auto modes = allCases<ActForUserMode>();
    const auto current = actForUser_->mode();
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i] == current) mode_->setCurrentIndex(static_cast<int>(i));

    auto rows = savedRows();
    if (shownOnce_ && rows == shownRows_) return;
    shownOnce_ = true;
    shownRows_ = rows;
    removeButtons_.clear();
    while (auto* item = listRows_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (rows.empty()) {
        // The margins on a holder of its own: a wrapping label's height for
        // its width leaves out margins of its own, and its lines were cut.
        auto* holder = new QWidget(list_);
        auto* padding = new QVBoxLayout(holder);
        padding->setContentsMargins(12, 11, 12, 11);
        padding->addWidget(
            paneText(tr("None yet. Tolvane asks for a passcode the first time an agent needs it."), 12, holder));
        listRows_->addWidget(holder);
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (i > 0) {
            auto* line = new QFrame(list_);
            line->setFrameShape(QFrame::HLine);
            line->setContentsMargins(44, 0, 0, 0);
            listRows_->addWidget(line);
        }
        auto* lineWidget = new QWidget(list_);
        auto* layout = new QHBoxLayout(lineWidget);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(10);
        auto* image = symbolImage(row.symbol, Theme::color(Theme::Color::secondary), 13, lineWidget);
        image->setFixedWidth(22);
        image->setAlignment(Qt::AlignCenter);
        layout->addWidget(image);
        // The device's own name: shown as text, cut in the middle.
        auto* name = new OutsideTextLabel(lineWidget, Qt::ElideMiddle);
        name->setFont(Theme::systemFont(13));
        name->setOutsideText(qs(row.name));
        name->setMaximumWidth(400);
        layout->addWidget(name);
        layout->addStretch(1);
        layout->addSpacing(8);
        auto* remove = new QToolButton(lineWidget);
        remove->setAutoRaise(true);
        remove->setIcon(Icons::symbol("minus.circle.fill", Theme::color(Theme::Color::secondary)));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(row.appleAccount ? tr("Remove the saved password")
                                            : tr("Remove the saved passcode"));
        remove->setAccessibleName(tr("Remove ") + qs(row.name));
        const auto store = actForUser_;
        const bool account = row.appleAccount;
        const auto udid = row.id;
        // At once, without asking: the store then tells the pane to redraw.
        connect(remove, &QToolButton::clicked, this, [store, account, udid] {
            if (account)
                store->removeAppleAccountPassword();
            else
                store->removePasscode(udid);
        });
        layout->addWidget(remove);
        removeButtons_.push_back(remove);
        listRows_->addWidget(lineWidget);
    }
}

}  // namespace tolvane
