#include "common/Mnemonics.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>
#include <vector>

namespace tolvane::Mnemonics {

namespace {

// A letter a keyboard types with Alt: Latin letters and digits (a title in
// another script gets none).
bool typable(QChar c) {
    return c.isLetterOrNumber() && c.unicode() < 0x250;
}

// An apostrophe goes on inside its word ("Don't" has one word).
bool insideWord(QChar c) {
    return c.isLetterOrNumber() || c == u'\'' || c == u'\u2019';
}

// The titles mark() gave an item: as it had it, and as marked.
constexpr const char* unmarkedProperty = "tolvaneUnmarkedTitle";
constexpr const char* markedProperty = "tolvaneMarkedTitle";
// Whether a menu shows its letters while it is open.
constexpr const char* lettersProperty = "tolvaneMenuLetters";

class MenuWatcher : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            // What the user works with now: the keyboard, or the mouse.
            case QEvent::KeyPress:
                if (event->spontaneous()) keyboard_ = true;
                break;
            case QEvent::MouseButtonPress:
                if (event->spontaneous()) keyboard_ = false;
                break;
            // A menu is shown after its items are in place (its aboutToShow
            // ran).
            case QEvent::Show:
                if (auto* menu = qobject_cast<QMenu*>(watched)) {
                    menu->setProperty(lettersProperty, keyboard_);
                    if (keyboard_)
                        mark(menu);
                    else
                        unmark(menu);
                }
                break;
            // An item titled anew while its menu shows (the focused device's
            // kind told late) is marked again.
            case QEvent::ActionChanged:
            case QEvent::ActionAdded:
                if (auto* menu = qobject_cast<QMenu*>(watched);
                    menu && menu->isVisible() && menu->property(lettersProperty).toBool())
                    mark(menu);
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool keyboard_ = false;
};

}  // namespace

QChar markedLetter(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

QString marked(const QString& text, const std::set<QChar>& taken) {
    if (!markedLetter(text).isNull()) return text;
    std::vector<qsizetype> wordStarts, others;
    bool starts = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // What follows a tab is the item's key, not its title.
        if (c == u'\t') break;
        if (c == u'&') {
            // "&&": an ampersand shown.
            ++i;
            starts = true;
            continue;
        }
        if (typable(c)) (starts ? wordStarts : others).push_back(i);
        starts = !insideWord(c);
    }
    for (const auto* positions : {&wordStarts, &others})
        for (const qsizetype at : *positions)
            if (!taken.count(text[at].toLower())) return text.left(at) + u'&' + text.mid(at);
    return text;
}

void mark(QMenu* menu) {
    // Each title marked here tells the menu of its change, which would mark
    // it again while this pass holds the letters it has seen.
    static bool marking = false;
    if (marking) return;
    marking = true;
    struct Done {
        ~Done() { marking = false; }
    } done;
    std::vector<QAction*> items;
    std::set<QChar> taken;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || action->text().isEmpty() ||
            qobject_cast<QWidgetAction*>(action))
            continue;
        items.push_back(action);
        if (const QChar letter = markedLetter(action->text()); !letter.isNull()) taken.insert(letter);
    }
    for (QAction* action : items) {
        const QString text = action->text();
        const QString withLetter = marked(text, taken);
        if (withLetter == text) continue;
        taken.insert(markedLetter(withLetter));
        action->setProperty(unmarkedProperty, text);
        action->setProperty(markedProperty, withLetter);
        action->setText(withLetter);
    }
}

void unmark(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        const QVariant given = action->property(markedProperty);
        // A title set anew since has no letter of ours.
        if (given.isValid() && action->text() == given.toString())
            action->setText(action->property(unmarkedProperty).toString());
        action->setProperty(markedProperty, QVariant());
        action->setProperty(unmarkedProperty, QVariant());
    }
}

void followEveryMenu(QObject* owner) {
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(new MenuWatcher(owner));
}

}  // namespace tolvane::Mnemonics
