#pragma once
// The Products pane: the maker's featured product above its smaller tools,
// each a card that opens the product's website.
#include <QtWidgets/QScrollArea>
#include <vector>

namespace tolvane {

class ProductCard;

class ProductsSettingsView : public QScrollArea {
    Q_OBJECT
  public:
    explicit ProductsSettingsView(QWidget* parent = nullptr);
    // The featured card first, then the tools'.
    const std::vector<ProductCard*>& cards() const { return cards_; }

  private:
    std::vector<ProductCard*> cards_;
};

}  // namespace tolvane
