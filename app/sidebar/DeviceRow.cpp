/*
 * Builds the widgets of a sidebar row once and then repaints them from plain data. set() stores
 * the device, session, issue and starting flag, rebuilds the icon and dot only when the kind of
 * device changes, and subscribes again only when the session does. set(), setHandoff(), the
 * session's signals and the agent timer all end in refresh(), which has DeviceRowContent decide
 * what shows and copies the answer into the labels. Since the labels are reused, refresh() must
 * also clear what an earlier state left in them.
 */
#include "sidebar/DeviceRow.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "appmodel/DeviceSession.h"
#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/StatusDot.h"
#include "common/Theme.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "foundation/Clock.h"
#include "sidebar/BootLogo.h"
#include "sidebar/DeviceRowContent.h"
#include "sidebar/SimulatorIcon.h"

namespace tolvane {

namespace {

// The tile's side is also used to place the status dot, in DeviceRow::set().
constexpr int tileSide = 30;

// The tertiary fill behind a symbol, with rounded corners.
class SymbolTile : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before QLabel paints the symbol over the fill: a
            // widget can have only one active painter at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = Theme::color(Theme::Color::primary);
            fill.setAlphaF(0.1f);
            painter.fillPath(roundedRectPath(QRectF(rect()), 7), fill);
        }
        QLabel::paintEvent(event);
    }
};

QPixmap symbolPixmap(const std::string& symbol, int pointSize, const QColor& colour) {
    return Icons::symbol(symbol, colour).pixmap(pointSize, pointSize);
}

std::optional<SimulatorIcon::Display> iconDisplay(const DeviceRecord& device) {
    // An Android TV counts as a TV whether it is an emulator or a real device. No value means a
    // phone or tablet picture.
    if (device.isTV() || (device.emulator && device.emulator->isAndroidTV) ||
        (device.androidPhone && device.androidPhone->tvBuild))
        return SimulatorIcon::Display::tv;
    if (device.isVision()) return SimulatorIcon::Display::vision;
    return std::nullopt;
}

}  // namespace

QLabel* sidebarSymbolTile(const char* symbol, int pointSize, QWidget* parent) {
    auto* tile = new SymbolTile(parent);
    tile->setFixedSize(tileSide, tileSide);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(symbolPixmap(symbol, pointSize, Theme::color(Theme::Color::secondary)));
    return tile;
}

DeviceRow::DeviceRow(DeviceRecord device, std::shared_ptr<DeviceSession> session,
                     std::optional<DeviceIssue> issue, bool starting, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);

    iconBox_ = new QWidget(this);
    iconBox_->setFixedSize(36, 36);
    row->addWidget(iconBox_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The device names itself: a name of any length or kind is cut to the
    // row, its whole a hover away.
    name_ = new OutsideTextLabel(this);
    name_->setFont(Theme::font(Theme::TextStyle::body));
    texts->addWidget(name_);
    auto* lineRow = new QHBoxLayout;
    lineRow->setSpacing(3);
    lineSymbol_ = new QLabel(this);
    handoffMark_ = new QLabel(this);
    handoffMark_->setObjectName(QStringLiteral("handoffMark"));
    handoffMark_->setPixmap(symbolPixmap("faceid", 11, Theme::color(Theme::Color::orange)));
    handoffMark_->hide();
    Announcement::mark(handoffMark_);
    line_ = new QLabel(this);
    line_->setTextFormat(Qt::PlainText);
    line_->setFont(Theme::font(Theme::TextStyle::caption));
    lineRow->addWidget(lineSymbol_);
    lineRow->addWidget(handoffMark_);
    lineRow->addWidget(line_, 1);
    texts->addLayout(lineRow);
    row->addLayout(texts, 1);
    row->addSpacing(4);

    agent_ = new QLabel(this);
    agent_->setPixmap(symbolPixmap("sparkles", 14, QColor(0xAF, 0x52, 0xDE)));
    agent_->setToolTip(tr("An agent is driving this device"));
    agent_->setAccessibleName(tr("An agent is driving this device"));
    row->addWidget(agent_);

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(3);
    os_ = new QLabel(this);
    OutsideText::plain(os_);
    os_->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    Theme::setForeground(os_, Theme::Color::secondary);
    os_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    link_ = new QLabel(this);
    link_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Theme::setForeground(link_, Theme::Color::secondary);
    trailing->addWidget(os_, 0, Qt::AlignRight);
    trailing->addWidget(link_, 0, Qt::AlignRight);
    row->addLayout(trailing);

    // The timer and the labels must exist before set() runs at the end of the constructor, since
    // its refresh() stops the timer and writes to the labels.
    agentEnds_ = new QTimer(this);
    agentEnds_->setSingleShot(true);
    connect(agentEnds_, &QTimer::timeout, this, [this] { refresh(); });

    set(std::move(device), std::move(session), std::move(issue), starting);
}

void DeviceRow::set(DeviceRecord device, std::shared_ptr<DeviceSession> session,
                    std::optional<DeviceIssue> issue, bool starting) {
    // Compared with the old device_, so this has to come before the new one is stored. Only what
    // shapes the icon counts: a new name or OS version keeps the widgets. On the first call there
    // is no icon yet, which forces a build.
    const bool kindChanged = !tile_ && !simulatorIcon_ ? true
                                                       : device.isVirtual() != device_.isVirtual() ||
                                                             device.isTablet() != device_.isTablet() ||
                                                             device.isAndroid() != device_.isAndroid() ||
                                                             iconDisplay(device) != iconDisplay(device_) ||
                                                             device.symbolName() != device_.symbolName();
    // On the first call a null session equals the null member, so the missing dot stands for
    // "never set up". This must be read before the dot is made below.
    const bool sessionChanged = session != session_ || !dot_;
    device_ = std::move(device);
    session_ = std::move(session);
    issue_ = std::move(issue);
    starting_ = starting;

    if (kindChanged) {
        // One of the two is null, and deleting null does nothing. Both pointers are cleared
        // because the next set() and refresh() test them to learn which icon exists.
        delete tile_;
        delete simulatorIcon_;
        tile_ = nullptr;
        simulatorIcon_ = nullptr;
        if (device_.isVirtual()) {
            simulatorIcon_ = new SimulatorIcon(device_.isTablet(), false, device_.isAndroid(),
                                               iconDisplay(device_), iconBox_);
            simulatorIcon_->move(0, 0);
            // A child made after its parent is already on screen stays hidden until it is shown
            // explicitly.
            simulatorIcon_->show();
        } else {
            tile_ = sidebarSymbolTile(device_.symbolName().c_str(), 17, iconBox_);
            tile_->move(0, 0);
            tile_->show();
        }
        delete dot_;
        dot_ = new StatusDot(std::nullopt, iconBox_);
        dot_->setRing(2);
        // Over the bottom-trailing corner, a little outside it.
        const int side = device_.isVirtual() ? 32 : tileSide;
        // Both cases put the dot's centre at about (30, 30) in the icon box: 32 - 4 + 2 for a
        // drawn picture, 30 - 4 + 4 for a tile. Half the dot's size is then taken off to get its
        // top-left corner.
        const int nudge = device_.isVirtual() ? 2 : 4;
        dot_->move(side - dot_->width() / 2 - 4 + nudge, side - dot_->height() / 2 - 4 + nudge);
        dot_->raise();
    }
    // An unchanged session keeps its subscriptions, but the refresh always runs, as the device,
    // issue or starting flag may differ.
    if (sessionChanged) watchSession();
    refresh();
}

void DeviceRow::watchSession() {
    // Drops the subscriptions to the previous session first, so that it can't refresh this row any
    // more. Without a session the row changes only through its setters.
    watch_.clear();
    if (!session_) return;
    auto& session = *session_;
    watch_.on(session.status().changed(), [this] { refresh(); });
    watch_.on(session.lastAgentAction().changed(), [this] { refresh(); });
}

void DeviceRow::setHandoff(std::optional<HandoffRequest> request) {
    if (request == handoff_) return;
    // True only when one request replaces another with a different id. The mark is then visible
    // already and won't be shown anew, so it has to be announced by hand.
    const bool another = handoff_ && request && handoff_->id != request->id;
    handoff_ = std::move(request);
    // The words are set before refresh() makes the mark visible, so they are in place when it
    // shows.
    if (handoff_)
        // The words of the request's desktop notification, which may not show.
        handoffMark_->setAccessibleName(QString::fromStdString(HandoffCenter::notificationTitle(*handoff_) + ". " +
                                                               HandoffCenter::notificationBody(*handoff_)));
    refresh();
    // Comes after the refresh, when the mark and the line already belong to the new request.
    if (another) Announcement::announce(handoffMark_);
}

bool DeviceRow::agentTimerRunning() const {
    return agentEnds_->isActive();
}

void DeviceRow::refresh() {
    std::optional<EngineStatus::Phase> phase;
    bool driving = false;
    // Each refresh starts from a stopped timer, so losing the session or the agent's action leaves
    // none running.
    agentEnds_->stop();
    if (session_) {
        phase = session_->status().get().phase;
        // One reading of the clock serves both the driving test and the timer, so the two are
        // judged at the same moment.
        const auto now = Clock::shared()->now();
        driving = session_->isAgentDriving(now);
        if (const auto& last = session_->lastAgentAction().get()) {
            const auto ends = *last + DeviceSession::agentDrivingSpan;
            if (ends > now) {
                // The cast cuts off fractions, and the extra millisecond makes up for it: with 2.4
                // ms left the timer is set to 3, not 2, and so aims past the end. If it still
                // fires early, this refresh starts it again for the remainder.
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ends - now).count();
                agentEnds_->start(static_cast<int>(wait) + 1);
            }
        }
    }
    const auto content = DeviceRowContent::of(OutsideText::named(device_), session_ != nullptr, phase, issue_,
                                              starting_, driving, handoff_.has_value());

    name_->setOutsideText(device_.name);
    line_->setText(OutsideText::isolated(content.line));
    // At most one of the first two branches applies, because the content clears showsIssue when
    // someone waits for the user.
    if (content.showsIssue) {
        const QColor orange = Theme::color(Theme::Color::orange);
        Theme::setForeground(line_, Theme::Color::orange);
        lineSymbol_->setPixmap(symbolPixmap(content.issueSymbol, 11, orange));
        // A symbol that gives no pixmap hides its label, so that it takes no room before the text.
        lineSymbol_->setVisible(!lineSymbol_->pixmap().isNull());
        OutsideText::setToolTip(line_, QString::fromStdString(content.issueHelp));
    } else if (content.waitsForUser) {
        Theme::setForeground(line_, Theme::Color::orange);
        lineSymbol_->hide();
        // waitsForUser comes straight from handoff_ having a value, so there is a request to read
        // here.
        OutsideText::setToolTip(line_, QString::fromStdString(handoff_->reason));
    } else {
        Theme::setForeground(line_, Theme::Color::secondary);
        lineSymbol_->hide();
        // Removes the tooltip that an issue or a hand-off may have left.
        line_->setToolTip({});
    }
    handoffMark_->setVisible(content.waitsForUser);
    // Only a drawn picture has an active state; a real device's tile has none.
    if (simulatorIcon_) simulatorIcon_->setActive(content.active);
    dot_->setPhase(content.phase);
    dot_->setVisible(content.showsDot);
    agent_->setVisible(content.showsAgent);
    os_->setText(OutsideText::isolated(content.osVersion.value_or("")));
    os_->setVisible(content.osVersion.has_value());
    link_->setVisible(content.showsLink);
    // A QLabel shows either a pixmap or a text, so each branch clears the other kind before
    // setting its own. A virtual device takes neither branch: what the label held stays, but
    // showsLink is false and hides it.
    if (content.linkSymbol) {
        link_->setFont(QFont());
        link_->setText({});
        link_->setPixmap(symbolPixmap(*content.linkSymbol, 10, Theme::color(Theme::Color::secondary)));
        OutsideText::setToolTip(link_, QString::fromStdString(content.linkHelp));
        link_->setAccessibleName(QString::fromStdString(content.linkHelp));
    } else if (content.offline) {
        link_->setPixmap({});
        link_->setFont(Theme::font(Theme::TextStyle::caption));
        link_->setText(tr("Offline"));
        link_->setToolTip({});
        link_->setAccessibleName(tr("Offline"));
    }
    setAccessibleName(OutsideText::isolated(device_.name));
    // It says the model's name, as the device gave it: held as the name is.
    setAccessibleDescription(OutsideText::isolated(content.description()));
}

// Uses the margins, spacing and tile of DeviceRow, so that the placeholder lines up with the rows
// that replace it.
NoDeviceRow::NoDeviceRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);
    row->addWidget(sidebarSymbolTile("cable.connector", 15, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(tr("No devices"), this);
    auto* detail = new QLabel(tr("Connect an iPhone, iPad or Android"), this);
    // The sidebar is narrow: the hint takes the lines it needs.
    detail->setWordWrap(true);
    detail->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(detail, Theme::Color::secondary);
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    setAccessibleName(tr("No devices"));
    // What the eye reads under the title.
    setAccessibleDescription(detail->text());
}

}  // namespace tolvane
