#pragma once
// A menu item with a second line under its title, as the add menu's
// simulators, emulators, removed devices and new canvas show them. The menu
// itself still selects and triggers it: the two lines only paint.
//
//   auto* item = MenuEntryItem::add(menu, Icons::symbol("iphone"), "Desk iPhone", "iOS 27.0");
//   connect(item, &QAction::triggered, ...);
#include <QtGui/QIcon>
#include <QtWidgets/QWidgetAction>
#include <string>

class QMenu;

namespace tolvane {

class MenuEntryItem : public QWidgetAction {
    Q_OBJECT
  public:
    // Appends the item to `menu`; without a second line it is a plain item.
    static QAction* add(QMenu* menu, const QIcon& icon, const QString& title, const QString& subtitle);
    // The second line of an item that add() made; empty for none.
    static QString subtitle(const QAction* action);
    // A name as an item's title: its "&" shown, not taken as a mnemonic.
    static QString titleText(const std::string& name);

  protected:
    QWidget* createWidget(QWidget* parent) override;

  private:
    MenuEntryItem(const QIcon& icon, const QString& title, const QString& subtitle, QObject* parent);

    QString subtitle_;
};

}  // namespace tolvane
