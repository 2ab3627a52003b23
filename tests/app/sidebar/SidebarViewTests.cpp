// The sidebar over a real app model: rows change one at a time as the
// registry changes; filtering shows "No matches" and keeps sections open;
// sections remember being closed; choosing rows selects devices and shows
// canvases; a canvas renames in place; the device row's dot and agent
// marker follow its session, and its line a hand-off open for its device.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeView>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <functional>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "WindowTestModel.h"
#include "XvfbDisplay.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "common/OutsideText.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "sidebar/CanvasRow.h"
#include "sidebar/DeviceRow.h"
#include "sidebar/FilterField.h"
#include "sidebar/SidebarSectionHeader.h"
#include "sidebar/SidebarView.h"
#include "sidebar/SimulatorIcon.h"
#include "common/StatusDot.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Entry = SidebarListModel::Entry;
using Section = SidebarListModel::Section;

// Only the tag and the title are set; the other fields of an entry keep their defaults. Two sets
// built here can therefore differ only in what a case spells out. Each pair is tag first, title
// second.
std::vector<Entry> entriesOf(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<Entry> out;
    for (const auto& [tag, title] : rows) {
        Entry e;
        e.tag = tag;
        e.title = title;
        out.push_back(e);
    }
    return out;
}

// Reads the rows as a view would, through the section's own parent index and the display role, in
// row order. Placeholder rows such as "No devices" are rows like the others and come back too.
std::vector<std::string> titlesIn(const SidebarListModel& model, Section section) {
    std::vector<std::string> out;
    const auto parent = model.sectionIndex(section);
    for (int row = 0; row < model.rowCount(parent); ++row)
        out.push_back(model.data(model.index(row, 0, parent), Qt::DisplayRole).toString().toStdString());
    return out;
}

// Every case starts from a fresh model holding Ann, Bob and Cy and applies one new list. The final
// titles alone would not tell a careful change from a rebuild, so the signals sent on the way are
// counted as well.
TEST(SidebarListModel, ANewSetOfRowsChangesOnlyTheRowsThatDiffer) {
    qtApplication();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> next;
        std::vector<std::string> titles;
        // These count signals, not rows. "all gone" expects 3 removals for three rows, so the rows
        // leave one by one; a single removal covering the range would count as 1.
        int inserted, removed, moved, changed;
    };
    // The tag says which row is which and the title is only its content: B going from "Bob" to
    // "Bobby" is one change, not a removal and an insertion. In "the last first" one move, C ahead
    // of A, gives the whole new order, so a second move would be a needless one.
    const std::vector<Case> cases = {
        {"the same rows", {{"A", "Ann"}, {"B", "Bob"}, {"C", "Cy"}}, {"Ann", "Bob", "Cy"}, 0, 0, 0, 0},
        {"one renamed", {{"A", "Ann"}, {"B", "Bobby"}, {"C", "Cy"}}, {"Ann", "Bobby", "Cy"}, 0, 0, 0, 1},
        {"one added in the middle",
         {{"A", "Ann"}, {"D", "Di"}, {"B", "Bob"}, {"C", "Cy"}},
         {"Ann", "Di", "Bob", "Cy"},
         1,
         0,
         0,
         0},
        {"one gone", {{"A", "Ann"}, {"C", "Cy"}}, {"Ann", "Cy"}, 0, 1, 0, 0},
        {"the last first", {{"C", "Cy"}, {"A", "Ann"}, {"B", "Bob"}}, {"Cy", "Ann", "Bob"}, 0, 0, 1, 0},
        {"all gone", {}, {}, 0, 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SidebarListModel model;
        // The other section is filled too, so that a change made under the wrong parent would show
        // in its titles.
        model.apply(Section::devices, entriesOf({{"A", "Ann"}, {"B", "Bob"}, {"C", "Cy"}}));
        model.apply(Section::simulators, entriesOf({{"S", "Sim"}}));
        // The spies attach after both sections are filled. Attached earlier they would count the
        // four starting rows, and "the same rows" could not expect zero.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.apply(Section::devices, entriesOf(c.next));
        EXPECT_EQ(titlesIn(model, Section::devices), c.titles);
        EXPECT_EQ(titlesIn(model, Section::simulators), std::vector<std::string>{"Sim"})
            << "another section is untouched";
        EXPECT_EQ(inserted.count(), c.inserted);
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(moved.count(), c.moved);
        EXPECT_EQ(changed.count(), c.changed);
        // A reset would give the right titles without any row signal, so it needs a check of its
        // own.
        EXPECT_EQ(reset.count(), 0);
    }
}

DeviceRecord phone(const std::string& udid, const std::string& name) {
    return unlockedUSBPhone(udid, name);
}

// The tests fill the registry before or after open(), to see either a sidebar built over existing
// records or one that follows new ones. The defaults are held here, apart from any sidebar, so a
// second sidebar in the same test reads what the first one stored.
struct SidebarFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<SidebarView> sidebar;

    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
    }
    // The view goes first, while the model it shows still lives, and then the events it left
    // behind are run. The installed hand-off center is cleared last, so that none is left over for
    // the next test.
    void TearDown() override {
        sidebar.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    // Waiting for exposure matters to the tests that read visibility, move the focus or grab the
    // screen. A failed ASSERT in here leaves only open(); the calling test goes on.
    void open() {
        sidebar = std::make_unique<SidebarView>(model);
        sidebar->resize(260, 600);
        sidebar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
    }
    std::vector<std::string> titles(Section section) { return titlesIn(*sidebar->rows(), section); }
    // A section is a top-level row whose number is its enum value, so the cast together with an
    // invalid parent index names the header row. Hiding that row hides everything below it.
    bool sectionShown(Section section) {
        return !sidebar->list()->isRowHidden(static_cast<int>(section), {});
    }
};

TEST_F(SidebarFixture, TheDevicesSectionFollowsTheRegistryAndTheFilter) {
    open();
    // No real device: the placeholder row, selectable and selecting nothing,
    // heard with what it says to do.
    EXPECT_EQ(titles(Section::devices), std::vector<std::string>{"No devices"});
    // The placeholder is looked up by position, as the first and only row of its section.
    const auto placeholder = sidebar->rows()->index(0, 0, sidebar->rows()->sectionIndex(Section::devices));
    EXPECT_EQ(placeholder.data(Qt::AccessibleDescriptionRole).toString(), "Connect an iPhone, iPad or Android");
    // Only the devices section explains its emptiness with a placeholder; the other two are hidden
    // whole while they have nothing to list.
    EXPECT_FALSE(sectionShown(Section::canvases));
    EXPECT_FALSE(sectionShown(Section::simulators));

    // The record goes in after the sidebar is up, so the row can come only from following the
    // registry. The wait also proves that the placeholder leaves, since the titles must equal the
    // one name exactly.
    model->registry()->store(phone("PHONE-1", "Desk iPhone"));
    ASSERT_TRUE(
        runEventsUntil([&] { return titles(Section::devices) == std::vector<std::string>{"Desk iPhone"}; }));
    // A device row's tag is its UDID. The cast gives null for a missing row or one of another
    // kind, hence the ASSERT before its labels are read.
    auto* row = qobject_cast<DeviceRow*>(sidebar->rowWidget("PHONE-1"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->lineLabel()->text(), "iPhone 16 Pro");
    EXPECT_EQ(row->osLabel()->text(), "27.0");
    EXPECT_EQ(row->dot()->toolTip(), "Not mirrored") << "a real device without a session shows the grey dot";
    // isVisibleTo(row) asks whether the dot would show if its row did, so the answer does not
    // depend on the state of the window.
    EXPECT_TRUE(row->dot()->isVisibleTo(row));

    // The filter's prompt fits the narrow column; its tooltip and what a
    // screen reader says of it name the window's key to it.
    EXPECT_EQ(sidebar->filterField()->placeholderText(), "Filter");
    EXPECT_EQ(sidebar->filterField()->toolTip(), "Filter (Ctrl+F)");
    EXPECT_EQ(sidebar->filterField()->accessibleDescription(), "Filter (Ctrl+F)");
    // A filter that finds nothing says so; one of blanks is no filter.
    QTest::keyClicks(sidebar->filterField(), "zzz");
    // The titles are read straight after the typing, with no events run in between: the filter has
    // to act at once.
    EXPECT_EQ(titles(Section::devices), std::vector<std::string>{"No matches"});
    sidebar->filterField()->setText("   ");
    EXPECT_EQ(titles(Section::devices), std::vector<std::string>{"Desk iPhone"});
    // "usb" is nowhere in "Desk iPhone", so the row can stay only if the filter looks at more than
    // the name.
    sidebar->filterField()->setText("usb");
    EXPECT_EQ(titles(Section::devices), std::vector<std::string>{"Desk iPhone"});
    sidebar->grab().save(QString::fromStdString(artifactPath("sidebar.png").string()));

    // The filter bar's Bug button, after the field.
    auto* bug = sidebar->bugReportButton();
    EXPECT_EQ(bug->text(), "Bug");
    EXPECT_EQ(bug->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(bug->height(), 28);
    EXPECT_EQ(bug->toolTip(), "Report a bug");
    EXPECT_EQ(bug->accessibleName(), "Report a Bug");
    EXPECT_GT(bug->x(), sidebar->filterField()->x());
}

// A hand-off open for a device marks its row, whichever device the window
// shows: the line under the name says "Needs you" (the request's words in
// its tooltip) and the row is heard so, and the mark beside the line is a
// notification named by the request, which a screen reader speaks as it
// shows. Done, the row is as it was; another device's row never changes.
TEST_F(SidebarFixture, ARowTellsOfAHandOffOpenForItsDevice) {
    // PHONE-2 gets the request and PHONE-1 is the control. The test selects neither, so the mark
    // cannot depend on which device the window shows.
    model->registry()->store(phone("PHONE-1", "Desk iPhone"));
    model->registry()->store(phone("PHONE-2", "Other iPhone"));
    open();
    ASSERT_TRUE(runEventsUntil([&] { return sidebar->rowWidget("PHONE-1") && sidebar->rowWidget("PHONE-2"); }));
    auto* row = qobject_cast<DeviceRow*>(sidebar->rowWidget("PHONE-2"));
    auto* other = qobject_cast<DeviceRow*>(sidebar->rowWidget("PHONE-1"));
    ASSERT_TRUE(row && other);
    // The description is read from the list model, not from the row widget, and the index is
    // looked up anew on each call, because a model index is not meant to be kept across changes.
    const auto description = [&](const char* udid) {
        return sidebar->rows()->find(udid).data(Qt::AccessibleDescriptionRole).toString().toStdString();
    };
    // The whole text is kept, so that the end of the test can ask for exactly the old description
    // and not merely for the absence of "Needs you".
    const std::string before = description("PHONE-2");
    EXPECT_FALSE(row->handoffMark()->isVisible());

    // The returned request carries the id that resolve() needs further down.
    const auto request = model->handoff()->request(*model->registry()->device("PHONE-2"), "Unlock the phone",
                                                   std::nullopt, std::nullopt, true);
    // The mark is the signal waited for; the line, its tooltip and the description are then read
    // without a further wait, so they must have changed by the time it shows.
    ASSERT_TRUE(runEventsUntil([&] { return row->handoffMark()->isVisible(); }));
    EXPECT_EQ(row->lineLabel()->text(), "Needs you");
    EXPECT_EQ(row->lineLabel()->toolTip(), "Unlock the phone");
    EXPECT_NE(description("PHONE-2").find("Needs you"), std::string::npos) << description("PHONE-2");
    const auto* mark = QAccessible::queryAccessibleInterface(row->handoffMark());
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->role(), QAccessible::Notification);
    const auto name = mark->text(QAccessible::Name).toStdString();
    // rfind with position 0 can match only at the very start, which makes this a prefix test: the
    // name has to open with the device's name, and the request's words may follow anywhere after
    // it.
    EXPECT_EQ(name.rfind("Other iPhone needs you. ", 0), 0u) << name;
    EXPECT_NE(name.find("Unlock the phone"), std::string::npos) << name;
    EXPECT_FALSE(other->handoffMark()->isVisible());
    EXPECT_EQ(description("PHONE-1").find("Needs you"), std::string::npos) << description("PHONE-1");

    // Once the mark is gone the line must be back to the model name it held before the request.
    model->handoff()->resolve(request.id);
    ASSERT_TRUE(runEventsUntil([&] { return !row->handoffMark()->isVisible(); }));
    EXPECT_EQ(row->lineLabel()->text(), "iPhone 16 Pro");
    EXPECT_EQ(description("PHONE-2"), before);
}

TEST_F(SidebarFixture, AClosedSectionIsRememberedAndOpensWhileFiltering) {
    model->registry()->store(phone("PHONE-1", "Desk iPhone"));
    open();
    ASSERT_TRUE(sidebar->list()->isExpanded(sidebar->rows()->sectionIndex(Section::devices)));
    sidebar->list()->collapse(sidebar->rows()->sectionIndex(Section::devices));
    // The choice is stored at the moment the section closes, not when the sidebar goes away.
    EXPECT_EQ(defaults->boolean("sidebarDevicesExpanded"), false);
    EXPECT_TRUE(sidebar->header(Section::devices)->showsBadge()) << "a closed section shows its count";
    EXPECT_EQ(sidebar->header(Section::devices)->badge()->text(), "1");

    // The filter opens the section only for as long as it has text. The badge goes with it, since
    // the rows themselves can be seen, and clearing the field brings back the closed state the
    // user chose.
    sidebar->filterField()->setText("desk");
    EXPECT_TRUE(sidebar->list()->isExpanded(sidebar->rows()->sectionIndex(Section::devices)));
    EXPECT_FALSE(sidebar->header(Section::devices)->showsBadge());
    sidebar->filterField()->clear();
    EXPECT_FALSE(sidebar->list()->isExpanded(sidebar->rows()->sectionIndex(Section::devices)));

    // A new sidebar reads the remembered state.
    sidebar.reset();
    // The model and its defaults are the same as before and only the view is new, so the closed
    // section can come only from the stored value.
    open();
    EXPECT_FALSE(sidebar->list()->isExpanded(sidebar->rows()->sectionIndex(Section::devices)));
}

TEST_F(SidebarFixture, ChoosingRowsSelectsDevicesAndShowsCanvases) {
    model->registry()->store(phone("PHONE-1", "Desk iPhone"));
    model->registry()->store(phone("PHONE-2", "Spare iPhone"));
    // The canvas exists before the sidebar does, so its section has to be shown from the start,
    // without waiting for a change.
    auto canvas = model->canvases().make();
    model->canvases().rename(canvas, "Board");
    open();
    ASSERT_TRUE(sectionShown(Section::canvases));
    EXPECT_EQ(titles(Section::canvases), std::vector<std::string>{"Board"});
    // Two devices are listed, yet none is chosen for the user: the selection begins on the tag
    // that stands for no device.
    EXPECT_EQ(sidebar->selectionTag(), "no-device");

    // Rows are found by tag each time, since a kept index could point at another row once the list
    // has changed.
    const auto rowOf = [&](const std::string& tag) { return sidebar->rows()->find(tag); };
    // Making a row current is what arrow keys and clicks come down to as well. The model is read
    // without running events, so the choice must reach it at once.
    sidebar->list()->setCurrentIndex(rowOf("PHONE-2"));
    EXPECT_EQ(model->selectedUDID().get(), "PHONE-2");

    // Canvas rows carry "canvas:" before their id, which lets one kind of tag name both canvases
    // and devices.
    sidebar->list()->setCurrentIndex(rowOf("canvas:" + canvas->id()));
    EXPECT_TRUE(model->showsCanvas().get());
    EXPECT_EQ(sidebar->selectionTag(), "canvas:" + canvas->id());

    // A device row hides the canvas before it selects the device, even one
    // the canvas holds.
    model->addToCanvas("PHONE-1", std::nullopt, canvas);
    // The canvas must still be showing here, or the next step would pass without having hidden
    // anything.
    ASSERT_TRUE(model->showsCanvas().get());
    sidebar->list()->setCurrentIndex(rowOf("PHONE-1"));
    EXPECT_FALSE(model->showsCanvas().get());
    EXPECT_EQ(model->selectedUDID().get(), "PHONE-1");

    // A canvas that is gone selects nothing and changes nothing.
    sidebar->choose("canvas:gone");
    // The expected values are those the PHONE-1 row left behind, so any effect of the unknown tag
    // would show.
    EXPECT_FALSE(model->showsCanvas().get());
    EXPECT_EQ(model->selectedUDID().get(), "PHONE-1");

    // A selection made elsewhere shows here.
    model->select("PHONE-2");
    // This is the other direction, from the model to the list, and it arrives through the event
    // loop, hence the wait.
    ASSERT_TRUE(runEventsUntil([&] { return sidebar->list()->currentIndex() == rowOf("PHONE-2"); }));
}

TEST_F(SidebarFixture, ACanvasRenamesInPlaceOnReturnAndNotOnEscape) {
    auto canvas = model->canvases().make();
    model->canvases().rename(canvas, "Board");
    model->registry()->store(phone("PHONE-1", "Desk iPhone"));
    open();
    // This pointer is used to the end of the test, so renaming the canvas and adding a device to
    // it must update the same row widget and not replace it.
    auto* row = qobject_cast<CanvasRow*>(sidebar->rowWidget("canvas:" + canvas->id()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->countLabel()->text(), "No devices");
    EXPECT_EQ(row->toolTip(), "No devices");
    // Heard as a device's row: its name, then its kind and what it holds.
    const auto index = sidebar->rows()->find("canvas:" + canvas->id());
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), "Board");
    EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole).toString(), "Canvas, No devices");

    struct Case {
        const char* what;
        const char* typed;
        int key;
        std::string name;
    };
    // The cases share one canvas and depend on their order. The first turns "Board" into "Lab
    // Board"; the other two expect that name to survive, so with Escape moved to the front its
    // expected name would have to be "Board".
    const std::vector<Case> cases{
        {"Return renames, trimmed", "  Lab Board  ", Qt::Key_Return, "Lab Board"},
        {"Escape drops the draft", "Other", Qt::Key_Escape, "Lab Board"},
        {"blanks only leave the name", "   ", Qt::Key_Return, "Lab Board"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sidebar->renameCanvas(canvas->id());
        ASSERT_TRUE(row->isRenaming());
        // Each edit opens on the canvas's current name. After the Escape case this also shows that
        // the dropped "Other" does not come back as the next draft.
        ASSERT_EQ(row->renameField()->text(), QString::fromStdString(canvas->name().get()));
        row->renameField()->setText(c.typed);
        QTest::keyClick(row->renameField(), static_cast<Qt::Key>(c.key));
        EXPECT_FALSE(row->isRenaming());
        // The row and the sidebar each say whether a rename is going on, and both have to agree
        // that it is over.
        EXPECT_FALSE(sidebar->renamingCanvas());
        EXPECT_EQ(canvas->name().get(), c.name);
    }
    // The focus leaving the field commits.
    sidebar->renameCanvas(canvas->id());
    row->renameField()->setText("Moved Away");
    // The focus goes to another field of the same window, with no key pressed in the rename field,
    // so the loss of focus alone must end the edit and keep the text.
    sidebar->filterField()->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return !row->isRenaming(); }));
    EXPECT_EQ(canvas->name().get(), "Moved Away");

    model->addToCanvas("PHONE-1", std::nullopt, canvas);
    // The label counts, with the singular for one device, while the tooltip names the devices.
    // Adding to the canvas reaches the row through events.
    ASSERT_TRUE(runEventsUntil([&] { return row->countLabel()->text() == "1 device"; }));
    EXPECT_EQ(row->toolTip(), "Desk iPhone");
}

// A phone's model is the phone's to say, and the row's description says
// it: its override and line break written out as the row's name writes
// them, never left to reorder what a screen reader reads after it.
TEST_F(SidebarFixture, ARowsDescriptionHoldsTheModelsNameAsItsNameIsHeld) {
    // The first name mixes markup with a right-to-left override; the second has a line break
    // followed by words that could pass for the description's own details.
    for (const std::string model : {"Ph <b>X</b> \u202Egnp.exe", "Pixel\n9 \u2014 Android 15, USB"}) {
        SCOPED_TRACE(model);
        AndroidPhone phone("phone-1", {AndroidPhone::Link{true, std::string("PHONE1"), AndroidPhone::State::online}});
        phone.model = model;
        DeviceRecord record(phone);
        // The record's name gets an override too, so the row's accessible name is put to the test
        // as well as its description.
        record.name = "Desk \u202EPixel";
        // The row is built on its own, without a sidebar or a session: both texts come from the
        // record alone.
        DeviceRow row(record, nullptr, std::nullopt, false);
        const QString description = row.accessibleDescription();
        // The model's name must appear in exactly the form the helper gives it. Looking only for
        // forbidden characters would also pass if the name had been left out.
        EXPECT_TRUE(description.contains(OutsideText::isolated(phone.modelName()))) << description.toStdString();
        for (const QString& read : {description, row.accessibleName()}) {
            EXPECT_FALSE(read.contains(QChar(0x202E))) << read.toStdString();
            EXPECT_FALSE(read.contains(QLatin1Char('\n'))) << read.toStdString();
        }
    }
}

TEST_F(SidebarFixture, TheRowsDotAndAgentMarkerFollowItsSession) {
    auto clock = std::make_shared<ManualClock>();
    // The manual clock stands still until it is advanced, so the ages below are exact however slow
    // the machine is. It is installed before the session and the row are made, so that neither
    // starts from real time.
    Clock::setShared(clock);
    const auto record = phone("PHONE-1", "Desk iPhone");
    auto session = DeviceSession::make(record, std::make_shared<ScriptedEngine>(record));
    DeviceRow row(record, session, std::nullopt, false);
    EXPECT_FALSE(row.agentMarker()->isVisibleTo(&row));
    EXPECT_FALSE(row.agentTimerRunning()) << "no timer while no agent acts";

    // An action 3.9 s ago: the marker shows, and goes once its 4 s are over.
    session->setLastAgentAction(clock->now() - std::chrono::milliseconds(3900));
    ASSERT_TRUE(runEventsUntil([&] { return row.agentMarker()->isVisibleTo(&row); }));
    EXPECT_TRUE(row.agentTimerRunning()) << "one redraw is due when the marker ends";
    clock->advance(std::chrono::seconds(1));
    // The clock jumps at once, but the row notices only through the event loop, so this wait runs
    // in real time and has a generous limit.
    ASSERT_TRUE(
        runEventsUntil([&] { return !row.agentMarker()->isVisibleTo(&row); }, std::chrono::seconds(60)));
    EXPECT_FALSE(row.agentTimerRunning());
    // The shared clock belongs to the whole process; left in place, the stopped one would be met
    // by later tests.
    Clock::setShared(nullptr);
}

}  // namespace

namespace {

// The lit screen drawn in a row's icon, as the window shows it: the box of
// the screen gradient's blue pixels there; none when the icon shows none.
std::optional<QRect> litScreenShown(const QImage& shot, const QRect& icon) {
    // Both rectangles are in the shot's own pixels. QRect's right and bottom are the last pixels
    // inside, hence the <= in the loops.
    QRect lit;
    for (int y = icon.top(); y <= icon.bottom(); ++y)
        for (int x = icon.left(); x <= icon.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A pixel of red 60 and blue 220 counts: 220 is over 150 and the difference of 160
            // over 60. White does not, as its red equals its blue. The box starts as a null
            // rectangle, and uniting that with a pixel gives just the pixel.
            if (c.blue() > 150 && c.blue() - c.red() > 60) lit |= QRect(x, y, 1, 1);
        }
    // A few stray blue pixels are no screen. A box that never grew has width 0 and ends here too.
    if (lit.width() < 3 || lit.height() < 3) return std::nullopt;
    return lit;
}

DeviceRecord simulatorRecord(const std::string& udid, const std::string& name, bool iPad,
                             SimulatorState state = SimulatorState::booted) {
    auto info = phoneSimulatorInfo(udid, name, state);
    if (iPad) info.productFamily = "iPad";
    return DeviceRecord(info);
}

}  // namespace

// The sidebar stays open while the rows above, below and among the running simulators change.
// After every change each icon must still be drawn in its own row, which only the pixels on the
// screen can show.
TEST_F(SidebarFixture, ARunningSimulatorsPictureFollowsItsRowWhenRowsShift) {
    defaults->set(SidebarView::showsAllSimulatorsKey, true);
    model->registry()->store(simulatorRecord("SIM-B", "Bravo Phone", false));
    model->registry()->store(simulatorRecord("SIM-C", "Charlie Pad", true));
    open();
    // Each running simulator's row, as the window shows it, draws a lit
    // screen of its own device's shape: a tablet's wider than a phone's.
    const auto check = [&](const std::vector<std::pair<std::string, bool>>& running, const char* picture) {
        QImage shot;
        std::string missing;
        const bool drawn = runEventsUntil([&] {
            // The shot is taken from the screen, not with grab() on the widget: that would paint
            // the rows afresh and hide a picture left in the wrong place or never repainted.
            shot = sidebar->windowHandle()->screen()->grabWindow(sidebar->winId()).toImage();
            // The reasons are gathered anew on each pass, so a failure prints what was wrong on
            // the last one.
            missing.clear();
            for (const auto& [udid, iPad] : running) {
                auto* row = qobject_cast<DeviceRow*>(sidebar->rowWidget(udid));
                if (!row || !row->simulatorIcon()) {
                    missing += udid + " has no row; ";
                    continue;
                }
                auto* icon = row->simulatorIcon();
                // Judged once the icon's lighting up has come to rest.
                if (icon->tileOpacity() < 0.28 - 1e-9) {
                    missing += udid + " still lights up; ";
                    continue;
                }
                // The icon's place is worked out in widget points and then scaled to the shot's
                // pixels: at a ratio of 2, an icon at (10, 100) is looked for at (20, 200).
                const QRect area(icon->mapTo(sidebar.get(), QPoint(0, 0)) * shot.devicePixelRatio(),
                                 icon->size() * shot.devicePixelRatio());
                const auto lit = litScreenShown(shot, area);
                // The shape test is width / height > 0.6 in whole numbers. A lit box of 12 by 24
                // gives 120 > 144, false, a phone; one of 18 by 24 gives 180 > 144, true, a
                // tablet.
                if (!lit)
                    missing += udid + " shows no screen; ";
                else if ((lit->width() * 10 > lit->height() * 6) != iPad)
                    missing += udid + " shows another kind's screen; ";
            }
            return missing.empty();
        });
        // The last shot is saved before the verdict, so a failed run leaves its picture as well.
        shot.save(QString::fromStdString(artifactPath(picture).string()));
        EXPECT_TRUE(drawn) << missing;
    };
    check({{"SIM-B", false}, {"SIM-C", true}}, "pictures-first.png");

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::pair<std::string, bool>> running;
    };
    // The steps build on one another in the same sidebar: the second removes what the first added,
    // and the last two need both original simulators still there. Rows are looked up by UDID, so
    // the order within a list of running ones carries no meaning.
    const std::vector<Step> steps{
        {"a simulator comes above them",
         [&] { model->registry()->store(simulatorRecord("SIM-A", "Alpha Pad", true)); },
         {{"SIM-A", true}, {"SIM-B", false}, {"SIM-C", true}}},
        {"one above them leaves", [&] { model->registry()->forget("SIM-A"); }, {{"SIM-B", false}, {"SIM-C", true}}},
        {"one of them is rebooted",
         [&] {
             model->registry()->store(simulatorRecord("SIM-B", "Bravo Phone", false, SimulatorState::shutdown));
             // Events run between the two stores so that the sidebar can take in the shut-down
             // state before the simulator is running again.
             runEvents();
             model->registry()->store(simulatorRecord("SIM-B", "Bravo Phone", false));
         },
         {{"SIM-B", false}, {"SIM-C", true}}},
        {"a new one comes between them",
         [&] { model->registry()->store(simulatorRecord("SIM-BB", "Bravo Pad", true)); },
         {{"SIM-B", false}, {"SIM-BB", true}, {"SIM-C", true}}},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The change has to reach the list before the first shot. Otherwise the old rows could
        // satisfy the check at once, as the expected simulators are mostly those of the step
        // before.
        runEvents();
        check(step.running, ("pictures-" + std::to_string(++n) + ".png").c_str());
    }
}
