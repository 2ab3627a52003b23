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

class MenuWatcher : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A menu is shown after its items are in place (its aboutToShow
        // ran); an item titled anew while it shows (the focused device's
        // kind told late) is marked again.
        const auto type = event->type();
        if (type == QEvent::Show || type == QEvent::ActionChanged || type == QEvent::ActionAdded)
            if (auto* menu = qobject_cast<QMenu*>(watched);
                menu && (type == QEvent::Show || menu->isVisible()))
                mark(menu);
        return QObject::eventFilter(watched, event);
    }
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
        action->setText(withLetter);
    }
}

void followEveryMenu(QObject* owner) {
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(new MenuWatcher(owner));
}

}  // namespace tolvane::Mnemonics
