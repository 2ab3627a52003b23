#pragma once
// Alt letters for menus: each item of a menu opened from the keyboard gets
// a letter of its own, underlined, that chooses it (a menu bar's titles
// carry theirs, "&File"). A menu opened with the mouse shows none, as the
// desktop's own menus do until the keyboard is used. The texts stay the
// app's words: the letters are marked when a menu opens, and again when an
// item is titled anew while it shows, so an item whose title changes with
// the device (a phone's "Recents", an iPhone's "App Switcher") gets a
// letter from its title of the moment, and a letter that an item marks of
// itself ("Cu&t") is kept.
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
// Takes back the letters mark() gave (an item's own stays).
void unmark(QMenu* menu);
// Marks every menu of the app that opens from the keyboard, and unmarks
// those that open with the mouse, while `owner` lives.
void followEveryMenu(QObject* owner);

}  // namespace tolvane::Mnemonics
