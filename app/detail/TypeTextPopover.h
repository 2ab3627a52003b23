#pragma once
// The small window in which the user writes or pastes a text and sends it
// to the device's focused text field in one go. It opens with the text
// whose sending failed last time, if any; sending closes it at once, before
// the typing ends.
//
//   auto* popover = new TypeTextPopover(session, [=] { closed(); }, button);
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

class QPlainTextEdit;
class QPushButton;

namespace tolvane {

class DeviceSession;

class TypeTextPopover : public QWidget {
    Q_OBJECT
  public:
    TypeTextPopover(std::shared_ptr<DeviceSession> session, std::function<void()> done,
                    QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Sends the text (nothing when it is empty) and closes.
    void send();
    // Adds the desktop clipboard's text, if it holds any, to the end.
    void pasteFromMac();

    QPlainTextEdit* field() const { return field_; }
    QPushButton* typeButton() const { return type_; }
    QPushButton* pasteButton() const { return paste_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fitField();

    std::shared_ptr<DeviceSession> session_;
    std::function<void()> done_;
    QPlainTextEdit* field_;
    QPushButton* paste_;
    QPushButton* type_;
};

}  // namespace tolvane
