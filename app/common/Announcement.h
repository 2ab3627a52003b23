#pragma once
// Views that tell the user something as they appear (a hand-off, a saved
// screenshot, a failure) as an assistive tool hears them: each is a
// notification or an alert object on the accessibility bus, named by what
// it says, and its appearance is announced: a screen reader speaks it
// without the user going to look for it.
//
//   Announcement::cover("tolvane::HandoffBanner", Announcement::Kind::notification);
//
// (This Qt has no announcement event of its own, and the desktop's bus no
// alert event: a covered view turns "showing" on the bus as it shows, and
// again when announced, which screen readers speak for these roles.)
class QWidget;

namespace tolvane::Announcement {

enum class Kind {
    notification,  // news: a hand-off, a saved screenshot
    alert,         // a failure or something that holds the device up
};

// Widgets of `className` and of the classes derived from it are read as
// `kind` from now on, and so announced each time one shows (a name given
// again changes nothing).
void cover(const char* className, Kind kind);
// Announces `widget` again (what it says changed while it shows).
void announce(QWidget* widget);

}  // namespace tolvane::Announcement
