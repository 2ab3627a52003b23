/*
 * Creates its widgets once, in the constructor, and from then on updates them: refresh() reads the
 * pane and its runner and sets text, visibility and enabled state to match. User actions go the
 * other way, through lambdas that call the pane and change no widget themselves, so their effect
 * on the other controls shows at the next refresh(). No build state is kept here beyond what the
 * widgets display, so refresh() can run as often as the pane likes.
 */
#include "buildrun/BuildRunArea.h"

#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "build/BuildRunner.h"
#include "buildrun/BuildLog.h"
#include "buildrun/BuildPane.h"
#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

// A picker's items made anew only when they changed: each change is told to
// assistive tools, and a refresh on every step of a build would flood a
// screen reader with them, so that it drops what matters (the failure).
void showChoices(QComboBox* picker, const std::vector<std::pair<QString, QString>>& choices) {
    // Same means equal count, titles and data, in the same order. An item without data reads back
    // as an empty string, so it matches a choice whose name is empty and doesn't force a rebuild.
    bool same = picker->count() == static_cast<int>(choices.size());
    for (int i = 0; same && i < picker->count(); ++i)
        same = picker->itemText(i) == choices[i].first &&
               picker->itemData(i).toString() == choices[i].second;
    if (same) return;
    // Clearing loses the selection, and the first item added to an empty picker becomes current,
    // so the caller sets the wanted index afterwards.
    picker->clear();
    for (const auto& [title, name] : choices)
        picker->addItem(title, name.isEmpty() ? QVariant() : QVariant(name));
}

// An index of -1, as findText() gives for a missing name, leaves the picker with nothing chosen.
void showChoice(QComboBox* picker, int index) {
    if (picker->currentIndex() != index) picker->setCurrentIndex(index);
}

using Kind = BuildProject::Kind;

// A button's title shown as written: its "&" is no shortcut mark.
QString buttonTitle(QString title) {
    // "Build & Run" becomes "Build && Run", which Qt draws with a single "&". Accessible names are
    // spoken, not drawn, so they take the title undoubled.
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

QProgressBar* smallBuildSpinner(QWidget* parent, int side, const QString& name) {
    auto* spinner = new QProgressBar(parent);
    spinner->setAccessibleName(name);
    // An equal minimum and maximum of 0 is how QProgressBar is told to show a busy state instead
    // of a share done.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(side, side);
    return spinner;
}

QFrame* buildDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The pane is both the Qt parent and the source of all state. The part builders come first because
// the layout below adds the widgets they store in the fields. Nothing is filled in from the pane's
// state here: the pickers stay empty until the first refresh().
BuildRunArea::BuildRunArea(BuildPane& pane) : QWidget(&pane), pane_(pane) {
    buildTargetRows();
    auto* buttons = buildRunButtons();
    auto* statusRow = buildStatusRow();
    buildErrorLine();
    log_ = new BuildLog(this);

    auto* runArea = new QVBoxLayout(this);
    runArea->setContentsMargins(10, 10, 10, 10);
    runArea->setSpacing(10);
    runArea->addWidget(targets_);
    runArea->addLayout(buttons);
    runArea->addLayout(statusRow);
    runArea->addWidget(errorLine_);
    runArea->addWidget(log_);
}

// The pickers of what to build, one row each, and the configuration.
void BuildRunArea::buildTargetRows() {
    targets_ = new QWidget(this);
    auto* grid = new QGridLayout(targets_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    // Captions are children of targets_, so targets_ must exist before the first call, and hiding
    // it hides them too.
    const auto caption = [this](const QString& title) {
        auto* label = new QLabel(title, targets_);
        Theme::setForeground(label, Theme::Color::secondary);
        return label;
    };
    schemeCaption_ = caption(tr("Scheme"));
    schemePicker_ = new QComboBox(targets_);
    schemePicker_->setObjectName(QStringLiteral("buildScheme"));
    schemePicker_->setAccessibleName(tr("Scheme"));
    schemeSpinner_ = smallBuildSpinner(targets_, 12, tr("Loading schemes"));
    auto* schemeCell = new QHBoxLayout;
    schemeCell->setSpacing(4);
    schemeCell->addWidget(schemePicker_);
    schemeCell->addWidget(schemeSpinner_);
    schemeCell->addStretch(1);
    // activated fires only when the user picks an item, not when refresh() sets the index. The
    // scheme's name is in the item data, since the automatic row's title isn't a scheme name; that
    // row has no data and so passes an empty string.
    connect(schemePicker_, &QComboBox::activated, this,
            [this](int index) { pane_.setScheme(schemePicker_->itemData(index).toString().toStdString()); });
    moduleCaption_ = caption(tr("Module"));
    modulePicker_ = new QComboBox(targets_);
    modulePicker_->setObjectName(QStringLiteral("buildModule"));
    modulePicker_->setAccessibleName(tr("Module"));
    // Modules and flavors carry no item data: the text shown is the name itself, so the text is
    // what goes to the pane.
    connect(modulePicker_, &QComboBox::activated, this,
            [this](int index) { pane_.setModule(modulePicker_->itemText(index).toStdString()); });
    flavorCaption_ = caption(tr("Flavor"));
    flavorPicker_ = new QComboBox(targets_);
    flavorPicker_->setObjectName(QStringLiteral("buildFlavor"));
    flavorPicker_->setAccessibleName(tr("Flavor"));
    connect(flavorPicker_, &QComboBox::activated, this,
            [this](int index) { pane_.setFlavor(flavorPicker_->itemText(index).toStdString()); });
    // Kept in no field, unlike the other captions, because refresh() never hides this row on its
    // own.
    auto* buildCaption = caption(tr("Build"));
    auto* segments = buildConfigurations();
    grid->addWidget(schemeCaption_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addLayout(schemeCell, 0, 1);
    grid->addWidget(moduleCaption_, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(modulePicker_, 1, 1, Qt::AlignLeft);
    grid->addWidget(flavorCaption_, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(flavorPicker_, 2, 1, Qt::AlignLeft);
    grid->addWidget(buildCaption, 3, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(segments, 3, 1);
    grid->setColumnStretch(1, 1);
}

// Debug and Release, one of them chosen.
QWidget* BuildRunArea::buildConfigurations() {
    auto* segments = new QWidget(targets_);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    configurations_ = new QButtonGroup(this);
    configurations_->setExclusive(true);
    for (const char* name : {"Debug", "Release"}) {
        auto* segment = new QToolButton(segments);
        segment->setCheckable(true);
        segment->setText(tr(name));
        segment->setAccessibleName(tr(name));
        // The untranslated name travels with the button, so the pane and configurationButton()
        // work with "Debug" or "Release" whatever language the text is in.
        segment->setProperty("configuration", QString::fromLatin1(name));
        configurations_->addButton(segment);
        segmentRow->addWidget(segment);
    }
    segmentRow->addStretch(1);
    // buttonClicked comes from clicks, not from setChecked(), so refresh() can light a segment
    // without calling the pane back.
    connect(configurations_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        pane_.setConfiguration(button->property("configuration").toString().toStdString());
    });
    return segments;
}

// Build & Run (with its key), Launch and Stop.
QHBoxLayout* BuildRunArea::buildRunButtons() {
    build_ = new QPushButton(Icons::symbol("play.fill"), buttonTitle(tr("Build & Run")), this);
    build_->setObjectName(QStringLiteral("buildAndRun"));
    build_->setAccessibleName(tr("Build & Run"));
    build_->setDefault(true);
    build_->setMinimumHeight(30);
    connect(build_, &QPushButton::clicked, this, [this] { pane_.buildAndRun(); });
    // A separate object from the button: the key works wherever the focus is in the window, and it
    // calls the pane directly, without regard to whether build_ is enabled.
    auto* shortcut = new QShortcut(BuildPane::buildAndRunKey(), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { pane_.buildAndRun(); });
    launch_ = new QPushButton(Icons::symbol("arrow.up.forward.app"), tr("Launch"), this);
    launch_->setObjectName(QStringLiteral("buildLaunch"));
    launch_->setAccessibleName(tr("Launch"));
    launch_->setMinimumHeight(30);
    connect(launch_, &QPushButton::clicked, this, [this] {
        // The app is asked for again at the click, because the pane's answer may have changed
        // since the last refresh(); with none, the click does nothing.
        if (const auto app = pane_.launchableApp()) pane_.launchInstalled(*app);
    });
    stop_ = new QPushButton(Icons::symbol("stop.fill"), QString(), this);
    stop_->setObjectName(QStringLiteral("buildStop"));
    stop_->setAccessibleName(tr("Stop"));
    stop_->setToolTip(tr("Stop the build (an agent's build_and_run too)"));
    stop_->setMinimumHeight(30);
    connect(stop_, &QPushButton::clicked, this, [this] { pane_.stop(); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(build_, 1);
    buttons->addWidget(launch_);
    buttons->addWidget(stop_);
    return buttons;
}

// What the build is doing, or how it failed, and the log's switch.
QHBoxLayout* BuildRunArea::buildStatusRow() {
    statusSpinner_ = smallBuildSpinner(this, 14, tr("Build in progress"));
    statusIcon_ = new QLabel(this);
    // Cut to the room the row leaves it ("Runs on Kitchen…shelf"), its
    // whole text then in the tooltip.
    auto* status = new OutsideTextLabel(this, Qt::ElideMiddle);
    // Stored as a plain QLabel, but refresh() casts it back to OutsideTextLabel, so the object
    // made here must stay of that type.
    status_ = status;
    status_->setObjectName(QStringLiteral("buildStatus"));
    status_->setFont(Theme::font(Theme::TextStyle::callout));
    // A failed build is heard as it ends, as a build that can't start is: a
    // screen reader speaks a notification as it shows, a label's new words
    // never.
    failure_ = new QLabel(this);
    failure_->setObjectName(QStringLiteral("buildFailure"));
    // Left to its default, a QLabel guesses whether its text is rich, and a message holding
    // something like "<b>" could lose its tags to formatting.
    failure_->setTextFormat(Qt::PlainText);
    failure_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(failure_, Theme::Color::red);
    failure_->hide();
    Announcement::mark(failure_);
    logToggle_ = new QPushButton(this);
    logToggle_->setObjectName(QStringLiteral("buildLogToggle"));
    logToggle_->setFlat(true);
    logToggle_->setCursor(Qt::PointingHandCursor);
    logToggle_->setFont(Theme::font(Theme::TextStyle::callout));
    connect(logToggle_, &QPushButton::clicked, this, [this] { pane_.setShowLog(!pane_.showLog()); });
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addWidget(statusSpinner_);
    statusRow->addWidget(statusIcon_);
    // The status and the failure label have the same stretch, and refresh() shows exactly one of
    // them, so the one takes over the other's room without moving the log switch.
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(failure_, 1);
    statusRow->addSpacing(4);
    statusRow->addWidget(logToggle_);
    return statusRow;
}

// The pane's error, in red and selectable so that it can be copied; a long
// path in it wraps at the pane's edge, anywhere, so that all of it shows.
void BuildRunArea::buildErrorLine() {
    errorLine_ = new QLabel(this);
    errorLine_->setObjectName(QStringLiteral("buildError"));
    errorLine_->setFont(Theme::font(Theme::TextStyle::caption));
    errorLine_->setTextFormat(Qt::PlainText);
    errorLine_->setWordWrap(true);
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(errorLine_, Theme::Color::red);
    Announcement::mark(errorLine_);
}

// Searches by the untranslated "configuration" property. Returns nullptr for a name that is
// neither segment's, which refresh() relies on to detect an unknown stored value.
QAbstractButton* BuildRunArea::configurationButton(const std::string& configuration) const {
    for (auto* button : configurations_->buttons())
        if (button->property("configuration").toString().toStdString() == configuration) return button;
    return nullptr;
}

void BuildRunArea::showError() {
    // Drawn with a break chance in every long run, so a long path wraps
    // whole inside the pane; read out as the words themselves.
    const QString error = pane_.error().value_or(QString());
    // The accessible name gets the unbroken words and is written only on a change, so repeated
    // refreshes with the same error don't report it again.
    if (errorLine_->accessibleName() != error) errorLine_->setAccessibleName(error);
    Announcement::setText(errorLine_, OutsideText::breakableRuns(error, 8));
    // Visibility follows whether there is an error, not whether its text is empty.
    errorLine_->setVisible(pane_.error().has_value());
}

// Safe to repeat with unchanged state. The running flag, project and device are read once at the
// top, so the rows and buttons below agree with each other within one pass.
void BuildRunArea::refresh() {
    const auto& runner = pane_.runner();
    const bool running = runner.isRunning();
    const auto project = pane_.chosenProject();
    const auto device = pane_.selectedDevice();

    // The target rows.
    targets_->setVisible(project.has_value());
    const bool xcode = project && project->kind == Kind::xcode;
    schemeCaption_->setVisible(xcode);
    schemePicker_->setVisible(xcode);
    schemeSpinner_->setVisible(xcode && pane_.loadingSchemes());
    // Stays empty for an Xcode project, for no project, and for an Android one whose path has no
    // entry in the pane's map yet; the module and flavor rows are then hidden.
    std::optional<BuildPane::GradleInfo> info;
    if (project && project->kind == Kind::android)
        if (const auto found = pane_.gradle().find(project->path); found != pane_.gradle().end())
            info = found->second;
    // A single module leaves nothing to choose, so its row is hidden. Flavors are looked up
    // regardless: with one module that has the flavors "free" and "paid", only the flavor row
    // shows.
    const bool showsModules = info && info->modules.size() > 1;
    std::vector<std::string> flavors;
    if (info)
        if (const auto found = info->flavors.find(pane_.flavorModule(info->modules));
            found != info->flavors.end())
            flavors = found->second;
    moduleCaption_->setVisible(showsModules);
    modulePicker_->setVisible(showsModules);
    flavorCaption_->setVisible(!flavors.empty());
    flavorPicker_->setVisible(!flavors.empty());
    {
        // Refilling a picker changes its current index; the blockers keep the three pickers from
        // signalling that until the end of this block.
        const QSignalBlocker blockScheme(schemePicker_), blockModule(modulePicker_),
            blockFlavor(flavorPicker_);
        std::vector<std::pair<QString, QString>> schemes;  // (title, name)
        if (xcode) {
            // The automatic choice is always row 0 and has an empty name. While the project's
            // schemes aren't in the map, it is the only row.
            schemes.emplace_back(pane_.automaticSchemeTitle(*project), QString());
            if (const auto found = pane_.schemes().find(project->path); found != pane_.schemes().end())
                for (const auto& name : found->second)
                    schemes.emplace_back(QString::fromStdString(name), QString::fromStdString(name));
        }
        showChoices(schemePicker_, schemes);
        // With the schemes "App" and "Tests", a stored "Tests" is found at index 2. A name no
        // longer listed gives -1, which max() turns into 0, the automatic row.
        if (xcode)
            showChoice(schemePicker_, std::max(0, schemePicker_->findData(QString::fromStdString(pane_.scheme()))));
        std::vector<std::pair<QString, QString>> modules;
        if (showsModules)
            for (const auto& name : info->modules) modules.emplace_back(QString::fromStdString(name), QString());
        showChoices(modulePicker_, modules);
        if (showsModules) showChoice(modulePicker_, modulePicker_->findText(QString::fromStdString(pane_.module())));
        std::vector<std::pair<QString, QString>> flavorChoices;
        for (const auto& name : flavors) flavorChoices.emplace_back(QString::fromStdString(name), QString());
        showChoices(flavorPicker_, flavorChoices);
        // Without flavors the picker is empty, its index is already -1 and findText() gives -1 as
        // well, so nothing is set.
        showChoice(flavorPicker_, flavorPicker_->findText(QString::fromStdString(pane_.flavor())));
    }
    // Checking one button is enough, as the exclusive group unchecks the other.
    if (auto* button = configurationButton(pane_.configuration()))
        button->setChecked(true);
    else
        for (auto* other : configurations_->buttons()) {
            // A stored value that is neither: no segment is lit.
            configurations_->setExclusive(false);
            // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted
            // around this call and restored for later clicks.
            other->setChecked(false);
            configurations_->setExclusive(true);
        }

    // The run buttons. The focus goes from a button that gives way to the
    // one that takes its place, not on to the window's next control.
    build_->setText(buttonTitle(running ? tr("Building…") : tr("Build & Run")));
    const bool canBuild = !running && project && device;
    // Order matters here: Stop must be visible before it can take the focus, and must take it
    // before Build & Run is disabled, because Qt moves the focus on from a widget that gets
    // disabled.
    if (running) {
        stop_->setVisible(true);
        if (build_->hasFocus()) stop_->setFocus(Qt::OtherFocusReason);
        build_->setEnabled(canBuild);
    } else {
        // The reverse order: a disabled button can't take the focus, so it is enabled first, and
        // Stop is hidden last. If no build can start, for instance because the device has gone,
        // the focus is left to Qt.
        build_->setEnabled(canBuild);
        if (stop_->hasFocus() && canBuild) build_->setFocus(Qt::OtherFocusReason);
        stop_->setVisible(false);
    }
    OutsideText::setToolTip(build_, pane_.buildHelp());
    const auto app = pane_.launchableApp();
    launch_->setVisible(app.has_value());
    // The button shows whenever there is an app to launch, but is greyed out while a launch is
    // under way or no device is selected.
    launch_->setEnabled(!pane_.launching() && device.has_value());
    if (app)
        OutsideText::setToolTip(launch_, device ? tr("Open %1 on %2 without building it")
                                                      .arg(OutsideText::quoted(BuildPane::appDisplayName(*app)),
                                                           OutsideText::quoted(device->name))
                                                : tr("Open %1 on the device without building it")
                                                      .arg(OutsideText::quoted(BuildPane::appDisplayName(*app))));

    // The status row.
    statusSpinner_->setVisible(running || pane_.launching());
    // A running build wins over a launch. With neither, the name still reads as a launch, but the
    // spinner is hidden.
    const QString waitsFor = running ? tr("Build in progress") : tr("Launch in progress");
    if (statusSpinner_->accessibleName() != waitsFor) statusSpinner_->setAccessibleName(waitsFor);
    const QString status = pane_.statusText();
    static_cast<OutsideTextLabel*>(status_)->setOutsideText(status);
    // What the build said: shown as text.
    OutsideText::setToolTip(status_, status);
    if (status_->accessibleName() != status) status_->setAccessibleName(status);
    const auto symbol = pane_.statusSymbol();
    statusIcon_->setVisible(!symbol.empty());
    // The neutral tone stays while anything is building or launching, so an earlier failure isn't
    // shown in red then. Once idle, a note is green and hides the last result; only without a note
    // does a failed result set failed.
    Theme::Color tone = Theme::Color::secondary;
    bool failed = false;
    if (!running && !pane_.launching()) {
        if (pane_.note()) {
            tone = Theme::Color::green;
        } else if (const auto result = pane_.shownResult()) {
            tone = result->succeeded ? Theme::Color::green : Theme::Color::red;
            failed = !result->succeeded;
        }
    }
    Theme::setForeground(status_, tone);
    // The text goes in before the label is shown, so that what is announced on showing is this
    // failure and not the previous one.
    if (failed) Announcement::setText(failure_, status);
    status_->setVisible(!failed);
    failure_->setVisible(failed);
    // Comes after the tone is settled, because the symbol is drawn in the same colour as the
    // status text.
    if (!symbol.empty()) statusIcon_->setPixmap(Icons::symbol(symbol, Theme::color(tone)).pixmap(14, 14));
    const auto lines = pane_.shownLog();
    logToggle_->setVisible(!lines.empty());
    logToggle_->setText(pane_.showLog() ? tr("Hide Log") : tr("Show Log"));
    if (logToggle_->accessibleName() != logToggle_->text()) logToggle_->setAccessibleName(logToggle_->text());

    showError();
    // The log needs both the user's switch and some lines. The lines are handed over even while it
    // is hidden, and an empty list replaces those of an earlier build.
    log_->setVisible(pane_.showLog() && !lines.empty());
    log_->setLines(lines);
}

}  // namespace tolvane
