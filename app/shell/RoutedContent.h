#pragma once
// The area of a window whose view a routing rule picks: it keeps the view
// while the rule picks the same one (same kind, same device, same session)
// and builds a new one when the pick changes.
//
//   content->show(key, [&] { return new ViewScreenView(model, record); });
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>

namespace tolvane {

class RoutedContent : public QWidget {
    Q_OBJECT
  public:
    explicit RoutedContent(QWidget* parent = nullptr);

    // Shows what `make` builds unless the view shown now has this key.
    // Gives whether a new view was built.
    bool show(const QString& key, const std::function<QWidget*()>& make);
    QWidget* current() const { return current_; }
    const QString& key() const { return key_; }

  Q_SIGNALS:
    // Before a new view is built (a view titles its window as it shows).
    void willReplace();
    void replaced(QWidget* view);

  private:
    QPointer<QWidget> current_;
    QString key_;
};

}  // namespace tolvane
