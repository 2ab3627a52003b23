#pragma once
// Text that comes from outside Tolvane, a device's or an app's name, a
// file's, what an agent sent, as the window shows it: as text, never as
// markup, an image or a link; with the control characters and directional
// controls it holds written out (\u{A}, \u{202E}), so one line stays one
// line and nothing in it can reorder itself or the text around it;
// isolated where its right-to-left letters could; and cut where a row or a
// title has no room for it, with the whole of it a hover away.
//
// It is the one way such text reaches a label, a tooltip, a menu item or
// what a screen reader reads (the framework's text::escapedForDisplay does
// the same for a tool's answer, a terminal and a notification).
//
//   auto* name = new OutsideTextLabel(this);       // a one-line name
//   name->setOutsideText(device.name);
//   label->setText(tr("Connecting to %1…").arg(OutsideText::quoted(device.name)));
//   OutsideText::plain(label);                     // a label of such sentences
//   OutsideText::plain(box);                       // a question naming such a thing
//   OutsideText::setToolTip(button, tr("Type text on %1").arg(OutsideText::quoted(device.name)));
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <exception>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace tolvane {
struct DeviceRecord;
}

namespace tolvane::OutsideText {

// The most characters (as people count them) of an outside text that a
// sentence, a title or a menu item quotes; the rest gives way to "…".
constexpr int quotedLimit = 60;

// The text held in place: each control character (a line break, a tab, an
// escape), directional embedding, override, isolate and mark written out
// as \u{…}, as the framework's text::escapedForDisplay writes it; and,
// when it holds right-to-left letters, the whole isolated (FSI … PDI).
// Text of left-to-right letters and neutral characters alone can't reorder
// anything and stays as it is.
QString isolated(const QString& text);
QString isolated(const std::string& utf8);
// isolated() for a text straight from outside (a file's or a folder's
// name), which holds no isolate a view put there: its own isolates and
// their ends are written out too, as the framework writes them in an error
// naming the file, rather than kept or, unpaired, dropped.
QString writtenOut(const QString& text);
QString writtenOut(const std::string& utf8);
// The text with a break chance after every `longestRun` characters of a
// run without a blank (a long path), never inside a character, so that a
// label that wraps shows the whole run rather than cutting it at its edge.
// It reads and looks the same.
QString breakableRuns(const QString& text, int longestRun);
// isolated() line by line, for a text of several lines shown as such (a
// call's result, a reason an agent gave): its line feeds stay.
QString lines(const QString& text);
QString lines(const std::string& utf8);
// A line of a call's arguments as the framework writes them, name=value
// pairs between blanks (a value with blanks in double quotes), with each
// value held in place on its own, so that one value's override can't
// reorder the names and values after it; text that isn't such a pair is
// held in place as it stands. Given a limit, each value (and such text) is
// cut to it as quoted() cuts.
QString arguments(const QString& line, int valueLimit = 0);
// arguments() line by line, each line then held in place as a whole: a
// call's arguments as a view shows them (the approval sheet's details, the
// activity log's lines), so that no value's override reorders the names,
// the values or the device that follow it.
QString argumentLines(const QString& text);
QString argumentLines(const std::string& utf8);
// A failure as a view shows it: the framework words it around outside
// values (a path, a device's or an app's name), so each of its lines is
// held in place as lines() holds it, and nothing a path holds can reorder
// the message or the rest of the path.
QString failure(const std::exception& error);
// isolated(), cut to `limit` characters with "…" after what it opened is
// closed, for a sentence, a window title or a menu item.
QString quoted(const QString& text, int limit = quotedLimit);
QString quoted(const std::string& utf8, int limit = quotedLimit);
// quoted() as a menu item's or a menu's title: its "&" shown as itself,
// never taken as the item's keyboard mnemonic.
QString menuItem(const QString& text, int limit = quotedLimit);
QString menuItem(const std::string& utf8, int limit = quotedLimit);
// The record with its name quoted(), for the texts the framework words
// around a device's name (its issue's title, what it waits for).
DeviceRecord named(const DeviceRecord& device);
// The whole text as a tooltip shows it, as written: a tooltip reads
// anything that looks like markup as markup.
QString toolTip(const QString& text);
// Gives the widget toolTip(text) as its tooltip, and the text itself, held
// in place line by line, as what a screen reader reads of it: Qt reads a
// widget's tooltip out as its accessible description when it has none of
// its own, markup and all. A description the widget was given otherwise
// stays. An empty text takes both away.
void setToolTip(QWidget* widget, const QString& text);

// Makes a label show its text as text, and never open a link.
void plain(QLabel* label);
// The same for a question or an alert: a message box reads its informative
// text as markup whatever it is told, and opens the links in it. A word too
// long for a line of the box (a long name) wraps inside it, so the box
// keeps its usual width and its texts stay within it. Called again after
// its texts change.
void plain(QMessageBox* box);

}  // namespace tolvane::OutsideText

namespace tolvane {

// A one-line label of outside text: plain, held in place as
// OutsideText::isolated() holds it, and cut (at the end, or in the middle
// where the end tells most) to the width it gets, its whole text then in
// its tooltip. text() is what it shows; its accessible name, what a screen
// reader reads, is the whole text.
class OutsideTextLabel : public QLabel {
    Q_OBJECT
  public:
    explicit OutsideTextLabel(QWidget* parent = nullptr, Qt::TextElideMode cut = Qt::ElideRight);

    void setOutsideText(const QString& text);
    void setOutsideText(const std::string& utf8);
    // The text as it was given, and as the label holds it whole.
    const QString& outsideText() const { return given_; }
    const QString& wholeText() const { return whole_; }
    // Whether the text is cut to the label's width (the default), or shown
    // whole, wrapping where the label wraps, for a value the user selects;
    // such a value with a word wider than the label is cut in its middle
    // instead, its whole text in its tooltip, and can't be selected while
    // cut, so that no part of it is taken for the whole.
    void setCuts(bool cuts);
    bool cuts() const { return cuts_; }
    // The width of the text's widest run that can't wrap.
    int unbrokenWidth() const;
    // Whether the text wraps onto at most that many lines at the label's
    // width, the last cut with "…" where the text needs more (the whole of
    // it then in the tooltip), for a sentence from outside, such as an
    // error; 1, the default, keeps it on one line.
    void setLineLimit(int lines);
    int lineLimit() const { return lineLimit_; }
    // Whether the label shows less than the whole text now.
    bool isCut() const { return isCut_; }

    // No wider than a long name needs, and as narrow as a few characters:
    // the layout decides, and the label cuts to fit.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void fit();
    // The whole text's lines at that width of text, as many as it needs.
    QStringList wrapped(int room) const;

    Qt::TextElideMode cut_;
    bool cuts_ = true;
    int lineLimit_ = 1;
    bool isCut_ = false;
    // How a value shown whole is selected, kept while it is cut.
    std::optional<Qt::TextInteractionFlags> wholeInteraction_;
    QString given_;
    QString whole_;
};

}  // namespace tolvane
