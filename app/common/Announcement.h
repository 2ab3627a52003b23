#pragma once
// Views that tell the user something as they appear (a hand-off, a saved
// screenshot, a failure, what holds a device up) as an assistive tool
// hears them: each is a notification on the accessibility bus, named by
// what it says, and its appearance is announced: a screen reader speaks it
// without the user going to look for it.
//
//   Announcement::cover("tolvane::HandoffBanner");
//
// (This Qt has no announcement event of its own, and the desktop's bus no
// alert event: a covered view turns "showing" on the bus as it shows, and
// again when announced. The desktop's screen reader speaks what turns
// showing only for a notification; an alert it speaks only as a window of
// its own, so a failure shown inside a view is a notification too.)
class QLabel;
class QString;
class QWidget;

namespace tolvane::Announcement {

// Widgets of `className` and of the classes derived from it are read as
// notifications from now on, and so announced each time one shows (a name
// given again changes nothing).
void cover(const char* className);
// `widget` alone is read as a notification from now on, and so announced
// each time it shows: a view's line that tells of a failure. Mark it
// before anything reads it (a label is named by its text).
void mark(QWidget* widget);
// Announces `widget` again (what it says changed while it shows).
void announce(QWidget* widget);
// Gives a marked label other words, announced when it already shows; one
// that comes into view with them is heard as it shows. (Set the words
// before showing the label, or they are heard twice.)
void setText(QLabel* label, const QString& text);

}  // namespace tolvane::Announcement
