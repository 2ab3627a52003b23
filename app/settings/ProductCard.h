#pragma once
// One of the maker's products as a card: its picture, name, platforms and
// what it does, with "Open Website"; a click opens the product's website.
#include <QtWidgets/QAbstractButton>
#include <functional>

#include "settings/VantorelProduct.h"

namespace tolvane {

class ProductCard : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ProductCard(VantorelProduct product, QWidget* parent = nullptr);

    const VantorelProduct& product() const { return product_; }
    bool hovering() const { return hovering_; }
    // The host of the product's address as written, percent-encoded; the
    // name when the address has no host.
    static QString tooltip(const VantorelProduct& product);
    // Opens an address in the default browser; replaceable in tests.
    std::function<void(const QString&)> openURL;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    VantorelProduct product_;
    bool hovering_ = false;
};

}  // namespace tolvane
