/*
 * Builds the pane from three sections, then ties its controls to the model in both directions. A
 * click writes to the model, the approvals or the stored tab choice and touches no other widget
 * itself. Changes come back through the watched values to refresh(), which rewrites the displayed
 * state from scratch. The section builders must run first, because connectControls() and refresh()
 * use the widget pointers they fill. The agent tab is the exception to the watching:
 * setConfigTab() calls refresh() directly.
 */
#include "settings/MCPSettingsView.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <array>

#include "agent/AgentSetupPicker.h"
#include "agent/ApprovalDetails.h"
#include "agent/MCPSetupText.h"
#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/SharedMembers.h"
#include "approvals/ApprovalCenter.h"
#include "common/CopyButton.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "foundation/Branding.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServer.h"

namespace tolvane {

namespace {

// The small grey text used all over the pane. It wraps by default; a caller that wants one line
// turns that off, and a caption sets its own font over the one given here.
QLabel* secondary(const QString& text, double size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(Theme::systemFont(size));
    Theme::setForeground(label, Theme::Color::secondary);
    return label;
}

// A checkbox whose label has a second, smaller line that wraps.
QCheckBox* switchBlock(QVBoxLayout* into, const QString& title, const QString& description, QWidget* parent) {
    // The description is a separate label because a checkbox doesn't wrap its own text. It is also
    // set as the box's accessible description, so that a screen reader ties the two together.
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    auto* box = new QCheckBox(title, parent);
    box->setFont(Theme::systemFont(13));
    box->setAccessibleName(title);
    box->setAccessibleDescription(description);
    block->addWidget(box);
    auto* text = secondary(description, 11, parent);
    // Indented past the check indicator so that it sits under the title. The status line, the
    // set-up block and the always-allowed row use the same 22 and have to change with it.
    text->setContentsMargins(22, 0, 0, 0);
    block->addWidget(text);
    into->addLayout(block);
    return box;
}

// Returns a body layout already placed in the column, so callers only add their rows to it.
// Without a header the body supplies the 16 pixels of top margin that the title would have had,
// and its rows sit closer together: 8 apart instead of 12.
QVBoxLayout* section(QVBoxLayout* column, const QString& header, QWidget* parent) {
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, parent);
        title->setFont(Theme::systemFont(13, QFont::DemiBold));
        title->setContentsMargins(40, 16, 40, 4);
        column->addWidget(title);
    }
    auto* body = new QVBoxLayout;
    // With a header the gap under the title is 12 in all, 4 from the title's own bottom margin and
    // 8 from the body, since the column adds no spacing.
    body->setContentsMargins(40, header.isEmpty() ? 16 : 8, 40, 16);
    body->setSpacing(header.isEmpty() ? 8 : 12);
    column->addLayout(body);
    return body;
}

// The line sits in a layout of its own because the column has no side margins; the 40 on each side
// matches the sections' inset.
void divider(QVBoxLayout* column, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    auto* inset = new QHBoxLayout;
    inset->setContentsMargins(40, 0, 40, 0);
    inset->addWidget(line);
    column->addLayout(inset);
}

}  // namespace

MCPSettingsView::MCPSettingsView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)) {
    // The content follows the viewport's width, which makes the labels wrap in a narrow window,
    // until it reaches its maximum of 720.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(this);
    content->setMaximumWidth(720);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Sections carry their own margins, so any spacing here would add to them and set the dividers
    // apart.
    column->setSpacing(0);
    addServerSection(column, content);
    divider(column, content);
    addSafetySection(column, content);
    divider(column, content);
    addAboutSection(column, content);
    // Takes up the spare height in a tall window; without it the sections would be spread out down
    // the pane.
    column->addStretch(1);

    // At most so wide, centred once the window is wider.
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWidget(content);
    // Wiring comes after the sections exist. The closing refresh() supplies the first values:
    // until then the status, the set-up text and the always-allowed list are empty.
    connectControls();
    watchModel();
    refresh();
}

// The switch, the server's status and how agents are set up to reach it.
void MCPSettingsView::addServerSection(QVBoxLayout* column, QWidget* content) {
    auto* server = section(column, tr("MCP Server"), content);
    enable_ = switchBlock(
        server, tr("Enable MCP Server"),
        tr("Start a local server so coding agents like Claude Code and Codex can see your devices and "
           "tap, swipe and type on them."),
        content);
    server->addLayout(statusLine(content));
    server->addLayout(configurationBlock(content));
}

// Creates the symbol and the text empty; refresh() fills both together, so they can't disagree.
QLayout* MCPSettingsView::statusLine(QWidget* content) {
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(22, 0, 0, 0);
    statusRow->setSpacing(6);
    statusSymbol_ = new QLabel(content);
    // Larger than the 12-pixel symbols drawn in it and fixed, so the text beside it doesn't move
    // when the symbol changes.
    statusSymbol_->setFixedSize(14, 14);
    status_ = secondary(QString(), 11, content);
    // The line can hold a server error, which the user may want to select and copy.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setAccessibleName(tr("MCP server status"));
    statusRow->addWidget(statusSymbol_);
    // The stretch hands the text the rest of the row, so a long error wraps across the pane's
    // width.
    statusRow->addWidget(status_, 1);
    return statusRow;
}

// One tab per agent, Copy, and the agent's setup with what to do with it.
QLayout* MCPSettingsView::configurationBlock(QWidget* content) {
    auto* config = new QVBoxLayout;
    config->setContentsMargins(22, 0, 0, 0);
    config->setSpacing(8);
    auto* caption = secondary(tr("MCP Configuration"), 11, content);
    caption->setFont(Theme::systemFont(11, QFont::Medium));
    config->addWidget(caption);
    // The agent pane's own picker: one group of radio buttons, as a screen
    // reader reads it, Tab stopping on the choice and the arrows moving it.
    tabs_ = new AgentSetupPicker(content);
    config->addWidget(tabs_);
    auto* copyRow = new QHBoxLayout;
    copyRow->addStretch(1);
    // Starts with no text to copy; refresh() hands it the set-up of the chosen tab each time it
    // runs.
    copy_ = new CopyButton(shareHook(model_, &AppModel::featureUsed), {}, AnalyticsFeature::copyAgentSetup,
                           content);
    copyRow->addWidget(copy_);
    config->addLayout(copyRow);
    setupBlock_ = new SetupTextBox(content);
    setupBlock_->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    setupBlock_->setAccessibleName(tr("MCP Configuration"));
    config->addWidget(setupBlock_);
    instructions_ = secondary(QString(), 10, content);
    config->addWidget(instructions_);
    return config;
}

// One bullet for each action the switch governs. Keys in alwaysAsk() are skipped, since turning
// the switch off doesn't stop those from asking. With three labels in the table and one of them in
// alwaysAsk(), the result is four lines: the heading, two bullets and the closing sentence. The
// pane reads this once, while it is being built.
QString MCPSettingsView::askDescription() {
    // The actions the switch covers, named as the approval sheet names them,
    // from the one table the approvals keep: a new risky action is described
    // here as soon as it asks.
    QString text = tr("Confirm before an agent does any of these:");
    for (const auto& [key, label] : ApprovalCenter::localizedRiskyActionLabels())
        if (!ApprovalCenter::alwaysAsk().contains(key)) text += QStringLiteral("\n• ") + QString::fromStdString(label);
    return text + QLatin1Char('\n') + tr("Unpairing a device always asks, whatever this says.");
}

// Asking before risky actions, the actions always allowed, alerts, and the token.
void MCPSettingsView::addSafetySection(QVBoxLayout* column, QWidget* content) {
    auto* safety = section(column, tr("Safety"), content);
    ask_ = switchBlock(safety, tr("Ask Before Risky Agent Actions"), askDescription(), content);
    safety->addWidget(alwaysAllowedRow(content));
    alerts_ = switchBlock(
        safety, tr("Alert Me When a Device Needs Face ID or a Passcode"),
        tr("A notification with a sound when a device shows Face ID, a passcode or a system prompt, "
           "or an agent asks for your help. Off, requests show only in Tolvane's window."),
        content);
    safety->addLayout(tokenRow(content));
}

// What is always allowed, and Reset.
QWidget* MCPSettingsView::alwaysAllowedRow(QWidget* content) {
    // A widget rather than a bare layout, so that refresh() can hide the text and Reset in one
    // call and the space closes up.
    alwaysRow_ = new QWidget(content);
    auto* always = new QHBoxLayout(alwaysRow_);
    always->setContentsMargins(22, 0, 0, 0);
    always->setSpacing(6);
    alwaysText_ = secondary(QString(), 11, alwaysRow_);
    // Kept to one line, with the stretch at the row's end, so that Reset follows directly after
    // the text.
    alwaysText_->setWordWrap(false);
    reset_ = new QPushButton(tr("Reset"), alwaysRow_);
    reset_->setFlat(true);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setAccessibleName(tr("Reset"));
    reset_->setAccessibleDescription(
        tr("Forget the actions always allowed, so that agents are asked about each of them again"));
    Theme::setForeground(reset_, Theme::Color::accent);
    always->addWidget(alwaysText_);
    always->addWidget(reset_);
    always->addStretch(1);
    return alwaysRow_;
}

QLayout* MCPSettingsView::tokenRow(QWidget* content) {
    auto* tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(10);
    regenerate_ = new QPushButton(tr("Regenerate Access Token"), content);
    regenerate_->setAccessibleName(tr("Regenerate Access Token"));
    tokenRow->addWidget(regenerate_);
    tokenRow->addWidget(
        secondary(tr("Disconnects HTTP clients. The bundled bridge picks up the new token automatically."),
                  11, content),
        1);
    return tokenRow;
}

void MCPSettingsView::addAboutSection(QVBoxLayout* column, QWidget* content) {
    auto* about = section(column, QString(), content);
    // The section is made without a header, and this smaller title takes its place.
    auto* aboutTitle = secondary(tr("About MCP Integration"), 11, content);
    aboutTitle->setFont(Theme::systemFont(11, QFont::DemiBold));
    about->addWidget(aboutTitle);
    about->addWidget(
        secondary(tr("MCP (Model Context Protocol) lets coding agents like Claude Code and Codex use your "
                     "iPhone and iPad through Tolvane. They can read the screen, tap, swipe and type, "
                     "install and launch apps, and build and run your Xcode project on the device."),
                  11, content));
    auto* learn =
        new QPushButton(Icons::symbol("arrow.up.right.square"), tr("Learn more about MCP"), content);
    // Connected here and not in connectControls(), because the button is a local that no field
    // keeps.
    connect(learn, &QPushButton::clicked, this, [this] { openDocs(); });
    learn->setFlat(true);
    learn->setFont(Theme::systemFont(11));
    learn->setCursor(Qt::PointingHandCursor);
    about->addSpacing(4);
    about->addWidget(learn, 0, Qt::AlignLeft);
}

// The model's openURL, when set, replaces the desktop's handler altogether: if it throws, the
// desktop's isn't tried as a second choice, and the click has no visible effect.
void MCPSettingsView::openDocs() {
    const std::string address(Branding::mcpDocs);
    if (model_->openURL) {
        try {
            model_->openURL(address);
        } catch (const std::exception&) {
            // No browser to open it in: nothing more to do here.
        }
    } else {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    }
}

void MCPSettingsView::connectControls() {
    // The checkboxes use clicked, not toggled. setChecked() in refresh() emits toggled but not
    // clicked, so showing the model's value never writes it back or starts a loop.
    connect(enable_, &QCheckBox::clicked, this, [this](bool on) { model_->setMcpEnabled(on); });
    connect(tabs_, &AgentSetupPicker::chosen, this, [this](ConfigTab tab) { setConfigTab(tab); });
    connect(ask_, &QCheckBox::clicked, this,
            [this](bool on) { model_->approvals()->setAskBeforeRiskyActions(on); });
    // Nothing is redrawn here: the change to the always-allowed set reaches refresh() through
    // watchModel(), which then hides the row.
    connect(reset_, &QPushButton::clicked, this, [this] { model_->approvals()->resetAlwaysAllowed(); });
    connect(alerts_, &QCheckBox::clicked, this, [this](bool on) { model_->setAutoDetectPrompts(on); });
    // The new token is never shown: clients read it from the endpoint file.
    connect(regenerate_, &QPushButton::clicked, this, [this] { model_->mcp().newMCPToken(); });
}

// The server, the approvals and the alerts the pane shows, changed by anyone.
void MCPSettingsView::watchModel() {
    // One handler for all the values: whichever changes, the whole pane is read again, so no
    // handler has to know which widgets depend on it.
    auto refreshing = [this] { refresh(); };
    watch_.on(model_->mcpEnabled().changed(), refreshing);
    watch_.on(model_->mcp().mcpServerProperty().changed(), refreshing);
    watch_.on(model_->mcp().mcpError().changed(), refreshing);
    watch_.on(model_->autoDetectPrompts().changed(), refreshing);
    auto& approvals = *model_->approvals();
    // The approvals hand these values out as const, while the watch needs a mutable changed
    // signal. The casts serve only to subscribe; the values themselves are changed through the
    // approvals' own methods.
    watch_.on(const_cast<Observable<bool>&>(approvals.askBeforeRiskyActionsValue()).changed, refreshing);
    watch_.on(const_cast<Observable<ApprovalCenter::KeySet>&>(approvals.alwaysAllowed()).changed, refreshing);
}

MCPSettingsView::ConfigTab MCPSettingsView::configTab() const {
    return MCPClientSetup::stored(*model_->defaults());
}

// Stores before refreshing, because refresh() reads the choice back through configTab(). The call
// is needed as the stored choice isn't among the watched values. Clicks on the picker take this
// same path.
void MCPSettingsView::setConfigTab(ConfigTab tab) {
    MCPClientSetup::store(*model_->defaults(), tab);
    refresh();
}

// Built from the stored choice rather than read out of the text box, so it doesn't depend on what
// the box holds.
std::string MCPSettingsView::setupText() const {
    return MCPClientSetup::setupText(configTab());
}

QString MCPSettingsView::statusText() const {
    return status_->text();
}

// Reads everything afresh and keeps nothing between runs, so it can be called at any time and any
// number of times once the widgets exist.
void MCPSettingsView::refresh() {
    enable_->setChecked(model_->mcpEnabled().get());
    // The order decides which state wins. A running server is shown with its port even if an error
    // is also set; an error shows only with no server; "Stopped" is what is left when there is
    // neither.
    if (model_->mcp().mcpServer()) {
        status_->setText(tr("Running on port %1").arg(model_->mcpPort()));
        statusSymbol_->setPixmap(
            Icons::symbol("checkmark.circle.fill", Theme::color(Theme::Color::green)).pixmap(12, 12));
    } else if (const auto& error = model_->mcp().mcpError().get()) {
        status_->setText(QString::fromStdString(*error));
        statusSymbol_->setPixmap(
            Icons::symbol("exclamationmark.triangle.fill", Theme::color(Theme::Color::orange))
                .pixmap(12, 12));
    } else {
        status_->setText(tr("Stopped"));
        statusSymbol_->setPixmap(
            Icons::symbol("xmark.circle.fill", Theme::color(Theme::Color::secondary)).pixmap(12, 12));
    }

    const ConfigTab tab = configTab();
    tabs_->setSelection(tab);
    const QString setup = QString::fromStdString(setupText());
    // As tall as its lines wrapped where the pane's width ends.
    setupBlock_->setPlainText(setup);
    // Given the same string as the box above, so what is copied is what is seen.
    copy_->setTextToCopy(setup.toStdString());
    instructions_->setText(MCPClientSetup::instructions(tab, model_->mcpPort()));

    const auto& approvals = *model_->approvals();
    ask_->setChecked(approvals.askBeforeRiskyActions());
    const auto& allowed = approvals.alwaysAllowed().get();
    // Named as the approval sheet named each when the user allowed it, in
    // the order of their keys.
    QStringList labels;
    // The set holds keys, not wording, so each is turned into its label here. Two allowed keys
    // give two labels joined by a comma.
    for (const auto& key : allowed) labels << ApprovalDetails::actionLabel(key);
    alwaysText_->setText(tr("Always allowed: %1").arg(labels.join(QStringLiteral(", "))));
    // With nothing allowed the text would end at its colon, so the whole row is hidden, Reset
    // included.
    alwaysRow_->setVisible(!allowed.empty());
    alerts_->setChecked(model_->autoDetectPrompts().get());
}

}  // namespace tolvane
