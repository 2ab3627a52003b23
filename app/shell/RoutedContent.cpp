#include "shell/RoutedContent.h"

#include <QtWidgets/QVBoxLayout>

namespace tolvane {

RoutedContent::RoutedContent(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

bool RoutedContent::show(const QString& key, const std::function<QWidget*()>& make) {
    if (current_ && key == key_) return false;
    Q_EMIT willReplace();
    QWidget* made = make();
    if (!made) made = new QWidget;
    if (current_) {
        layout()->removeWidget(current_);
        current_->hide();
        current_->deleteLater();
    }
    key_ = key;
    current_ = made;
    made->setParent(this);
    layout()->addWidget(made);
    made->show();
    Q_EMIT replaced(made);
    return true;
}

}  // namespace tolvane
