#pragma once
// One rounded tile of the mirror status popover: a small title, a large
// value and a detail text. The value is a line of text with an optional
// symbol that shrinks to 80 % of its size before it is cut; the detail is
// any widget (a text, a sparkline, a storage bar). A card takes the
// whole cell its grid gives it, so the two cards of a row are equally high.
//
//   auto* card = new LiveCard(tr("Frame rate"), parent);
//   card->value()->setText("60 fps");
//   card->setDetail(new FrameRateSparkline(card));
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

class QLabel;
class QVBoxLayout;

namespace tolvane {

// The card's large value: symbol and text on one line.
class LiveCardValue : public QWidget {
    Q_OBJECT
  public:
    // The value may shrink to this share of its size before it is cut.
    static constexpr double minimumScale = 0.8;

    explicit LiveCardValue(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // The symbol before the text; none when empty.
    void setSymbol(const QIcon& icon);
    bool hasSymbol() const { return !icon_.isNull(); }

    // As drawn at the present width: the font (shrunk as far as needed, at
    // most to minimumScale) and the text (cut when even that doesn't fit).
    QFont shownFont() const;
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int textRoom() const;

    QString text_;
    QIcon icon_;
};

class LiveCard : public QWidget {
    Q_OBJECT
  public:
    static constexpr int padding = 10;
    static constexpr int spacing = 3;
    static constexpr double cornerRadius = 10;

    explicit LiveCard(const QString& title, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    LiveCardValue* value() const { return value_; }
    QWidget* detail() const { return detail_; }
    // Puts a widget in the detail line, replacing (and deleting) the one there.
    void setDetail(QWidget* detail);
    // A detail line of plain text: caption font, secondary colour, wrapped
    // where the card is too narrow for it.
    QLabel* setDetailText(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* column_ = nullptr;
    QLabel* title_ = nullptr;
    LiveCardValue* value_ = nullptr;
    QWidget* detail_ = nullptr;
};

}  // namespace tolvane
