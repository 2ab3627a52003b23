#include "common/Announcement.h"

#include <QtCore/QVariant>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::Announcement {

namespace {

// The property that marks one widget, holding its kind.
constexpr const char* markProperty = "tolvaneAnnouncedKind";

std::vector<std::pair<std::string, Kind>>& coveredClasses() {
    static std::vector<std::pair<std::string, Kind>> classes;
    return classes;
}

std::optional<Kind> kindOf(const QObject* object) {
    if (!object || !object->isWidgetType()) return std::nullopt;
    const QVariant marked = object->property(markProperty);
    if (marked.isValid()) return static_cast<Kind>(marked.toInt());
    for (const auto& [name, kind] : coveredClasses())
        if (object->inherits(name.c_str())) return kind;
    return std::nullopt;
}

// A notification or an alert; a line of text among them is named by what
// it says, as the label it is.
class AnnouncedAccessible : public QAccessibleWidget {
  public:
    AnnouncedAccessible(QWidget* widget, Kind kind)
        : QAccessibleWidget(widget,
                            kind == Kind::alert ? QAccessible::AlertMessage : QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        QString said = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && said.isEmpty())
            if (const auto* label = qobject_cast<const QLabel*>(widget())) said = label->text();
        return said;
    }
};

QAccessibleInterface* announcedAccessible(const QString&, QObject* object) {
    const auto kind = kindOf(object);
    if (!kind) return nullptr;
    return new AnnouncedAccessible(static_cast<QWidget*>(object), *kind);
}

void installFactoryOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(&announcedAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

void cover(const char* className, Kind kind) {
    installFactoryOnce();
    auto& classes = coveredClasses();
    for (const auto& covered : classes)
        if (covered.first == className) return;
    classes.emplace_back(className, kind);
}

void mark(QWidget* widget, Kind kind) {
    if (!widget) return;
    installFactoryOnce();
    widget->setProperty(markProperty, static_cast<int>(kind));
}

void announce(QWidget* widget) {
    if (!widget || !QAccessible::isActive() || !widget->isVisible()) return;
    // The desktop's bus carries no alert event (Qt drops it there); what a
    // screen reader speaks a notification or an alert for is its turning
    // "showing", which Qt sends as a widget shows and which is sent again
    // here.
    QAccessibleEvent event(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

void setText(QLabel* label, const QString& text) {
    if (!label || label->text() == text) return;
    const bool shown = label->isVisible();
    label->setText(text);
    if (shown && !text.isEmpty()) announce(label);
}

}  // namespace tolvane::Announcement
