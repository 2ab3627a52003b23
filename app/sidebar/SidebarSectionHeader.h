#pragma once
// A section's header in the sidebar: its title, and while the section is
// closed the number of its rows on a small capsule (read out as "<n> items").
#include <QtWidgets/QWidget>

class QLabel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tolvane {

class SidebarSectionHeader : public QWidget {
    Q_OBJECT
  public:
    SidebarSectionHeader(const QString& title, int count, bool isExpanded, QWidget* parent = nullptr);

    void set(int count, bool isExpanded);
    QLabel* titleLabel() const { return title_; }
    QLabel* badge() const { return badge_; }
    // Whether the badge shows (or is fading in).
    bool showsBadge() const { return showsBadge_; }

  private:
    QLabel* title_;
    QLabel* badge_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* fading_;
    bool showsBadge_ = false;
};

}  // namespace tolvane
