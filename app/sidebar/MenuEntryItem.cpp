#include "sidebar/MenuEntryItem.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>

#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

constexpr const char* menuEntrySubtitleKey = "menuEntrySubtitle";
constexpr int menuEntryIconSide = 16;
constexpr int menuEntryMargin = 8;
constexpr int menuEntryGap = 6;

// Paints the item where the menu placed it. It takes no mouse events, so
// presses, hovering and releases reach the menu, which selects and
// triggers the action as it does any other; its repaints of the item's
// rectangle repaint this too.
class MenuEntryWidget : public QWidget {
  public:
    MenuEntryWidget(QMenu* menu, QAction* action, QString subtitle)
        : QWidget(menu), menu_(menu), action_(action), subtitle_(std::move(subtitle)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(menu->font());
    }

    QSize sizeHint() const override {
        const QFontMetrics title(font());
        const QFontMetrics second(secondFont());
        const int width =
            menuEntryMargin + menuEntryIconSide + menuEntryGap +
            std::max(title.horizontalAdvance(action_->text()), second.horizontalAdvance(subtitle_)) +
            3 * menuEntryMargin;
        return {width, title.height() + second.height() + 8};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool enabled = action_->isEnabled();
        const bool active = enabled && menu_ && menu_->activeAction() == action_;
        const auto group = enabled ? QPalette::Active : QPalette::Disabled;
        if (active) painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
        const QColor first = active ? palette().color(QPalette::Active, QPalette::HighlightedText)
                                    : palette().color(group, QPalette::WindowText);
        QColor second = active ? first : Theme::color(Theme::Color::secondary);
        if (!enabled) second.setAlphaF(0.5);

        const QRect icon(menuEntryMargin, (height() - menuEntryIconSide) / 2, menuEntryIconSide,
                         menuEntryIconSide);
        action_->icon().paint(&painter, icon, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);

        const int left = icon.right() + 1 + menuEntryGap;
        const QFontMetrics titleMetrics(font());
        const QRect titleRect(left, 4, width() - left - menuEntryMargin, titleMetrics.height());
        painter.setPen(first);
        painter.setFont(font());
        painter.drawText(titleRect,
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
                         action_->text());
        painter.setPen(second);
        painter.setFont(secondFont());
        const QRect secondRect(left, titleRect.bottom() + 1, titleRect.width(),
                               QFontMetrics(secondFont()).height());
        painter.drawText(secondRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, subtitle_);
    }

  private:
    QFont secondFont() const {
        QFont smaller = font();
        smaller.setPointSizeF(std::max(1.0, smaller.pointSizeF() * 0.85));
        return smaller;
    }

    QPointer<QMenu> menu_;
    QAction* action_;
    QString subtitle_;
};

}  // namespace

MenuEntryItem::MenuEntryItem(const QIcon& icon, const QString& title, const QString& subtitle,
                             QObject* parent)
    : QWidgetAction(parent), subtitle_(subtitle) {
    setIcon(icon);
    setText(title);
    setProperty(menuEntrySubtitleKey, subtitle);
}

QAction* MenuEntryItem::add(QMenu* menu, const QIcon& icon, const QString& title, const QString& subtitle) {
    if (subtitle.isEmpty()) {
        auto* plain = menu->addAction(icon, title);
        return plain;
    }
    auto* item = new MenuEntryItem(icon, title, subtitle, menu);
    menu->addAction(item);
    return item;
}

QString MenuEntryItem::subtitle(const QAction* action) {
    return action ? action->property(menuEntrySubtitleKey).toString() : QString();
}

QString MenuEntryItem::titleText(const std::string& name) {
    return OutsideText::menuItem(name);
}

QWidget* MenuEntryItem::createWidget(QWidget* parent) {
    auto* menu = qobject_cast<QMenu*>(parent);
    if (!menu) return nullptr;
    return new MenuEntryWidget(menu, this, subtitle_);
}

}  // namespace tolvane
