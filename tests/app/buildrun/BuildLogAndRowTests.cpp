// The Build tab's log and project rows: which lines are failure lines and
// drawn red, the log following its newest line, copying lines, the
// installed mark's help, the relative dates, and the project icons with
// their one entry for every Android project.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "buildrun/BuildLog.h"
#include "buildrun/BuildProjectList.h"
#include "buildrun/BuildProjectRow.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {
namespace {

DeviceCtl::AppInfo rowApp(std::string bundleID, std::string name, std::optional<std::string> version) {
    DeviceCtl::AppInfo app;
    app.bundleID = std::move(bundleID);
    app.name = std::move(name);
    app.version = std::move(version);
    return app;
}

using testing::qtApplication;
using testing::runEvents;

TEST(BuildLogLines, FailureLinesAreTheOnesWithAnErrorOrAFailureOpeningAtTheirStart) {
    const struct {
        const char* line;
        bool failure;
    } cases[] = {
        {"/src/Main.swift:3:1: error: cannot find 'x' in scope", true},
        {"Error: something", false},
        {"e: file.kt: Unresolved reference", true},
        {"  e: indented", false},
        {"FAILURE: Build failed with an exception.", true},
        {"BUILD FAILED in 0s", true},
        {"** BUILD FAILED **", true},
        {"BUILD SUCCESSFUL in 1s", false},
        {"BUILDING the app", false},
        {" BUILD FAILED", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildLog::isFailureLine(c.line), c.failure) << c.line;

    qtApplication();
    BuildLog log;
    log.setLines({"> Task :app:assembleDebug", "FAILURE: Build failed with an exception."});
    const auto red = Theme::color(Theme::Color::red);
    EXPECT_EQ(log.model()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), red);
    EXPECT_FALSE(log.model()->index(0, 0).data(Qt::ForegroundRole).isValid());
}

TEST(BuildLogLines, TheLogFollowsItsNewestLineButAnUnchangedLogStaysWhereItIs) {
    qtApplication();
    BuildLog log;
    log.resize(300, 120);
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) lines.push_back("line " + std::to_string(i));
    // The first lines shown are not scrolled to.
    log.setLines(lines);
    log.show();
    runEvents();
    auto* bar = log.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    lines.push_back("line 40");
    log.setLines(lines);
    runEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(log.model()->rowCount(), 41);

    // The user scrolls up; the same log given again leaves it there.
    bar->setValue(0);
    log.setLines(lines);
    runEvents();
    EXPECT_EQ(bar->value(), 0);

    // A full tail moves on by a line: the count stays, the newest line is followed.
    lines.erase(lines.begin());
    lines.push_back("line 41");
    log.setLines(lines);
    runEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(log.model()->rowCount(), 41);

    // Selected lines copy as text, one a line.
    log.selectionModel()->select(log.model()->index(2, 0), QItemSelectionModel::Select);
    log.selectionModel()->select(log.model()->index(1, 0), QItemSelectionModel::Select);
    log.setFocus();
    QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "line 2\nline 3");
}

// A compiler's line longer than the box is wide reads whole: it wraps onto
// the lines below (inside a long path where it has no blank), every part
// within the box's width, and its end, the compiler's reason, is drawn where
// scrolling down reaches it; the box never hides a part past its right edge.
TEST(BuildLogLines, ALongLineWrapsSoItsEndIsShown) {
    qtApplication();
    const std::string path = "e: file:///home/dev/Projects/Shop/app/src/main/java/com/vantorel/tolvane/shop/"
                             "checkout/payment/providers/cards/validation/MainActivity.kt:12:5";
    std::string line = path + " Unresolved reference: ";
    while (line.size() < 294) line += "x";
    line += "fooBar";
    ASSERT_EQ(line.size(), 300u);
    for (const int width : {260, 420}) {
        SCOPED_TRACE(width);
        BuildLog log;
        log.resize(width, 160);
        std::vector<std::string> lines{"> Task :app:compileDebugKotlin"};
        lines.push_back(line);
        for (int i = 0; i < 12; ++i) lines.push_back("> Task :app:step" + std::to_string(i));
        log.setLines(lines);
        log.show();
        runEvents();

        const QStringList shown = log.shownLines(1);
        ASSERT_GT(shown.size(), 2);
        EXPECT_EQ(shown.join(QString()), QString::fromStdString(line));
        EXPECT_TRUE(shown.back().endsWith(QStringLiteral("fooBar")));
        const QFontMetrics metrics(log.font());
        for (const QString& part : shown)
            EXPECT_LE(metrics.horizontalAdvance(part), log.viewport()->width()) << part.toStdString();
        EXPECT_EQ(log.horizontalScrollBar()->maximum(), 0);

        // The row is as tall as its lines, and as wide as the box. Scrolled
        // (by the pixel) until its end is at the box's bottom edge: in a
        // narrow box it lies more than a box's height below its start.
        const QModelIndex index = log.model()->index(1, 0);
        const QRect before = log.visualRect(index);
        log.verticalScrollBar()->setValue(log.verticalScrollBar()->value() + before.bottom() -
                                          log.viewport()->rect().bottom());
        runEvents();
        const QRect row = log.visualRect(index);
        EXPECT_GE(row.height(), int(shown.size()) * metrics.lineSpacing());
        EXPECT_LE(row.right(), log.viewport()->rect().right() + 1);
        // Its last line is drawn: ink in the band where it lies.
        const QImage picture = log.viewport()->grab().toImage();
        const QColor paper = picture.pixelColor(log.viewport()->width() - 2, 1);
        const int lastTop = row.bottom() - metrics.lineSpacing();
        int inked = 0;
        for (int y = std::max(0, lastTop); y <= std::min(row.bottom(), picture.height() - 1); ++y)
            for (int x = 0; x < std::min(row.width(), picture.width()); ++x)
                if (picture.pixelColor(x, y) != paper) ++inked;
        EXPECT_GT(inked, 20);

    }
}

// As a build writes them, one at a time: the log keeps its end in view,
// its last line at the box's bottom edge and the long line's end just
// above it, however many rows the long line takes.
TEST(BuildLogLines, ALogWrittenLineByLineKeepsItsEndInView) {
    qtApplication();
    std::string line = "e: file:///home/dev/Projects/Shop/app/src/main/MainActivity.kt:12:5 Unresolved reference: ";
    while (line.size() < 294) line += "x";
    line += "fooBar";
    BuildLog log;
    // At a large desktop text size, in the inspector's width.
    QFont large = log.font();
    large.setPointSizeF(large.pointSizeF() * 15 / 9);
    log.setFont(large);
    log.resize(260, 160);
    log.show();
    runEvents();
    std::vector<std::string> lines{"$ ./gradlew :app:assembleDebug"};
    for (int i = 0; i < 10; ++i) lines.push_back("> Task :app:step" + std::to_string(i));
    log.setLines(lines);
    for (const auto& next : {std::string("> Task :app:compileDebugKotlin FAILED"), line,
                             std::string("BUILD FAILED in 1s")}) {
        lines.push_back(next);
        log.setLines(lines);
        runEvents();
    }
    const QFontMetrics metrics(log.font());
    const QRect last = log.visualRect(log.model()->index(int(lines.size()) - 1, 0));
    EXPECT_LE(last.bottom(), log.viewport()->height() + 1);
    EXPECT_GE(last.bottom(), log.viewport()->height() - metrics.lineSpacing());
    const QRect longLine = log.visualRect(log.model()->index(int(lines.size()) - 2, 0));
    EXPECT_GT(longLine.bottom(), 0);
}

TEST(BuildProjectRows, TheMarksHelpNamesTheAppAndTheDevice) {
    qtApplication();
    const struct {
        DeviceCtl::AppInfo app;
        std::optional<std::string> device;
        const char* help;
    } cases[] = {
        {rowApp("com.example.notes", "Notes", "2.1"), "Desk iPhone",
         "Notes 2.1 (com.example.notes) is installed on Desk iPhone"},
        {rowApp("com.example.notes", "Notes", std::nullopt), "Desk iPhone",
         "Notes (com.example.notes) is installed on Desk iPhone"},
        {rowApp("com.example.notes", "Notes", std::nullopt), std::nullopt,
         "Notes (com.example.notes) is installed on the device"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildProjectRow::badgeHelp(c.app, c.device).toStdString(), c.help);

    const Clock::WallTime now(std::chrono::seconds(1'800'000'000));
    using std::chrono::seconds;
    EXPECT_EQ(BuildProjectRow::relativeTime(now - seconds(20), now).toStdString(), "20 sec. ago");
    EXPECT_EQ(BuildProjectRow::relativeTime(now - seconds(5 * 60 + 59), now).toStdString(), "5 min. ago");
    EXPECT_EQ(BuildProjectRow::relativeTime(now - seconds(3 * 3600), now).toStdString(), "3 hr. ago");
    EXPECT_EQ(BuildProjectRow::relativeTime(now - seconds(86400), now).toStdString(), "1 day ago");
    EXPECT_EQ(BuildProjectRow::relativeTime(now - seconds(2 * 7 * 86400), now).toStdString(), "2 wk. ago");
    EXPECT_EQ(BuildProjectRow::relativeTime(now - seconds(400 * 86400), now).toStdString(), "1 yr. ago");
}

// An unpacked Android Studio: its launcher and its icon, a square of `colour`.
std::filesystem::path fakeStudioInstall(const std::filesystem::path& folder, QColor colour) {
    testing::writeFile(folder / "bin" / "studio.sh", "#!/bin/sh\nexit 0\n");
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(QString::fromStdString((folder / "bin" / "studio.png").string()));
    return folder;
}

TEST(BuildProjectRows, AnAndroidProjectsIconIsAndroidStudiosWhenItIsInstalledAndOneEntryServesThemAll) {
    qtApplication();
    testing::TempDir dir;
    const auto studio = fakeStudioInstall(dir / "android-studio", QColor(0, 200, 0));
    std::filesystem::create_directories(dir / "Shop");
    const BuildProject shop{BuildProject::Kind::android, (dir / "Shop").string(), "Shop", std::nullopt};
    const BuildProject notes{BuildProject::Kind::xcode, (dir / "Notes.xcodeproj").string(), "Notes",
                             std::nullopt};

    const QIcon fromStudio = BuildProjectRow::lookUpIcon(shop, {dir / "missing", studio});
    EXPECT_EQ(fromStudio.pixmap(16).toImage().pixelColor(8, 8), QColor(0, 200, 0));
    // Without Android Studio, or for an Xcode project, the project's own icon.
    const QIcon without = BuildProjectRow::lookUpIcon(shop, {dir / "missing"});
    EXPECT_FALSE(without.isNull());
    EXPECT_NE(without.pixmap(16).toImage().pixelColor(8, 8), QColor(0, 200, 0));
    EXPECT_FALSE(BuildProjectRow::lookUpIcon(notes, {studio}).isNull());

    EXPECT_EQ(BuildProjectRow::iconKey(shop), "android");
    EXPECT_EQ(BuildProjectRow::iconKey(notes), notes.path);
    const BuildProject other{BuildProject::Kind::android, (dir / "Other").string(), "Other", std::nullopt};
    EXPECT_EQ(BuildProjectRow::projectIcon(shop).cacheKey(), BuildProjectRow::projectIcon(other).cacheKey());
}

// A project whose folder's name holds markup, an override, an isolate's end
// and a line break is drawn and read with them written out, as the sheet
// and the error line write them: the path line can't read backwards, and a
// screen reader hears the same.
TEST(BuildProjectRows, AFoldersOverrideAndLineBreakAreWrittenOutInTheRowAndWhatIsRead) {
    qtApplication();
    const std::string folder = "/work/Evil <b>x</b> <img src=x> A&B\u202Egnp.exe \U0001F600 L\nEND\u2069 tail";
    BuildProject project;
    project.kind = BuildProject::Kind::android;
    project.path = folder;
    project.name = "Shop\u202Egnp.exe\u2069";
    BuildProjectList list(nullptr);
    list.setRows({{project, {}, std::nullopt, std::nullopt, {}}});
    const QModelIndex row = list.index(0);
    for (const int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole), int(BuildProjectRow::nameRole)})
        EXPECT_EQ(row.data(role).toString(), QStringLiteral("Shop\\u{202E}gnp.exe\\u{2069}")) << role;
    for (const int role : {int(Qt::AccessibleDescriptionRole), int(BuildProjectRow::folderRole)}) {
        SCOPED_TRACE(role);
        const QString read = row.data(role).toString();
        EXPECT_EQ(read, OutsideText::writtenOut(project.displayFolder()));
        EXPECT_FALSE(read.contains(QChar(0x202E)));
        EXPECT_FALSE(read.contains(QChar(0x2069)));
        EXPECT_TRUE(read.contains(QStringLiteral("END\\u{2069} tail")));
        EXPECT_FALSE(read.contains(QLatin1Char('\n')));
        EXPECT_TRUE(read.contains(QStringLiteral("\\u{202E}gnp.exe")));
        EXPECT_TRUE(read.contains(QStringLiteral("<b>x</b> <img src=x> A&B")));
    }
}

}  // namespace
}  // namespace tolvane
