/*
 * Builds the popover's content from top to bottom: the heading with the device's name, the
 * server's switch and status, the agent picker with its set-up text, and the links onward. The
 * model holds the state: the switch writes to it and follows it back, while the picked agent is
 * saved in the defaults and then shown. Both links end the popover through dismiss_, which may
 * delete it, so what they need is stored or copied first. mcpPopoverMaker() wraps the model,
 * session and window action in a factory, so MCPButton can open a popover without holding the
 * model.
 */
#include "agent/MCPPopover.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "agent/AgentSetupPicker.h"
#include "agent/MCPButton.h"
#include "agent/MCPServerStatus.h"
#include "agent/MCPSetupText.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/SharedMembers.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/PaneToggle.h"
#include "common/Theme.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

// A plain frame draws its line in the foreground role's colour, so setting that role to Mid is
// what tints the divider.
QFrame* popoverDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QToolButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    // Auto-raise leaves the button's frame off until the pointer is over it, so with the accent
    // colour it reads as a link.
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Links are reached from the keyboard as well.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(button, Theme::Color::accent);
    return button;
}

// The sparkles on a purple tile of 32 points.
QLabel* sparklesTile(QWidget* parent) {
    const qreal scale = parent->devicePixelRatioF();
    // The pixmap is made in device pixels and then told its ratio, so the painting below can use
    // points: at a ratio of 2 it is 64 by 64 pixels but is still drawn on as 32 by 32. The ratio
    // must be set before the painter starts.
    QPixmap tile(QSize(32, 32) * scale);
    tile.setDevicePixelRatio(scale);
    // A new pixmap has undefined content, and the corners outside the rounded tile are never
    // painted.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 32);
    const QColor purple = MCPButton::purple();
    gradient.setColorAt(0, purple.lighter(115));
    gradient.setColorAt(1, purple);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, 32, 32), 8, 8);
    Icons::symbol("sparkles", Qt::white).paint(&painter, QRect(8, 8, 16, 16));
    // The painter is ended before the pixmap is copied into the label, so the label gets a
    // finished image that nothing is drawing on.
    painter.end();
    auto* label = new QLabel(parent);
    label->setPixmap(tile);
    label->setFixedSize(32, 32);
    return label;
}

}  // namespace

// The model and the session are used throughout and must not be null. inspectorPresented may be
// null, which leaves out the activity link, and dismiss may be empty. The switch is kept as a
// plain pointer, so it has to outlive the popover.
MCPPopover::MCPPopover(Needs needs, std::shared_ptr<DeviceSession> session,
                       VisibilitySwitch* inspectorPresented, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(std::move(needs.model)),
      session_(std::move(session)),
      openWindow_(std::move(needs.openWindow)),
      inspectorPresented_(inspectorPresented),
      dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("mcpPopover"));
    // The fixed width decides where the wrapped labels break, and so how tall the popup around
    // this widget becomes.
    setFixedWidth(popoverWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(sparklesTile(this), 0, Qt::AlignTop);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(3);
    title_ = new QLabel(this);
    OutsideText::plain(title_);
    title_->setObjectName(QStringLiteral("mcpPopoverTitle"));
    title_->setFont(Theme::font(Theme::TextStyle::headline));
    title_->setWordWrap(true);
    headings->addWidget(title_);
    auto* blurb = new QLabel(
        tr("Claude Code, Codex and other agents read the screen, then tap, swipe and type to test your app."),
        this);
    blurb->setObjectName(QStringLiteral("mcpPopoverBlurb"));
    blurb->setFont(Theme::font(Theme::TextStyle::callout));
    blurb->setWordWrap(true);
    Theme::setForeground(blurb, Theme::Color::secondary);
    headings->addWidget(blurb);
    header->addLayout(headings, 1);
    layout->addLayout(header);

    // The server.
    auto* server = new QHBoxLayout;
    auto* serverText = new QVBoxLayout;
    serverText->setSpacing(3);
    serverText->addWidget(new QLabel(tr("MCP Server"), this));
    status_ = new MCPServerStatus(shareService(model_, &AppModel::mcp), model_->mcpEnabled(),
                                  model_->mcpPort(), this);
    serverText->addWidget(status_);
    server->addLayout(serverText, 1);
    switch_ = new QCheckBox(this);
    switch_->setObjectName(QStringLiteral("mcpServerSwitch"));
    switch_->setAccessibleName(tr("MCP Server"));
    // Set before toggled is connected, so showing the current state does not write it back to the
    // model.
    switch_->setChecked(model_->mcpEnabled().get());
    server->addWidget(switch_, 0, Qt::AlignVCenter);
    // Switch and model follow each other, and the comparison on each side ends the round. A click
    // sets the model, whose change finds the switch already right; a change made elsewhere sets
    // the switch, whose toggled signal finds the model already right.
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_->mcpEnabled().get()) model_->setMcpEnabled(on);
    });
    watch_.on(model_->mcpEnabled().changed(), [this] {
        const bool on = model_->mcpEnabled().get();
        if (switch_->isChecked() != on) switch_->setChecked(on);
    });
    layout->addLayout(server);
    layout->addWidget(popoverDivider(this));

    // The agent to connect.
    auto* setup = new QVBoxLayout;
    setup->setSpacing(8);
    auto* connectTitle = new QLabel(tr("Connect an Agent"), this);
    connectTitle->setFont(Theme::font(Theme::TextStyle::subheadline, QFont::DemiBold));
    setup->addWidget(connectTitle);
    // Read once and given to both the picker and the set-up text, so the two agree from the start.
    const auto chosen = MCPClientSetup::stored(*model_->defaults());
    picker_ = new AgentSetupPicker(this);
    picker_->setSelection(chosen);
    setup->addWidget(picker_);
    setupText_ = new MCPSetupText(shareHook(model_, &AppModel::featureUsed), chosen, this);
    setup->addWidget(setupText_);
    connect(picker_, &AgentSetupPicker::chosen, this, [this](MCPClientSetupChoice choice) {
        // Saved at the moment of choosing, not on closing, so the choice is kept however the
        // popover goes away.
        MCPClientSetup::store(*model_->defaults(), choice);
        picker_->setSelection(choice);
        setupText_->setSetup(choice);
    });
    layout->addLayout(setup);
    layout->addWidget(popoverDivider(this));

    // On to the activity and the settings.
    auto* footer = new QHBoxLayout;
    // Without a switch for the inspector the link would have nothing to open, so it is not made.
    if (inspectorPresented_) {
        auto* activity = linkButton(tr("Agent Activity"), this);
        activity->setObjectName(QStringLiteral("agentActivity"));
        activity->setIcon(Icons::symbol("arrow.right", Theme::color(Theme::Color::accent)));
        activity->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        activity->setLayoutDirection(Qt::RightToLeft);  // the arrow after the text
        activity->setToolTip(tr("Show what agents did in the inspector"));
        connect(activity, &QToolButton::clicked, this, [this] { showAgentActivity(); });
        activity_ = activity;
        footer->addWidget(activity);
    }
    // The stretch holds the settings link at the far edge, whether or not the activity link stands
    // before it.
    footer->addStretch(1);
    auto* settings = linkButton(tr("MCP Settings…"), this);
    settings->setObjectName(QStringLiteral("mcpSettings"));
    connect(settings, &QToolButton::clicked, this, [this] { openMCPSettings(); });
    settings_ = settings;
    footer->addWidget(settings);
    layout->addLayout(footer);

    // Keeps the name right if the device changes while the popover is open; the call after it sets
    // the first title.
    watch_.on(session_->device().changed(), [this] { refreshTitle(); });
    refreshTitle();
}

void MCPPopover::refreshTitle() {
    title_->setText(tr("Let Agents Use %1").arg(OutsideText::quoted(session_->device().get().name)));
}

void MCPPopover::showAgentActivity() {
    // The tab is stored before the inspector is presented, so an inspector that reads it on
    // opening finds the agent tab. Dismissing comes last, as no member may be used after it.
    model_->defaults()->set(inspectorTabKey, std::string(agentTab));
    if (inspectorPresented_) inspectorPresented_->set(true);
    if (dismiss_) dismiss_();
}

void MCPPopover::openMCPSettings() {
    // Copies: dismissing may delete this popover.
    auto openWindow = openWindow_;
    auto defaults = model_->defaults();
    if (dismiss_) dismiss_();
    // Works on the local copies alone, since this object may be gone after the dismissal.
    openSettings(openWindow, defaults, "mcp");
}

MCPPopoverMaker mcpPopoverMaker(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                OpenWindowAction openWindow) {
    // The maker can be called again and again: it keeps its own shared hold on the model and the
    // session, and copies them into each popover. Only dismiss is moved, because each call brings
    // its own. The new popover belongs to the parent passed in, which for MCPButton is the popup,
    // so the two are deleted together.
    return [model = std::move(model), session = std::move(session), openWindow = std::move(openWindow)](
               VisibilitySwitch* inspectorPresented, std::function<void()> dismiss, QWidget* parent) {
        return new MCPPopover({model, openWindow}, session, inspectorPresented, std::move(dismiss), parent);
    };
}

}  // namespace tolvane
