#pragma once
// A label whose new text fades in over the old one: while the old text
// fades out the new one fades in, so a status that moves on reads as a
// change rather than a flicker. Where the desktop asks for less motion the
// new text simply takes the old one's place. The label's own text (what
// text(), the tooltip and a screen reader give) is the new one from the
// start.
//
//   auto* status = new FadingLabel(tr("Starting…"), row);
//   status->setText(capture.status);   // fades from "Starting…"
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <functional>

class QVariantAnimation;

namespace tolvane {

class FadingLabel : public QLabel {
    Q_OBJECT
  public:
    // How long a change takes, in milliseconds.
    static constexpr int fadeMilliseconds = 350;

    explicit FadingLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Shows `text`: a fade from the text shown now when there was one and
    // the desktop allows motion, else at once. The same text changes nothing.
    void setText(const QString& text);

    // Whether a change is fading now, and the text it fades away from.
    bool isFading() const;
    const QString& fadingFrom() const { return previous_; }
    // How far the fade has gone, 0 to 1 (1 when none runs).
    double fadeProgress() const { return progress_; }

    // Asked at each change; the desktop's setting unless replaced.
    std::function<bool()> reducesMotion;

  Q_SIGNALS:
    // A change began to fade in over `from`.
    void fadeStarted(const QString& from);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString previous_;
    double progress_ = 1;
    QVariantAnimation* fade_;
};

}  // namespace tolvane
