#include "agent/AgentPane.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <utility>

#include "agent/ActivityList.h"
#include "agent/AgentSetupPicker.h"
#include "agent/MCPServerStatus.h"
#include "agent/MCPSetupText.h"
#include "appmodel/AppModel.h"
#include "appmodel/SharedMembers.h"
#include "common/AccessibleRole.h"
#include "common/Theme.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "platform/Shell.h"

namespace tolvane {

AgentPane::AgentPane(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("agentPane"));
    chooseSaveFile = [this](const QString& proposed, SaveFileChosen chosen) {
        runSavePanel(proposed, std::move(chosen));
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // It takes the focus on its way through the inspector (its arrow keys
    // scroll the pane): a screen reader says which pane it is, as the Info
    // tab's does.
    AccessibleRole::set(scroll, QAccessible::Pane);
    scroll->setAccessibleName(tr("Agent"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // What a narrow column can't hold (a large desktop font) is scrolled to.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    auto* form = new QWidget;
    scroll->setWidget(form);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(14);

    // The server: its switch, and what it is doing.
    auto* server = new QGroupBox(form);
    auto* serverRow = new QHBoxLayout(server);
    auto* label = new QVBoxLayout;
    label->setSpacing(3);
    auto* title = new QLabel(tr("MCP Server"), server);
    label->addWidget(title);
    status_ = new MCPServerStatus(shareService(model_, &AppModel::mcp), model_->mcpEnabled(),
                                  model_->mcpPort(), server);
    label->addWidget(status_);
    serverRow->addLayout(label, 1);
    switch_ = new QCheckBox(server);
    switch_->setObjectName(QStringLiteral("mcpServerSwitch"));
    switch_->setAccessibleName(tr("MCP Server"));
    switch_->setChecked(model_->mcpEnabled().get());
    serverRow->addWidget(switch_, 0, Qt::AlignVCenter);
    // The switch only sets the model's value: the model stores it and starts
    // or stops the server.
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_->mcpEnabled().get()) model_->setMcpEnabled(on);
    });
    watch_.on(model_->mcpEnabled().changed(), [this] {
        const bool on = model_->mcpEnabled().get();
        if (switch_->isChecked() != on) switch_->setChecked(on);
    });
    layout->addWidget(server);

    // Connecting an agent.
    auto* connectBox = new QGroupBox(tr("Connect an Agent"), form);
    auto* connectLayout = new QVBoxLayout(connectBox);
    connectLayout->setSpacing(8);
    picker_ = new AgentSetupPicker(connectBox);
    connectLayout->addWidget(picker_);
    setupText_ = new MCPSetupText(shareHook(model_, &AppModel::featureUsed), setup_, connectBox);
    connectLayout->addWidget(setupText_);
    connect(picker_, &AgentSetupPicker::chosen, this, [this](MCPClientSetupChoice choice) {
        MCPClientSetup::store(*model_->defaults(), choice);
        readSetup();
    });
    layout->addWidget(connectBox);

    // What agents did.
    auto* activityBox = new QGroupBox(form);
    auto* activityLayout = new QVBoxLayout(activityBox);
    activity_ = new ActivityList(shareService(model_, &AppModel::toolCalls), activityBox);
    activity_->saveAsFlow = [this](const std::string& agent) { saveAsFlow(agent); };
    activityLayout->addWidget(activity_);
    layout->addWidget(activityBox);
    layout->addStretch(1);

    readSetup();
}

void AgentPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The popover and the Settings window may have changed the shared choice.
    readSetup();
}

void AgentPane::readSetup() {
    setup_ = MCPClientSetup::stored(*model_->defaults());
    picker_->setSelection(setup_);
    setupText_->setSetup(setup_);
}

void AgentPane::saveAsFlow(const std::string& agent) {
    if (flowFile_) return;  // its panel still shows
    flowFile_ =
        FlowExport::flowFile(model_->toolCalls(), agent, Clock::shared()->now(), Shell::processEnvironment());
    if (!chooseSaveFile) {
        flowFile_.reset();
        return;
    }
    const QString proposed = QString::fromStdString(flowFile_->name.empty() ? "flow.yaml" : flowFile_->name);
    QPointer<AgentPane> self(this);
    chooseSaveFile(proposed, [self](std::optional<std::filesystem::path> chosen) {
        if (!self || !self->flowFile_) return;
        const FlowFile file = *self->flowFile_;
        self->flowFile_.reset();
        if (!chosen) return;
        try {
            file.write(*chosen);
        } catch (const std::exception& error) {
            // Nothing shows: the panel's own failure is only logged.
            Log::error(std::string("Save as Flow: ") + error.what());
        }
    });
}

void AgentPane::runSavePanel(const QString& proposedName, SaveFileChosen chosen) {
    auto* panel = new QFileDialog(window(), tr("Save as Flow"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(tr("YAML (*.yaml *.yml)"));
    panel->setDefaultSuffix(QStringLiteral("yaml"));
    panel->selectFile(proposedName);
    // Every way the panel closes answers once: Save with the file, anything
    // else (Cancel, Escape, the window closed) with none.
    auto answer = std::make_shared<SaveFileChosen>(std::move(chosen));
    connect(panel, &QDialog::finished, panel, [panel, answer](int result) {
        if (!*answer) return;
        auto once = std::exchange(*answer, nullptr);
        const auto files = panel->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) {
            once(std::nullopt);
            return;
        }
        once(std::filesystem::path(files.front().toStdString()));
    });
    // Gone without closing (its window went first): no file, and no flow
    // left waiting to block the next Save as Flow.
    connect(panel, &QObject::destroyed, [answer] {
        if (*answer) std::exchange(*answer, nullptr)(std::nullopt);
    });
    panel->open();
}

}  // namespace tolvane
