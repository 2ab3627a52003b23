#pragma once
// Alt letters for menus: each item of a menu gets a letter of its own,
// underlined, that chooses it from the keyboard once the menu is open (and
// a menu bar's titles carry theirs, "&File"). The texts stay the app's
// words: the letter is marked when the menu opens, and again when an item
// is titled anew while it shows, so an item whose title changes with the
// device (a phone's "Recents", an iPhone's "App Switcher") gets a letter
// from its title of the moment, and a letter that an item already marks
// ("Cu&t") is kept.
//
//   Mnemonics::followEveryMenu(this);      // the app's menus, for as long as `this` lives
//   Mnemonics::mark(menu);                 // one menu, now
//   Mnemonics::marked("Save Screenshot", {'s'}) == "S&ave Screenshot"
#include <QtCore/QString>
#include <set>

class QMenu;
class QObject;

namespace tolvane::Mnemonics {

// The letter a text marks ("&Copy" marks c), lower case; none when it marks
// none ("&&" is a plain ampersand).
QChar markedLetter(const QString& text);
// `text` with its letter marked: the first letter of a word not in `taken`,
// else any other letter or digit not in `taken` (case aside); the text as
// it was when it marks one already or none is free.
QString marked(const QString& text, const std::set<QChar>& taken);
// Gives each shown item of `menu` a letter of its own.
void mark(QMenu* menu);
// Marks every menu of the app as it opens, while `owner` lives.
void followEveryMenu(QObject* owner);

}  // namespace tolvane::Mnemonics
