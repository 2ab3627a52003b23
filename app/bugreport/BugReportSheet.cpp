/*
 * Shows the bug report form and, once the report is sent, a thank-you page in the same fixed-size
 * dialog. The draft holds the state: edits in the widgets are written to it, and its signals come
 * back through rebuildStrip for the attachment tiles and refresh for the rest. Because refresh
 * reads and writes nearly all the widgets, both pages are built before the signals are connected
 * and the first refresh runs. Dropped and picked files take the same road, into the draft's add,
 * and come back as tiles. Leaving through Cancel, Done or the GitHub button closes the draft
 * before the dialog ends, which settles when its temporary folder goes.
 */
#include "bugreport/BugReportSheet.h"

#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "common/ScreenRoom.h"
#include "bugreport/AttachmentPreview.h"
#include "bugreport/AttachmentTile.h"
#include "bugreport/BugReportDraft.h"
#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// For fixed wording: the English text itself is the lookup key, so changing a literal at a call
// site also changes which translation is looked up.
QString sheetText(const char* english) {
    return QString::fromStdString(Localization::lookup(english));
}
// For wording with values in it: args carries the text for placeholders such as %@ in the key, so
// numbers have to be turned into strings by the caller.
QString sheetText(const std::string& key, const std::vector<std::string>& args) {
    return QString::fromStdString(Localization::lookup(LocalizedString(key, args)));
}

// The add tile: a dashed box with a plus and "Add Images or Videos…".
class SheetAddTile : public QAbstractButton {
  public:
    // The caption holds a line break so that it fills two lines of the tile. The accessible name
    // swaps that break for a space, working on the copy text() returns, so the drawn caption keeps
    // its break.
    explicit SheetAddTile(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(AttachmentTile::boxWidth, AttachmentTile::boxHeight);
        setText(sheetText("Add Images\nor Videos…"));
        setAccessibleName(text().replace(QLatin1Char('\n'), QLatin1Char(' ')));
        setToolTip(sheetText("Add images or videos (or drop them here)"));
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    // QAbstractButton draws nothing by itself, so the border, the plus and the caption all have to
    // be painted here.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = Theme::color(Theme::Color::secondary);
        QPen dashed(Theme::color(Theme::Color::tertiary), 1, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths are counted in pen widths, so with a pen of 1 this gives 4 units drawn and
        // 3 left open. The flat cap keeps the dashes from growing into the gaps.
        dashed.setDashPattern({4, 3});
        dashed.setMiterLimit(10);
        painter.setPen(dashed);
        // Moving the rectangle in by half a unit puts the middle of the 1-unit pen inside the
        // widget; on the bare edge, half the line would be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const QFont caption = Theme::font(Theme::TextStyle::caption);
        const QFontMetrics metrics(caption);
        const int plus = int(Theme::pointSize(Theme::TextStyle::title2));
        // Room for two lines, matching the single line break in the caption. A translation with
        // more lines would need more height here.
        const int captionHeight = metrics.height() * 2;
        // Centres the plus, a gap of 4 and the caption as one block. With a tile 90 high, a plus
        // of 17 and a caption of 28, the block starts at (90 - 17 - 4 - 28) / 2 = 20.
        const int top = (height() - plus - 4 - captionHeight) / 2;
        Icons::symbol("plus", secondary).paint(&painter, QRect((width() - plus) / 2, top, plus, plus));
        painter.setPen(secondary);
        painter.setFont(caption);
        painter.drawText(QRect(0, top + plus + 4, width(), captionHeight), Qt::AlignHCenter | Qt::AlignTop,
                         text());
    }
};

// The red ladybug on its pale disc, drawn at twice the size for sharp
// screens.
QPixmap sheetBadge() {
    // With a device pixel ratio of 2 the 80 pixels cover 40 units, and the drawing below is in
    // those units: the disc fills 40 by 40, and the 22-unit ladybug at 9 leaves 9 on each side.
    QPixmap picture(80, 80);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor disc = Theme::color(Theme::Color::red);
    disc.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0, 0, 40, 40));
    Icons::symbol("ladybug.fill", Theme::color(Theme::Color::red)).paint(&painter, QRect(9, 9, 22, 22));
    // Painting must be over before the pixmap is handed out, since the painter still refers to it
    // until then.
    painter.end();
    return picture;
}

// A row's title in the headline font, with its hint beside it.
QWidget* sheetRowLabel(const QString& title, const QString& hint, QWidget* parent) {
    // The returned widget belongs to parent, and a layout takes over its placing. An empty hint
    // makes no second label, so the title stands alone.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* titleLabel = new QLabel(title, row);
    titleLabel->setFont(Theme::font(Theme::TextStyle::headline));
    // Title and hint use different fonts; aligning both on the baseline makes them read as one
    // line.
    layout->addWidget(titleLabel, 0, Qt::AlignBaseline);
    if (!hint.isEmpty()) {
        auto* hintLabel = new QLabel(hint, row);
        hintLabel->setFont(Theme::font(Theme::TextStyle::caption));
        Theme::setForeground(hintLabel, Theme::Color::secondary);
        layout->addWidget(hintLabel, 0, Qt::AlignBaseline);
    }
    layout->addStretch(1);
    return row;
}

// A URL that isn't a local file is not skipped: its whole text becomes a path, so the draft still
// receives an entry for it. The result has as many entries as the drop has URLs, in the same
// order.
std::vector<fs::path> sheetDroppedFiles(const QMimeData* data) {
    std::vector<fs::path> files;
    for (const QUrl& url : data->urls())
        files.emplace_back((url.isLocalFile() ? url.toLocalFile() : url.toString()).toStdString());
    return files;
}

// Blocks in a nested event loop until the dialog is closed, so other events of the app are still
// handled meanwhile. Returns an empty list when the user cancels, which pick treats as nothing to
// do.
std::vector<fs::path> sheetOpenPanel(QWidget* parent) {
    QFileDialog panel(parent);
    panel.setFileMode(QFileDialog::ExistingFiles);
    QStringList types;
    for (const auto& type : BugReportDraft::attachableTypes()) types << QString::fromStdString(type);
    panel.setMimeTypeFilters(types);
    std::vector<fs::path> chosen;
    if (panel.exec() != QDialog::Accepted) return chosen;
    for (const QString& file : panel.selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
}

}  // namespace

// The strip scrolls sideways and not vertically. Its content keeps its own size instead of being
// stretched to the viewport, so extra tiles overflow into scrolling rather than being squeezed.
AttachmentStrip::AttachmentStrip(QWidget* parent) : QScrollArea(parent) {
    setAcceptDrops(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    // Makes the viewport paint its palette's Window colour, which is the colour setDropTargeted
    // changes to show and hide the tint.
    viewport()->setAutoFillBackground(true);
    setDropTargeted(false);
}

// Tints the strip while files hover over it. The resting state is the same accent colour at alpha
// 0, so the background shows through; the constructor calls this once to put that in place of the
// default window colour.
void AttachmentStrip::setDropTargeted(bool targeted) {
    dropTargeted_ = targeted;
    QPalette palette = viewport()->palette();
    QColor fill = Theme::color(Theme::Color::accent);
    fill.setAlphaF(targeted ? 0.12 : 0);
    palette.setColor(QPalette::Window, fill);
    viewport()->setPalette(palette);
    viewport()->update();
}

// A drag without URLs, such as selected text, is not accepted and leaves the strip untinted.
void AttachmentStrip::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

// Qt asks again while the pointer moves, so the test made on entry is repeated here to keep the
// strip a valid target.
void AttachmentStrip::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void AttachmentStrip::dragLeaveEvent(QDragLeaveEvent* event) {
    QScrollArea::dragLeaveEvent(event);
    setDropTargeted(false);
}

// A drop brings no leave event with it, so the tint has to be taken off here as well, before
// anything else can return early.
void AttachmentStrip::dropEvent(QDropEvent* event) {
    setDropTargeted(false);
    if (!event->mimeData()->hasUrls()) return;
    // Every dropped file goes to the draft, which words the refusals.
    Q_EMIT dropped(sheetDroppedFiles(event->mimeData()));
    event->acceptProposedAction();
}

BugReportSheet::BugReportSheet(std::shared_ptr<AppModel> model, BugReportDraft* draft, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), draft_(draft) {
    // Inside the screen as it shows and as the screen changes under it.
    ScreenRoom::keepFitted(this);
    setObjectName(QStringLiteral("bugReportSheet"));
    setWindowTitle(sheetText("Report a Bug"));
    setWindowModality(Qt::WindowModal);
    // The default file picker. It is held in a replaceable function, so a caller can supply files
    // without opening a dialog.
    chooseFiles = sheetOpenPanel;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The dialog is held at its layout's size hint and follows it, so it grows and shrinks as the
    // error line or length line appears and as the form gives way to the thanks page.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    buildForm();
    buildSent();
    layout->addWidget(formFace_);
    layout->addWidget(sent_);
    // The draft tells attachmentsChanged before changed, so the tiles already match the
    // attachments when refresh runs. Both are called once by hand below because the draft may hold
    // values from before the connection.
    connect(draft_, &BugReportDraft::attachmentsChanged, this, [this] { rebuildStrip(); });
    connect(draft_, &BugReportDraft::changed, this, [this] { refresh(); });
    rebuildStrip();
    refresh();
}

BugReportSheet::~BugReportSheet() = default;

// Two nested widgets matter here: form_ holds the rows the user edits, while formFace_ holds form_
// plus the footer. refresh disables form_ during an upload without greying Cancel, and hides
// formFace_ as a whole once the report is sent.
void BugReportSheet::buildForm() {
    formFace_ = new QWidget(this);
    formFace_->setFixedWidth(sheetWidth);
    auto* face = new QVBoxLayout(formFace_);
    face->setContentsMargins(0, 0, 0, 0);
    face->setSpacing(0);

    form_ = new QWidget(formFace_);
    auto* rows = new QVBoxLayout(form_);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(18);
    rows->addLayout(formHeader());
    rows->addLayout(descriptionSection());
    rows->addLayout(emailSection());
    rows->addLayout(attachmentsSection());
    rows->addLayout(diagnosticsSection());
    rows->addWidget(errorSection());

    face->addWidget(form_);
    auto* divider = new QFrame(formFace_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    face->addWidget(divider);
    face->addLayout(formFooter());
}

// The badge, the title and what the sheet is for.
QLayout* BugReportSheet::formHeader() {
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* badge = new QLabel(form_);
    badge->setFixedSize(40, 40);
    badge->setPixmap(sheetBadge());
    header->addWidget(badge);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(sheetText("Report a Bug"), form_);
    title->setFont(Theme::font(Theme::TextStyle::title3, QFont::DemiBold));
    auto* subtitle = new QLabel(sheetText("Tell us what went wrong. We read every report."), form_);
    Theme::setForeground(subtitle, Theme::Color::secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    return header;
}

// The description and, past its limit, its length.
QLayout* BugReportSheet::descriptionSection() {
    auto* describe = new QVBoxLayout;
    describe->setSpacing(6);
    describe->addWidget(sheetRowLabel(sheetText("What happened?"), {}, form_));
    description_ = new QPlainTextEdit(form_);
    description_->setFixedHeight(130);
    description_->setFont(Theme::font(Theme::TextStyle::body));
    description_->setPlaceholderText(sheetText("What did you do, what happened, and what did you expect?"));
    description_->setAccessibleName(sheetText("What happened?"));
    // Tab moves on to the next field instead of typing a tab, so the form can be walked through
    // with the keyboard.
    description_->setTabChangesFocus(true);
    // textChanged also fires when refresh sets the text. The draft then gets the value it already
    // holds and tells nobody, which ends the round trip.
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        if (draft_) draft_->setDescription(description_->toPlainText().toStdString());
    });
    describe->addWidget(description_);
    // Past the limit, the count and the limit under the field: the greyed
    // Send says why only in its tooltip.
    length_ = new QLabel(form_);
    length_->setObjectName(QStringLiteral("bugReportLength"));
    length_->setTextFormat(Qt::PlainText);
    length_->setWordWrap(true);
    length_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(length_, Theme::Color::red);
    length_->hide();
    describe->addWidget(length_);
    return describe;
}

QLayout* BugReportSheet::emailSection() {
    auto* address = new QVBoxLayout;
    address->setSpacing(6);
    address->addWidget(sheetRowLabel(sheetText("Email"), {}, form_));
    email_ = new QLineEdit(form_);
    email_->setAccessibleName(sheetText("Email"));
    email_->setPlaceholderText(QStringLiteral("you@example.com"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // textEdited fires for the user's typing and not for setText, so refresh can write the field
    // without the change coming back to the draft.
    connect(email_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (draft_) draft_->setEmail(text.toStdString());
    });
    address->addWidget(email_);
    return address;
}

// The strip of attachment tiles: the screenshot being saved, the tiles
// (added by rebuildStrip) and the add tile.
QLayout* BugReportSheet::attachmentsSection() {
    auto* attachments = new QVBoxLayout;
    attachments->setSpacing(6);
    attachments->addWidget(
        sheetRowLabel(sheetText("Attachments"), sheetText("Only images or videos, max 50 MB"), form_));
    strip_ = new AttachmentStrip(form_);
    // Made without a parent because setWidget below hands it to the scroll area. The layout is put
    // in place before that call, as QScrollArea expects.
    stripContent_ = new QWidget;
    stripRow_ = new QHBoxLayout(stripContent_);
    stripRow_->setContentsMargins(6, 8, 6, 8);
    stripRow_->setSpacing(10);
    stripRow_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps the content exactly as wide as its tiles need. As the strip does not resize its
    // widget, this is what makes it overflow and scroll.
    stripRow_->setSizeConstraint(QLayout::SetFixedSize);
    strip_->setWidget(stripContent_);
    connect(strip_, &AttachmentStrip::dropped, this, [this](const std::vector<fs::path>& files) {
        if (draft_) draft_->add(files);
    });
    saving_ = new QWidget(stripContent_);
    saving_->setFixedSize(AttachmentTile::boxWidth, AttachmentTile::boxHeight);
    saving_->setToolTip(sheetText("Saving the window's screenshot…"));
    saving_->setAccessibleName(sheetText("Saving the window's screenshot…"));
    auto* centre = new QVBoxLayout(saving_);
    auto* busy = new QProgressBar(saving_);
    // A range of 0 to 0 makes the bar a busy indicator with no value, since writing the picture
    // reports no progress.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 6);
    centre->addWidget(busy, 0, Qt::AlignCenter);
    stripRow_->addWidget(saving_);
    add_ = new SheetAddTile(stripContent_);
    connect(add_, &QAbstractButton::clicked, this, [this] { pick(); });
    stripRow_->addWidget(add_);
    attachments->addWidget(strip_);
    return attachments;
}

// The diagnostics switch, Show Files and what the diagnostics hold.
QLayout* BugReportSheet::diagnosticsSection() {
    auto* diagnostics = new QVBoxLayout;
    diagnostics->setSpacing(2);
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(8);
    diagnostics_ = new QCheckBox(sheetText("Attach diagnostics"), form_);
    connect(diagnostics_, &QCheckBox::toggled, this, [this](bool on) {
        if (draft_) draft_->setIncludeDiagnostics(on);
    });
    showFiles_ = new QPushButton(sheetText("Show Files"), form_);
    showFiles_->setToolTip(sheetText("See the diagnostics files that would be sent, in the file manager"));
    // Push buttons in a dialog become the default when focused, unless told otherwise. Turning
    // that off here and on the other side buttons keeps Return for Send.
    showFiles_->setAutoDefault(false);
    // Works whether or not the checkbox is ticked, so the files can be looked at before deciding
    // to include them.
    connect(showFiles_, &QPushButton::clicked, this, [this] {
        if (draft_) draft_->showDiagnostics(model_);
    });
    toggleRow->addWidget(diagnostics_);
    toggleRow->addWidget(showFiles_);
    toggleRow->addStretch(1);
    diagnostics->addLayout(toggleRow);
    auto* note = new QLabel(sheetText("App and device info and recent logs, to help us debug."), form_);
    note->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(note, Theme::Color::secondary);
    note->setContentsMargins(20, 0, 0, 0);
    diagnostics->addWidget(note);
    return diagnostics;
}

// The error line, hidden while there is none.
QWidget* BugReportSheet::errorSection() {
    errorRow_ = new QWidget(form_);
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    auto* warning = new QLabel(errorRow_);
    warning->setPixmap(
        Icons::symbol("exclamationmark.triangle.fill", Theme::color(Theme::Color::red)).pixmap(16, 16));
    errorLayout->addWidget(warning, 0, Qt::AlignTop);
    error_ = new QLabel(errorRow_);
    // A failure's words may come from the server: shown as they are.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setFont(Theme::font(Theme::TextStyle::callout));
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Theme::color(Theme::Color::red));
    error_->setPalette(red);
    // Marks the label for announcing; refresh changes its text through Announcement::setText
    // rather than directly, and the two belong together.
    Announcement::mark(error_);
    errorLayout->addWidget(error_, 1);
    return errorRow_;
}

// Open GitHub Issue, the progress, Cancel and Send.
QLayout* BugReportSheet::formFooter() {
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(10);
    gitHub_ =
        new QPushButton(Icons::symbol("arrow.up.forward.square"), sheetText("Open GitHub Issue"), formFace_);
    gitHub_->setToolTip(sheetText(
        "Open a GitHub issue with your description instead. Add the attachments there: the file manager shows them."));
    gitHub_->setAutoDefault(false);
    connect(gitHub_, &QPushButton::clicked, this, [this] { openGitHubIssue(); });
    footer->addWidget(gitHub_);
    footer->addStretch(1);
    progress_ = new QProgressBar(formFace_);
    // Counts in thousandths of the upload, so the bar moves in finer steps than whole percents.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(90);
    footer->addWidget(progress_);
    cancel_ = new QPushButton(sheetText("Cancel"), formFace_);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    footer->addWidget(cancel_);
    // Created without a caption: refresh gives it Send or Sending… along with its tooltip and
    // enabled state.
    send_ = new QPushButton(formFace_);
    send_->setDefault(true);
    connect(send_, &QPushButton::clicked, this, [this] {
        if (draft_) draft_->send(model_);
    });
    footer->addWidget(send_);
    return footer;
}

void BugReportSheet::buildSent() {
    sent_ = new QWidget(this);
    sent_->setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(sent_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(10);
    auto* check = new QLabel(sent_);
    check->setPixmap(
        Icons::symbol("checkmark.circle.fill", Theme::color(Theme::Color::green)).pixmap(44, 44));
    check->setContentsMargins(0, 0, 0, 4);
    column->addWidget(check, 0, Qt::AlignHCenter);
    auto* title = new QLabel(sheetText("Report Sent"), sent_);
    title->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    column->addWidget(title, 0, Qt::AlignHCenter);
    // Left empty here because the wording contains the reply address, which can still change;
    // refresh fills it in.
    thanks_ = new QLabel(sent_);
    thanks_->setAlignment(Qt::AlignHCenter);
    thanks_->setWordWrap(true);
    Theme::setForeground(thanks_, Theme::Color::secondary);
    column->addWidget(thanks_);
    column->addSpacing(10);
    done_ = new QPushButton(sheetText("Done"), sent_);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, [this] { done(); });
    column->addWidget(done_, 0, Qt::AlignHCenter);
}

// Entries whose tile has already been deleted read as null and are left out, so the result can be
// shorter than tiles_.
std::vector<AttachmentTile*> BugReportSheet::tiles() const {
    std::vector<AttachmentTile*> shown;
    for (const auto& tile : tiles_)
        if (tile) shown.push_back(tile);
    return shown;
}

// Matches tiles to attachments by id, then lays the row out afresh in the draft's order. If the
// tiles were A, B, C and the draft now holds B, D, then B's tile is reused, D gets a new one, and
// A's and C's go.
void BugReportSheet::rebuildStrip() {
    if (!draft_) return;
    const auto& attachments = draft_->attachments();
    // Tiles stay with their attachment, so a thumbnail is read once.
    std::vector<QPointer<AttachmentTile>> kept;
    for (auto& tile : tiles_) {
        if (!tile) continue;
        const bool present = std::any_of(attachments.begin(), attachments.end(), [&](const auto& attachment) {
            return attachment.id == tile->attachment().id;
        });
        if (present)
            kept.push_back(tile);
        else
            delete tile.data();
    }
    tiles_.clear();
    for (const auto& attachment : attachments) {
        AttachmentTile* tile = nullptr;
        for (auto& held : kept)
            if (held && held->attachment().id == attachment.id) tile = held;
        if (!tile) {
            tile = new AttachmentTile(attachment, stripContent_);
            // The URL is copied into the handler because attachment refers into the draft's list,
            // which may have changed by the time the tile is clicked.
            connect(tile, &AttachmentTile::openClicked, this,
                    [this, url = attachment.url] { setPreviewURL(url); });
            connect(tile, &AttachmentTile::removeClicked, this, [this, tile] {
                if (draft_) draft_->remove(tile->attachment());
            });
        }
        // Taking a widget out of a layout neither deletes nor hides it. A reused tile is taken out
        // so that it can be added again at its new place; for a new tile this does nothing.
        stripRow_->removeWidget(tile);
        tiles_.emplace_back(tile);
    }
    // In order: the saving placeholder, the tiles, the add tile.
    stripRow_->removeWidget(saving_);
    stripRow_->removeWidget(add_);
    stripRow_->addWidget(saving_, 0, Qt::AlignTop);
    for (auto& tile : tiles_) {
        stripRow_->addWidget(tile, 0, Qt::AlignTop);
        // A child created after its parent is on screen stays hidden until it is shown explicitly.
        tile->show();
    }
    stripRow_->addWidget(add_, 0, Qt::AlignTop);
    add_->setVisible(attachments.size() < BugReportSubmission::maxAttachments);
    // The content takes its new size before the strip's height is worked out from it below.
    stripContent_->adjustSize();
    // Room for the scroll bar, which shows once the tiles overflow.
    strip_->setFixedHeight(stripContent_->sizeHint().height() +
                           strip_->horizontalScrollBar()->sizeHint().height());
}

// Brings the widgets in line with the draft and runs on each change signal, including those caused
// by the user's own typing. It may therefore be entered again from a widget it is setting; the
// comparisons before the writes keep that from looping and from disturbing the field in use.
void BugReportSheet::refresh() {
    if (!draft_) return;
    const auto& phase = draft_->phase();
    const bool sending = phase.isSending();
    const bool sent = phase.kind == BugReportDraft::Phase::Kind::sent;
    formFace_->setVisible(!sent);
    sent_->setVisible(sent);

    const QString description = QString::fromStdString(draft_->description());
    // Writing equal text again would throw the cursor to the start and clear the undo history at
    // each keystroke. After the user types a letter, the draft already holds the same text, so
    // nothing is written.
    if (description_->toPlainText() != description) description_->setPlainText(description);
    // QString counts UTF-16 code units, as the limit does.
    const auto length = static_cast<std::size_t>(description.size());
    // A description exactly at the limit is still accepted and shows no count. A character outside
    // the basic plane, such as most emoji, counts as 2.
    length_->setVisible(length > BugReportSubmission::maxDescriptionLength);
    // Asks whether the label would show if form_ were shown. Plain isVisible() is false until the
    // dialog is on screen, so the refresh in the constructor would leave the text empty.
    if (length_->isVisibleTo(form_))
        length_->setText(tr("%1 of %2 characters: the description is too long.")
                             .arg(QLocale().toString(static_cast<qulonglong>(length)),
                                  QLocale().toString(
                                      static_cast<qulonglong>(BugReportSubmission::maxDescriptionLength))));
    const QString email = QString::fromStdString(draft_->email());
    // setText moves the cursor to the end, so it is called just when the draft's address differs
    // from the field's.
    if (email_->text() != email) email_->setText(email);
    if (diagnostics_->isChecked() != draft_->includeDiagnostics())
        diagnostics_->setChecked(draft_->includeDiagnostics());
    saving_->setVisible(draft_->preparingScreenshot());
    add_->setVisible(draft_->attachments().size() < BugReportSubmission::maxAttachments);

    // With no error the label is emptied too, so no old message stays behind in the hidden row.
    Announcement::setText(error_, draft_->error() ? QString::fromStdString(*draft_->error()) : QString());
    errorRow_->setVisible(draft_->error().has_value());

    // Covers the rows but not the footer, so Cancel stays usable during an upload. The GitHub
    // button sits in the footer and has to be disabled separately.
    form_->setEnabled(!sending);
    gitHub_->setEnabled(!sending);
    progress_->setVisible(sending);
    // A fraction of 0.426 sets the bar to 426 of 1000. Outside an upload the phases made by
    // editing() and sent() carry 0, so the hidden bar is back at its start.
    progress_->setValue(int(std::lround(phase.fraction * 1000)));
    progress_->setToolTip(progressTooltip(phase.fraction));

    // Worked out again on each refresh, so Send follows the typing. A problem's own words take the
    // tooltip first, ahead of the note about the screenshot being saved, so the user sees what
    // they can put right.
    const auto problem = draft_->submission().problem();
    send_->setText(sending ? sheetText("Sending…") : sheetText("Send"));
    send_->setEnabled(!problem && !sending && !draft_->preparingScreenshot());
    if (problem)
        send_->setToolTip(QString::fromStdString(*problem));
    else if (draft_->preparingScreenshot())
        send_->setToolTip(sheetText("Saving the window's screenshot…"));
    else
        send_->setToolTip(sheetText("Send the report to the Tolvane team"));
    thanks_->setText(thanksText(draft_->email()));
    // Return sends in the form and ends in the thanks.
    send_->setDefault(!sent);
    done_->setDefault(sent);
    // Focus may still be on a form field that has just been hidden. The check avoids asking for
    // focus again if another refresh comes while the thanks page is up.
    if (sent && !done_->hasFocus()) done_->setFocus();
}

// Cuts off rather than rounds, so 0.426 reads as 42 and 100 does not appear before the fraction
// reaches 1.
QString BugReportSheet::progressTooltip(double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    return sheetText("Sending… %@%%", {std::to_string(percent)});
}

// Trims spaces and tabs for display; the draft keeps the address as typed.
QString BugReportSheet::thanksText(const std::string& email) {
    return sheetText("Thanks! We'll reply to %@ if we need more details.",
                     {std::string(text::trimmedSpacesAndTabs(std::string_view(email)))});
}

// Giving no url closes the open preview. A url equal to the current one returns at once, so
// clicking the same tile again leaves its preview as it is.
void BugReportSheet::setPreviewURL(std::optional<fs::path> url) {
    if (url == previewURL_) return;
    previewURL_ = std::move(url);
    if (!previewURL_) {
        if (preview_) preview_->close();
        return;
    }
    if (preview_) {
        preview_->close();
        preview_->deleteLater();
    }
    auto* preview = new AttachmentPreview(
        draft_ ? draft_->attachments() : std::vector<AttachmentTile::Attachment>{}, *previewURL_, this);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview_ = preview;
    connect(preview, &QDialog::finished, this, [this, preview] {
        // Forgetting the URL when the current preview is closed lets the same attachment be opened
        // again; otherwise the equality test at the top would turn the next click away.
        if (preview_ == preview) previewURL_.reset();
    });
    // open() returns at once instead of waiting, so the closing is handled in the finished
    // connection above.
    preview->open();
}

// The picker runs a nested event loop, so another click could arrive while it is open; picking_
// turns that one away. The draft is tested after the picker returns, not before it opens.
void BugReportSheet::pick() {
    if (picking_) return;
    picking_ = true;
    const auto chosen = chooseFiles ? chooseFiles(this) : std::vector<fs::path>{};
    picking_ = false;
    // A cancelled or failed picker changes nothing.
    if (!chosen.empty() && draft_) draft_->add(chosen);
}

// The draft opens the issue before it is closed, while its description and files are still there.
void BugReportSheet::openGitHubIssue() {
    if (!draft_) return;
    draft_->openGitHubIssue(model_);
    // The attachments stay on disk a while for the file manager to show.
    draft_->close(true);
    // Calls the base class directly: this class's own reject would ask the draft to close without
    // keeping its folder.
    QDialog::reject();
}

// Takes no argument and so is separate from QDialog's done(int), which accept() calls. This is the
// exit that ends with Accepted; Cancel and the GitHub button end with Rejected.
void BugReportSheet::done() {
    if (draft_) draft_->close(false);
    QDialog::accept();
}

// Overrides QDialog's slot, which Escape and the window's close button also reach, so those close
// the draft and cancel a running upload just as Cancel does.
void BugReportSheet::reject() {
    if (draft_) draft_->close(false);
    QDialog::reject();
}

BugReportDraft* BugReportSheet::draft() const { return draft_; }

AttachmentPreview* BugReportSheet::preview() const { return preview_; }

}  // namespace tolvane
