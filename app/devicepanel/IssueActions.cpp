/*
 * Shows the buttons that may settle one device issue, with a message line under them that stays
 * hidden until there is something to report. The constructor picks the buttons by the issue's kind
 * and keeps pointers to those whose caption or enabled state changes later. refresh() sets these
 * again from the model, the updater and the view's own revealing flag, both at the end of
 * construction and whenever a watched value changes. Most clicks go straight to the model or one
 * of its services; opening pages and applications goes through hooks in the environment, with a
 * desktop default where a hook is unset.
 */
#include "devicepanel/IssueActions.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "appmodel/AppleTVPairingService.h"
#include "appmodel/ConnectionGuideService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/SharedMembers.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devicepanel/AndroidToolsButton.h"
#include "devices/AndroidSetup.h"
#include "foundation/EnumTable.h"
#include "foundation/HostWords.h"
#include "foundation/Task.h"
#include "updates/Updater.h"

namespace tolvane {

namespace {

// Built at first use, so it can be set or read during start-up whatever order other statics are
// built in.
IssueActions::Environment& sharedIssueEnvironment() {
    static IssueActions::Environment environment;
    return environment;
}

// The desktop entry "<id>.desktop" in the XDG applications folders.
std::optional<QString> desktopEntryOf(const QString& id) {
    const QString found =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id + QStringLiteral(".desktop"));
    // locate() reports a miss as an empty string; turning it into nullopt lets callers test for
    // absence alone.
    if (found.isEmpty()) return std::nullopt;
    return found;
}

// A string_view need not end in a null byte, so the length goes along with the pointer.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The launcher runs detached: the call doesn't wait for it, and it isn't tied to this process's
// life.
void launchDesktopEntry(const QString& entry) {
    QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
}

}  // namespace

// Replaces the contents of the one shared object, so a reference obtained earlier from
// environment() sees the new values. A view reads the environment passed in its needs, not this
// one.
void IssueActions::setEnvironment(Environment environment) {
    sharedIssueEnvironment() = std::move(environment);
}

const IssueActions::Environment& IssueActions::environment() {
    return sharedIssueEnvironment();
}

const QUrl& IssueActions::xcodeStoreURL() {
    static const QUrl url(QStringLiteral("https://developer.apple.com/xcode/"));
    return url;
}

// Gives the kind's raw value, followed by the details for the kinds listed here. With raw value k
// and text 15, the result is k("15"); a busy issue puts its activity first, as in k(a, "15"), and
// uses "other" when it has none. A new kind that carries a text must be added to the switch, or
// its text is left out.
QString IssueActions::describe(const DeviceIssue& issue) {
    QString text = fromView(rawValue(issue.kind()));
    switch (issue.kind()) {
        case DeviceIssue::Case::osTooOld:
        case DeviceIssue::Case::osTooNew:
        case DeviceIssue::Case::emulatorNotInADB:
        case DeviceIssue::Case::unknown:
            text += QStringLiteral("(\"") + QString::fromStdString(issue.text()) + QStringLiteral("\")");
            break;
        case DeviceIssue::Case::busy: {
            const auto activity = issue.activity().value_or(DeviceIssue::Activity::other);
            text += QStringLiteral("(") + fromView(rawValue(activity)) + QStringLiteral(", \"") +
                    QString::fromStdString(issue.text()) + QStringLiteral("\")");
            break;
        }
        default:
            break;
    }
    return text;
}

// Two issues of one device are told apart only as far as describe() does: a changed text gives a
// new identity for the kinds that print it and the same identity for the rest.
QString IssueActions::identity(const DeviceRecord& device, const DeviceIssue& issue) {
    return QString::fromStdString(device.udid.text()) + QStringLiteral(" ") + describe(issue);
}

IssueActions::IssueActions(Needs needs, DeviceRecord device, DeviceIssue issue, ControlSize size,
                           QWidget* parent)
    : QWidget(parent),
      model_(std::move(needs.model)),
      device_(std::move(device)),
      issue_(std::move(issue)),
      size_(size),
      environment_(std::move(needs.environment)) {
    setObjectName(QStringLiteral("issueActions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    row_ = new QHBoxLayout;
    row_->setSpacing(10);
    // This stretch and the equal one added after the switch keep the buttons centred. Buttons are
    // appended, so the closing stretch has to come last.
    row_->addStretch(1);
    column->addLayout(row_);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("issueResult"));
    // Messages are shown literally, so characters that look like markup are not interpreted.
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    result_->setAlignment(Qt::AlignHCenter);
    result_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(result_, Theme::Color::secondary);
    result_->hide();
    column->addWidget(result_);

    // The actions hold the model weakly and the identifier by value: a stored click handler
    // neither extends the model's life nor reads the view's members.
    std::weak_ptr<AppModel> weak = model_;
    const std::string udid = device_.udid.text();
    auto reconnect = [weak, udid] {
        if (auto model = weak.lock()) model->reconnect(udid);
    };
    const QString pairHelp = tr("The Apple TV shows a code to enter here");
    using Case = DeviceIssue::Case;
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // kind; without a branch here it would get no buttons.
    switch (issue_.kind()) {
        case Case::osTooOld:
            // The condition covers only the button, so a virtual device with this issue gets an
            // empty row.
            if (!device_.isVirtual())
                addButton(tr("Remove from List"), tr("Add it back with the + button"), [weak, udid] {
                    if (auto model = weak.lock()) model->removal().removeRealDevice(udid, true);
                });
            break;
        case Case::osTooNew: {
            std::weak_ptr<Updater> updater = environment_.updater;
            // The button is made even without an updater; refresh() then keeps it disabled.
            checkForUpdates_ = addButton(tr("Check for Updates…"), {}, [updater] {
                if (auto held = updater.lock()) held->checkForUpdates();
            });
            addButton(tr("Try Anyway"), {}, [weak, udid] {
                if (auto model = weak.lock()) model->tryNewerOS(udid);
            });
            if (environment_.updater) {
                watch_.on(environment_.updater->canCheckForUpdates().changed(), [this] { refresh(); });
                watch_.on(environment_.updater->readyVersion().changed(), [this] { refresh(); });
            }
            break;
        }
        case Case::emulatorNotInADB:
            restartADB_ = addButton(
                tr("Restart adb"),
                tr("Restarts adb's server: it looks for the emulators running on " TOLVANE_THIS_COMPUTER
                   " as it starts"),
                [weak] {
                    if (auto model = weak.lock()) model->restartADB();
                });
            watch_.on(model_->restartingADB().changed(), [this] { refresh(); });
            break;
        case Case::notTrusted:
            if (device_.tv)
                addButton(tr("Pair…"), pairHelp, [weak, udid] {
                    if (auto model = weak.lock()) model->appleTVPairing().pair(udid);
                });
            addButton(tr("Reconnect"), {}, reconnect);
            break;
        case Case::developerModeOff:
            // A cableless device gets only Reconnect. For it reveal_ stays null, which refresh()
            // allows for.
            if (!device_.isCableless())
                reveal_ = addButton(
                    tr("Show Developer Mode in Settings"),
                    tr("Developer Mode stays hidden in Settings until a developer tool asks for it"),
                    [this] { reveal(); });
            addButton(tr("Reconnect"), {}, reconnect);
            break;
        case Case::noDeveloperDiskImage:
            addButton(tr("Download Xcode"), tr("Opens Xcode's page on Apple's website in the browser"),
                      [this] { openURL(xcodeStoreURL()); });
            addButton(tr("Reconnect"), {}, reconnect);
            break;
        case Case::usbDebuggingOff:
            addButton(tr("Show Android's Guide"),
                      tr("Android's own page about Developer options and USB debugging"),
                      [this] { openURL(QUrl(QString::fromLatin1(AndroidSetup::guideURL))); });
            break;
        case Case::androidToolsMissing:
            androidTools_ = new AndroidToolsButton(shareService(model_, &AppModel::androidSDK), this);
            // Made outside addButton(), so this button is not in buttons_ and does not take its
            // font or height from size_.
            row_->addWidget(androidTools_);
            break;
        case Case::watchNotPaired:
            addButton(tr("Open Device Hub"),
                      tr("Xcode's Device Hub pairs a nearby Apple Watch with " TOLVANE_THIS_COMPUTER),
                      [this] { openDeviceHub(); });
            break;
        case Case::tvNotPaired:
            addButton(tr("Pair…"), pairHelp, [weak, udid] {
                if (auto model = weak.lock()) model->appleTVPairing().pair(udid);
            });
            break;
        case Case::networkDeviceNotPaired:
            addButton(tr("Pair Apple TV…"), {}, [weak] {
                // No device is named here, unlike the other pairing buttons, which pass the
                // identifier of the device shown.
                if (auto model = weak.lock()) model->appleTVPairing().pair(std::nullopt);
            });
            break;
        case Case::busy:
        case Case::unknown:
        case Case::locked:
        case Case::androidUSBDataOff:
        case Case::usbDebuggingNotAllowed:
        case Case::androidOffline:
        case Case::androidInputBlocked:
        case Case::watchNotNearby:
        case Case::tvNotReachable:
            addButton(tr("Reconnect"), {}, reconnect);
            break;
    }
    row_->addStretch(1);
    refresh();
}

IssueActions::~IssueActions() = default;

// Buttons appear in the order of these calls. The view is the connection's context object, so
// actions that capture it cannot run once it is destroyed. The view owns the button; the returned
// pointer is for callers that must change it later.
QPushButton* IssueActions::addButton(const QString& title, const QString& help,
                                     std::function<void()> action) {
    auto* button = new QPushButton(title, this);
    if (!help.isEmpty()) OutsideText::setToolTip(button, help);
    QFont font = button->font();
    // Only the size changes; family and weight stay those of the button's own font.
    font.setPointSizeF(
        Theme::pointSize(size_ == ControlSize::large ? Theme::TextStyle::body : Theme::TextStyle::footnote));
    button->setFont(font);
    if (size_ == ControlSize::large) button->setMinimumHeight(30);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    row_->addWidget(button);
    buttons_.push_back(button);
    return button;
}

// Can be called for any kind of issue, since each pointer is null unless its branch made the
// button. The captions set here replace those given in the constructor, so a change of wording
// belongs in both places.
void IssueActions::refresh() {
    if (restartADB_) {
        const bool restarting = model_->restartingADB().get();
        restartADB_->setText(restarting ? tr("Restarting adb…") : tr("Restart adb"));
        restartADB_->setEnabled(!restarting);
    }
    if (checkForUpdates_) {
        const auto& updater = environment_.updater;
        // A version that is ready keeps the button enabled even while a check is not possible:
        // with canCheckForUpdates false and a ready version, it can still be clicked.
        checkForUpdates_->setEnabled(updater &&
                                     (updater->canCheckForUpdates().get() || updater->readyVersion().get()));
    }
    if (reveal_) {
        reveal_->setText(revealing_ ? tr("Showing…") : tr("Show Developer Mode in Settings"));
        reveal_->setEnabled(!revealing_);
    }
}

// Nullopt hides the line; an empty string counts as a message and leaves the line visible.
void IssueActions::setResult(const std::optional<QString>& text) {
    result_->setText(text.value_or(QString()));
    result_->setVisible(text.has_value());
}

void IssueActions::reveal() {
    // Set before refresh(), which reads it to disable the button, so a second click cannot start
    // another reveal while one runs.
    revealing_ = true;
    setResult(std::nullopt);
    refresh();
    // The reveal runs to its end even when the view goes; its text then
    // reaches nobody.
    QPointer<QObject> guard(this);
    std::weak_ptr<AppModel> weak = model_;
    Task<>::detached(
        [guard, weak, udid = device_.udid.text()] {
            std::string text;
            // The lock lasts through the call, so the model cannot go away in the middle of it.
            if (auto model = weak.lock()) text = model->connectionGuide().revealDeveloperMode(udid);
            onMainThread(guard, [guard, text = QString::fromStdString(text)] {
                // The guard is tested on the main thread, where widgets are destroyed, so the view
                // cannot vanish between this test and the lines that use it.
                auto* view = static_cast<IssueActions*>(guard.data());
                if (!view) return;
                view->setResult(text);
                view->revealing_ = false;
                view->refresh();
            });
        },
        "tolvane.reveal-developer-mode");
}

void IssueActions::openDeviceHub() {
    const QString id = QString::fromLatin1(deviceHubID);
    // A findApplication hook decides alone: when it finds nothing, the desktop entries are not
    // searched as well.
    const auto entry = environment_.findApplication ? environment_.findApplication(id) : desktopEntryOf(id);
    if (!entry) {
        setResult(tr("Device Hub comes with Xcode %1. Install Xcode, then open its Device Hub.")
                      .arg(DeviceSupport::minimumMajor));
        return;
    }
    if (environment_.openApplication)
        environment_.openApplication(*entry);
    else
        launchDesktopEntry(*entry);
}

void IssueActions::openURL(const QUrl& url) {
    if (environment_.openURL)
        environment_.openURL(url);
    else
        QDesktopServices::openUrl(url);
}

}  // namespace tolvane
