/*
 * Presents an Apple TV pairing as a dialog whose look is worked out afresh from the pairing model.
 * A follower on the window opens a dialog for the pairing the service holds and empties the
 * service when that dialog finishes. Typing and button presses act on the model or close the
 * dialog; step, code and listing changes come back to refresh(), which sets texts, content,
 * buttons and height together. Looking starts with the first show event, and done() closes the
 * pairing once. While the search is on view a background wait runs, after which a hint appears by
 * way of the main thread.
 */
#include "sidebar/PairAppleTVSheet.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "common/ScreenRoom.h"
#include "appmodel/AppleTVPairingService.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "registry/AppleTVPairingModel.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

using TVSheetAction = PairAppleTVSheetSteps::Action;
using TVSheetContent = PairAppleTVSheetSteps::Content;

// How long the search goes on before the sheet says what else to try.
constexpr std::chrono::seconds tvSheetHintDelay{10};
// Both the fixed width and the width fitHeight() measures wrapped text at; the two must agree or
// the texts get cut off.
constexpr int sheetWidth = 440;

QString tvSheetText(const std::string& text) { return QString::fromStdString(text); }

// One TV to pick, on a lightly filled rounded rectangle.
class TVCandidateRow : public QWidget {
  public:
    TVCandidateRow(const DeviceRecord& tv, const std::string& note, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        auto* symbol = new QLabel(this);
        symbol->setPixmap(Icons::symbol("appletv.fill", Theme::color(Theme::Color::secondary)).pixmap(18, 18));
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        auto* name = new QLabel(tvSheetText(tv.name), this);
        names->addWidget(name);
        // The note takes the place of the model name. With neither, the row has just the name and
        // no empty second line.
        const std::string detail = !note.empty() ? note : tv.marketingName().value_or("");
        if (!detail.empty()) {
            auto* under = new QLabel(tvSheetText(detail), this);
            under->setFont(Theme::font(Theme::TextStyle::caption));
            Theme::setForeground(under, Theme::Color::secondary);
            names->addWidget(under);
        }
        row->addLayout(names);
        row->addStretch(1);
        pair_ = new QPushButton(tvSheetText(Localization::lookup("Pair")), this);
        // A dialog lets a focused auto-default button take over Return; with this off the sheet's
        // primary button stays the default.
        pair_->setAutoDefault(false);
        row->addWidget(pair_, 0, Qt::AlignVCenter);
    }
    QPushButton* pairButton() const { return pair_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The quaternary fill at half strength.
        QColor fill = Theme::color(Theme::Color::primary);
        // Comes to 0.05 of full opacity, so what lies behind the row still shows through.
        fill.setAlphaF(0.1 * 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

  private:
    QPushButton* pair_ = nullptr;
};

// Keeps a window's pairing sheet in step with the service's pairing: a
// sheet for each pairing it holds, closed when it holds none or another.
class PairingSheetFollower : public QObject {
  public:
    // A child of the window, so it lives as long as the window does. It calls follow() once
    // itself, since a pairing held before the watch began brings no change to react to.
    PairingSheetFollower(std::shared_ptr<AppleTVPairingService> pairings,
                         std::shared_ptr<DeviceRegistry> registry, QWidget* window)
        : QObject(window), pairings_(std::move(pairings)), registry_(std::move(registry)), window_(window) {
        watch_.on(pairings_->pairing().changed(), [this] { follow(); });
        follow();
    }

  private:
    void follow() {
        auto pairing = pairings_->pairing().get();
        // The service holds none or another pairing now. sheet_ is emptied before reject(),
        // because the finished handler below runs inside that call and must find this sheet
        // already let go.
        if (sheet_ && sheet_->pairing() != pairing) {
            auto* gone = sheet_.data();
            sheet_ = nullptr;
            gone->reject();
        }
        // A sheet still here shows this very pairing, so a repeated change opens no second one.
        if (!pairing || sheet_) return;
        auto* sheet = PairAppleTVSheet::open(registry_, pairing, window_);
        sheet_ = sheet;
        // Weak, so the handler stored with the connection doesn't keep the pairing alive.
        std::weak_ptr<AppleTVPairingModel> shown = pairing;
        // When the user cancels the sheet of pairing A, the service still holds A and is emptied.
        // When the service has moved from A to B, A's sheet is rejected by follow(), B is not A,
        // and B stays for the sheet opened next.
        connect(sheet, &QDialog::finished, this, [this, sheet, shown] {
            // Let go before setPairing(), which may lead back into follow(): that would otherwise
            // reject a sheet that is just finishing.
            if (sheet_ == sheet) sheet_ = nullptr;
            // Only this sheet's pairing: one that replaced it stays.
            auto held = shown.lock();
            if (held && pairings_->pairing().get() == held) pairings_->setPairing(nullptr);
        });
    }

    std::shared_ptr<AppleTVPairingService> pairings_;
    std::shared_ptr<DeviceRegistry> registry_;
    QWidget* window_;
    // Turns null by itself when the sheet is deleted, whichever way that happens.
    QPointer<PairAppleTVSheet> sheet_;
    ModelWatch watch_{this};
};

}  // namespace

void PairAppleTVSheet::follow(std::shared_ptr<AppleTVPairingService> pairings,
                              std::shared_ptr<DeviceRegistry> registry, QWidget* window) {
    // The window owns the follower as its QObject parent, so no pointer is kept. A second call for
    // the same window would add a second follower, and with it a second sheet for the same
    // pairing.
    new PairingSheetFollower(std::move(pairings), std::move(registry), window);
}

// Builds the widgets of every step once; refresh() then only shows, hides and fills them. The
// search does not start here but in showEvent(), so a sheet that is built and never shown looks
// for nothing.
PairAppleTVSheet::PairAppleTVSheet(std::shared_ptr<DeviceRegistry> registry,
                                   std::shared_ptr<AppleTVPairingModel> pairing, QWidget* parent)
    : QDialog(parent), registry_(std::move(registry)), pairing_(std::move(pairing)) {
    ScreenRoom::keepFitted(this);
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Icons::symbol("appletv", Theme::color(Theme::Color::secondary)).pixmap(28, 28));
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(2);
    title_ = new QLabel(this);
    title_->setFont(Theme::font(Theme::TextStyle::headline));
    subtitle_ = new QLabel(this);
    subtitle_->setFont(Theme::font(Theme::TextStyle::callout));
    subtitle_->setWordWrap(true);
    Theme::setForeground(subtitle_, Theme::Color::secondary);
    headings->addWidget(title_);
    headings->addWidget(subtitle_);
    header->addLayout(headings, 1);
    column->addLayout(header);

    candidates_ = new QWidget(this);
    candidateRows_ = new QVBoxLayout(candidates_);
    candidateRows_->setContentsMargins(0, 0, 0, 0);
    candidateRows_->setSpacing(6);
    column->addWidget(candidates_);

    searching_ = new QWidget(this);
    auto* search = new QVBoxLayout(searching_);
    search->setContentsMargins(0, 6, 0, 6);
    search->setSpacing(8);
    auto* looking = new QHBoxLayout;
    looking->setSpacing(8);
    auto* spinner = new QProgressBar(searching_);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 8);
    auto* lookingText = new QLabel(tr("Looking for Apple TVs on this network…"), searching_);
    Theme::setForeground(lookingText, Theme::Color::secondary);
    looking->addWidget(spinner, 0, Qt::AlignVCenter);
    looking->addWidget(lookingText, 0, Qt::AlignVCenter);
    looking->addStretch(1);
    search->addLayout(looking);
    hint_ = new QLabel(tr("Not showing up? Check that the Apple TV and this computer are on the same network, and open "
                          "Settings › Remotes and Devices › Remote App and Devices on the Apple TV."),
                       searching_);
    hint_->setFont(Theme::font(Theme::TextStyle::callout));
    hint_->setWordWrap(true);
    Theme::setForeground(hint_, Theme::Color::secondary);
    hint_->hide();
    search->addWidget(hint_);
    column->addWidget(searching_);

    codeRow_ = new QWidget(this);
    auto* codeLine = new QHBoxLayout(codeRow_);
    codeLine->setContentsMargins(0, 0, 0, 0);
    code_ = new QLineEdit(codeRow_);
    code_->setPlaceholderText(tr("Code"));
    QFont codeFont = Theme::systemFont(22, QFont::Medium);
    codeFont.setFamily(QStringLiteral("monospace"));
    // Lets Qt choose another fixed-width font where no family of that name is installed.
    codeFont.setStyleHint(QFont::Monospace);
    code_->setFont(codeFont);
    code_->setAlignment(Qt::AlignCenter);
    code_->setFixedWidth(180);
    codeLine->addStretch(1);
    codeLine->addWidget(code_);
    codeLine->addStretch(1);
    column->addWidget(codeRow_);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setAutoDefault(false);
    primary_ = new QPushButton(this);
    primary_->setAutoDefault(false);
    primary_->setDefault(true);
    buttonRow->addWidget(cancel_);
    buttonRow->addWidget(primary_);
    column->addLayout(buttonRow);

    // Connected once for the sheet's life: the action is read at the press, from what refresh()
    // last stored for the step.
    connect(cancel_, &QPushButton::clicked, this, [this] { press(cancelAction_); });
    connect(primary_, &QPushButton::clicked, this, [this] { press(primaryAction_); });
    // textEdited comes only from the user's typing, not from setText(), so the text refresh()
    // writes doesn't travel back to the model.
    connect(code_, &QLineEdit::textEdited, this, [this](const QString& text) { pairing_->setCode(text.toStdString()); });
    connect(code_, &QLineEdit::returnPressed, this, [this] { pairing_->submit(); });

    watch_.on(pairing_->stepChanged(), [this] { refresh(); });
    watch_.on(pairing_->codeChanged(), [this] { refresh(); });
    // The TVs to offer follow CoreDevice's listings: those waiting to be
    // paired are in the device list, those named like a paired TV apart.
    watch_.on(registry_->allDevicesChanged(), [this] { refresh(); });
    watch_.on(registry_->sameNamePairableTVsChanged(), [this] { refresh(); });
    refresh();
}

// A sheet destroyed without being closed, say together with its window, never passes through
// done(), so the wait is cancelled here as well.
PairAppleTVSheet::~PairAppleTVSheet() { waitingLong_.cancel(); }

PairAppleTVSheet* PairAppleTVSheet::open(std::shared_ptr<DeviceRegistry> registry,
                                         std::shared_ptr<AppleTVPairingModel> pairing, QWidget* window) {
    auto* sheet = new PairAppleTVSheet(std::move(registry), std::move(pairing), window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // The static open() of this class hides the dialog's own, hence the full name. It returns at
    // once; the outcome arrives through finished.
    sheet->QDialog::open();
    return sheet;
}

std::vector<QPushButton*> PairAppleTVSheet::buttons() const {
    std::vector<QPushButton*> shown;
    // isHidden() tells what refresh() chose even before the sheet is on screen, when isVisible()
    // would be false for both buttons.
    for (auto* button : {cancel_, primary_})
        if (!button->isHidden()) shown.push_back(button);
    return shown;
}

void PairAppleTVSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events can come again for the same sheet, but looking starts only with the first. The
    // flag is set ahead of startLooking(), so a refresh that call may cause already counts the
    // search as on view.
    if (appeared_) return;
    appeared_ = true;
    pairing_->startLooking();
    refresh();
}

void PairAppleTVSheet::keyPressEvent(QKeyEvent* event) {
    // Escape presses the step's Cancel; a step without one keeps the sheet.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && cancel_->isHidden()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PairAppleTVSheet::done(int result) {
    // Accepting and rejecting both end here, and a second call must not close the pairing again.
    // closed_ is set first, so a refresh caused by close() can't start the wait for the hint anew.
    if (!closed_) {
        closed_ = true;
        searchingShown(false);
        pairing_->close();
    }
    QDialog::done(result);
}

// Runs the action stored for the pressed button. Dismissing goes through reject() and so through
// done(), which closes the pairing.
void PairAppleTVSheet::press(TVSheetAction action) {
    switch (action) {
        case TVSheetAction::dismiss: reject(); break;
        case TVSheetAction::submit: pairing_->submit(); break;
        case TVSheetAction::tryAgain: pairing_->tryAgain(); break;
        case TVSheetAction::nothing: break;
    }
}

// Works out the whole sheet from the model's step and code, keeping nothing of the step before, so
// it may be called at any time and any number of times.
void PairAppleTVSheet::refresh() {
    const auto& step = pairing_->step();
    title_->setText(tvSheetText(PairAppleTVSheetSteps::title(step)));
    subtitle_->setText(tvSheetText(PairAppleTVSheetSteps::subtitle(step)));

    const bool choosing = std::holds_alternative<AppleTVPairingModel::Choosing>(step);
    // Has to come before content(), which picks the list or the search by whether shownCandidates_
    // is empty. In other steps the list is left as it was, since content() ignores it there.
    if (choosing) fillCandidates();
    const auto content = PairAppleTVSheetSteps::content(step, !shownCandidates_.empty());
    candidates_->setVisible(content == TVSheetContent::candidates);
    searching_->setVisible(content == TVSheetContent::searching);
    // The constructor's refresh passes false because the sheet hasn't appeared yet, so the delay
    // is counted from when the user can see the search.
    searchingShown(appeared_ && !closed_ && content == TVSheetContent::searching);
    hint_->setVisible(lookedLong_);

    const bool codeShown = content == TVSheetContent::codeField;
    // Read before the row's visibility changes: focus moves to the field only as it appears. Later
    // refreshes, one for each code change among them, leave the focus where the user put it.
    const bool codeWasShown = !codeRow_->isHidden();
    codeRow_->setVisible(codeShown);
    const QString code = tvSheetText(pairing_->code());
    // setText() moves the cursor to the end, so text that is already there is not set again;
    // otherwise typing in the middle of the code would throw the cursor off.
    if (code_->text() != code) code_->setText(code);
    code_->setEnabled(!std::holds_alternative<AppleTVPairingModel::Finishing>(step));
    if (codeShown && !codeWasShown) code_->setFocus();

    const auto buttons = PairAppleTVSheetSteps::buttons(step, pairing_->code());
    // Cleared first, so a button the new step lacks doesn't keep the action of the step before.
    cancelAction_ = primaryAction_ = TVSheetAction::nothing;
    bool cancelShown = false;
    bool primaryShown = false;
    for (const auto& button : buttons) {
        // There is one widget of each kind, so a step may list at most one button with cancelKey
        // and one without. In Failed, "Cancel" goes to cancel_ and "Try Again" to primary_.
        auto* shown = button.cancelKey ? cancel_ : primary_;
        (button.cancelKey ? cancelAction_ : primaryAction_) = button.action;
        (button.cancelKey ? cancelShown : primaryShown) = true;
        shown->setText(tvSheetText(button.title));
        shown->setEnabled(button.enabled);
    }
    // Each set once, so a button that stays keeps the focus it has.
    cancel_->setVisible(cancelShown);
    primary_->setVisible(primaryShown);
    fitHeight();
}

void PairAppleTVSheet::fitHeight() {
    // 440 wide; as tall as the step's texts and content wrap to.
    layout()->activate();
    const int height = hasHeightForWidth() ? heightForWidth(sheetWidth) : sizeHint().height();
    setFixedHeight(height);
}

void PairAppleTVSheet::fillCandidates() {
    struct Offer {
        DeviceRecord tv;
        std::string note;
    };
    // Holds the TVs waiting to be paired first, without a note, then those that share a paired
    // TV's name, with the note that says so.
    std::vector<Offer> offers;
    for (auto& tv : pairing_->candidates()) offers.push_back({std::move(tv), {}});
    for (auto& tv : pairing_->sameNameCandidates()) offers.push_back({std::move(tv), PairAppleTVSheetSteps::sameNameNote()});
    std::vector<std::string> shown;
    // One string for each TV, in order: UDID, name, model name and note on lines of their own. A
    // renamed TV, a changed order or a TV that gains the note makes the lists differ.
    for (const auto& offer : offers)
        shown.push_back(offer.tv.udid.text() + '\n' + offer.tv.name + '\n' +
                        offer.tv.marketingName().value_or("") + '\n' + offer.note);
    // Unchanged rows are kept, so a listing that brings nothing new doesn't replace a button the
    // user is about to press or has focused.
    if (shown == shownCandidates_) return;
    shownCandidates_ = std::move(shown);

    // takeAt() hands over the layout item but not its widget, so both are deleted; it returns null
    // once the layout is empty, which ends the loop.
    while (auto* item = candidateRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& offer : offers) {
        auto* row = new TVCandidateRow(offer.tv, offer.note, candidates_);
        // The handler keeps its own copy of the record, because offers ends with this call.
        connect(row->pairButton(), &QPushButton::clicked, this, [this, tv = offer.tv] { pairing_->pair(tv); });
        candidateRows_->addWidget(row);
    }
}

void PairAppleTVSheet::searchingShown(bool shown) {
    // refresh() calls this every time, and only a real change counts: a new listing in the middle
    // of a search doesn't start the ten seconds over.
    if (shown == searchingShown_) return;
    searchingShown_ = shown;
    if (!shown) {
        // Cut short or run out alike: the hint is there should the search
        // come back.
        waitingLong_.cancel();
        lookedLong_ = true;
        hint_->setVisible(true);
        fitHeight();
        return;
    }
    if (lookedLong_) return;
    // The task may outlast the sheet, so it holds this guard instead of the sheet itself and looks
    // at it only on the main thread, where widgets may be touched.
    QPointer<QObject> guard(this);
    waitingLong_ = Task<>::detached(
        [guard] {
            try {
                Clock::shared()->sleep(tvSheetHintDelay);
            } catch (const CancellationError&) {
                return;
            }
            onMainThread(guard, [guard] {
                auto* sheet = static_cast<PairAppleTVSheet*>(guard.data());
                // Cancelling can come too late, when the sleep is over and this call is already
                // queued. By then the sheet may be gone or showing something else, so both are
                // checked again.
                if (!sheet || !sheet->searchingShown_) return;
                sheet->lookedLong_ = true;
                sheet->hint_->setVisible(true);
                sheet->fitHeight();
            });
        },
        "tolvane.tv-sheet-hint");
}

}  // namespace tolvane
