#include "detail/TypeTextPopover.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/Localization.h"
#include "typingtools/MacTyping.h"

namespace tolvane {

TypeTextPopover::TypeTextPopover(std::shared_ptr<DeviceSession> session, std::function<void()> done,
                                 QWidget* parent)
    : QWidget(parent, Qt::Popup), session_(std::move(session)), done_(std::move(done)) {
    setObjectName(QStringLiteral("typeTextPopover"));
    setFixedWidth(340);
    const QString name = OutsideText::quoted(session_->device().get().name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* title = new QLabel(tr("Type on %1").arg(name), this);
    OutsideText::plain(title);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    auto* explanation = new QLabel(tr("Goes to the focused text field, as if typed on a keyboard. Click the "
                                      "mirror to type live instead."),
                                   this);
    explanation->setFont(Theme::font(Theme::TextStyle::callout));
    explanation->setWordWrap(true);
    Theme::setForeground(explanation, Theme::Color::secondary);
    field_ = new QPlainTextEdit(this);
    field_->setObjectName(QStringLiteral("text"));
    field_->setPlaceholderText(tr("Text"));
    field_->setAccessibleName(tr("Text"));
    field_->setTabChangesFocus(true);
    field_->installEventFilter(this);
    auto* row = new QHBoxLayout;
    paste_ = new QPushButton(tr("Paste from Clipboard"), this);
    type_ = new QPushButton(tr("Type"), this);
    type_->setDefault(true);
    type_->setEnabled(false);
    row->addWidget(paste_);
    row->addStretch(1);
    row->addWidget(type_);
    column->addWidget(title);
    column->addWidget(explanation);
    column->addWidget(field_);
    column->addLayout(row);

    connect(paste_, &QPushButton::clicked, this, &TypeTextPopover::pasteFromMac);
    connect(type_, &QPushButton::clicked, this, &TypeTextPopover::send);
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        type_->setEnabled(!field_->toPlainText().isEmpty());
        fitField();
    });
    // Named as it reads, for a screen reader that finds it open.
    setAccessibleName(title->text());
    setAccessibleDescription(explanation->text());
    fitField();
}

QString TypeTextPopover::text() const {
    return field_->toPlainText();
}

void TypeTextPopover::setText(const QString& text) {
    field_->setPlainText(text);
    field_->moveCursor(QTextCursor::End);
}

void TypeTextPopover::fitField() {
    // Between 3 and 8 lines high, growing with the text.
    const int lines = std::clamp(static_cast<int>(field_->document()->size().height()), 3, 8);
    const int margins = static_cast<int>(field_->document()->documentMargin() * 2) + field_->frameWidth() * 2;
    field_->setFixedHeight(lines * field_->fontMetrics().lineSpacing() + margins);
}

void TypeTextPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A text whose sending failed comes back, once.
    if (const auto& unsent = session_->unsentText().get()) {
        setText(QString::fromStdString(*unsent));
        session_->setUnsentText(std::nullopt);
    }
    field_->setFocus(Qt::PopupFocusReason);
}

void TypeTextPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (done_) {
        auto done = std::move(done_);
        done_ = nullptr;
        done();
    }
}

bool TypeTextPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return sends; Shift-Return starts a new line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TypeTextPopover::pasteFromMac() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return;
    const QString pasted = data->text();
    if (pasted.isEmpty()) return;
    setText(text() + pasted);
}

void TypeTextPopover::send() {
    const std::string sent = text().toStdString();
    if (sent.empty()) return;
    // Follows "Couldn't" in an error.
    const std::string verb = Localization::lookup(LocalizedString("type the text"));
    session_->clearActionWarning();
    const std::string feature(rawValue(AnalyticsFeature::typeText));
    if (session_->featureUsed) session_->featureUsed(feature);
    std::weak_ptr<DeviceSession> weak = session_;
    session_->perform(
        verb, feature, session_->engine,
        [engine = session_->engine, sent](DeviceEngine&) { TolvaneTools::typeFromMac(sent, engine); },
        [weak, sent] {
            if (auto session = weak.lock()) session->setUnsentText(sent);
        });
    field_->clear();
    close();
}

}  // namespace tolvane
