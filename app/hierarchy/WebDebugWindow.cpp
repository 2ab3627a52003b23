#include "hierarchy/WebDebugWindow.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "common/Announcement.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

// The top-level window; closing it is the user closing the inspector.
class WebInspectorWindow::View : public QWidget {
  public:
    explicit View(std::function<void()> closed) : closed_(std::move(closed)) {
        setAttribute(Qt::WA_DeleteOnClose);
        resize(720, 520);
    }

    // Its inspector went away: nothing is reported any more.
    void forget() { closed_ = nullptr; }

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (closed_) std::exchange(closed_, nullptr)();
        QWidget::closeEvent(event);
    }

  private:
    std::function<void()> closed_;
};

WebInspectorWindow::WebInspectorWindow(const Target& target) {
    auto* view = new View([this] { closedByUser(); });
    window_ = view;
    auto* layout = new QVBoxLayout(view);
    auto* about =
        new QLabel(QObject::tr("%1 %2%3").arg(QString::fromStdString(target.platform),
                                              QString::fromStdString(target.productVersion),
                                              target.simulator ? QObject::tr(" (simulator)") : QString()),
                   view);
    OutsideText::plain(about);
    Theme::setForeground(about, Theme::Color::secondary);
    layout->addWidget(about);
    log_ = new QPlainTextEdit(view);
    log_->setReadOnly(true);
    log_->setFont(Theme::monospacedFont(Theme::TextStyle::footnote));
    layout->addWidget(log_, 1);
    input_ = new QLineEdit(view);
    input_->setFont(Theme::monospacedFont(Theme::TextStyle::footnote));
    input_->setPlaceholderText(QObject::tr("A protocol message for the page, as JSON"));
    input_->setAccessibleName(QObject::tr("Protocol Message"));
    QObject::connect(input_, &QLineEdit::returnPressed, view, [this] {
        if (submit(input_->text())) input_->clear();
    });
    QObject::connect(input_, &QLineEdit::textEdited, view, [this] { problem_->hide(); });
    layout->addWidget(input_);
    problem_ = new QLabel(view);
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(problem_, Theme::Color::red);
    Announcement::mark(problem_);
    problem_->hide();
    layout->addWidget(problem_);
}

WebInspectorWindow::~WebInspectorWindow() {
    // Going away doesn't close the window by itself; the windows' owner does.
    if (window_) static_cast<View*>(window_.data())->forget();
}

WebInspectorWindows::Factory WebInspectorWindow::factory() {
    return [](const Target& target) -> std::shared_ptr<RemoteWebInspector> {
        return std::make_shared<WebInspectorWindow>(target);
    };
}

void WebInspectorWindow::sendToFrontend(const std::string& message) {
    if (log_ && window_) log_->appendPlainText(QString::fromStdString(message));
}

void WebInspectorWindow::show() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WebInspectorWindow::setTitle(const std::string& title) {
    // The page's title: quoted, as text.
    if (window_) window_->setWindowTitle(OutsideText::quoted(title));
}

QString WebInspectorWindow::transcript() const {
    return log_ && window_ ? log_->toPlainText() : QString();
}

bool WebInspectorWindow::submit(const QString& message) {
    if (message.trimmed().isEmpty()) return false;
    // The page takes protocol messages, which are JSON objects.
    QJsonParseError error;
    const auto parsed = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
        if (problem_ && window_) {
            const QString why = error.error != QJsonParseError::NoError
                                    ? QObject::tr("Not sent: this isn't JSON (%1 at character %2).")
                                          .arg(error.errorString())
                                          .arg(error.offset + 1)
                                    : QObject::tr("Not sent: a protocol message is a JSON object ({…}).");
            Announcement::setText(problem_, why);
            problem_->show();
        }
        return false;
    }
    if (problem_ && window_) problem_->hide();
    if (log_ && window_) log_->appendPlainText(QStringLiteral("→ ") + message);
    messageForBackend(message.toStdString());
    return true;
}

QString WebInspectorWindow::problem() const {
    return problem_ && window_ && !problem_->isHidden() ? problem_->text() : QString();
}

void WebInspectorWindow::closeWindow() {
    if (window_) window_->close();  // didClose was cleared: nothing is reported
}

}  // namespace tolvane
