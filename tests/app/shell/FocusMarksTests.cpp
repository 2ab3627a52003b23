// The control with the keyboard focus is marked: Tab walks the main window
// and a device's own window round, and every control it stops on looks
// different while it has the focus from how it looks once Tab moved on,
// the app's own buttons (the glass bars', the status chip, the MCP button),
// the style sheets' capsules and the flat buttons as much as the style's.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <set>

#include "LiveMirrors.h"
#include "detail/DeviceDetailView.h"
#include "shell/ContentView.h"
#include "shell/DeviceWindow.h"
#include "shell/MainWindow.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct FocusMarksFixture : LiveMirrorsFixture {
    static void activate(QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // The key that moves the focus on from `at`: the mirror keeps Tab for
    // the device and gives the focus on with Ctrl+Tab.
    static void next(QWidget* at) {
        const bool keepsTab = at->accessibleDescription().contains(QStringLiteral("Keys go to the device"));
        QTest::keyClick(at, Qt::Key_Tab, keepsTab ? Qt::ControlModifier : Qt::NoModifier);
        runEvents();
    }
    // What a screen reader calls it.
    static QString heardName(QWidget* widget) {
        auto* heard = QAccessible::queryAccessibleInterface(widget);
        return heard ? heard->text(QAccessible::Name) : QString();
    }
    static QString nameOf(QWidget* widget) {
        return heardName(widget) + QStringLiteral(" (") + QString::fromLatin1(widget->metaObject()->className()) +
               QLatin1Char(')');
    }
    // Tab once round the window: each stop, with its picture while it has
    // the focus and once the focus moved on. (The first key moves the focus
    // off where the window's activation put it: the mark is for the
    // keyboard's moves, as the style's own is.)
    struct Stop {
        QPointer<QWidget> widget;
        QString name;
        QImage focused, after;
    };
    static std::vector<Stop> walk(QWidget* window) {
        std::vector<Stop> stops;
        if (QWidget* start = QApplication::focusWidget()) next(start);
        QWidget* first = nullptr;
        for (int step = 0; step < 80; ++step) {
            QWidget* at = QApplication::focusWidget();
            if (!at) {
                QTest::keyClick(window, Qt::Key_Tab);
                runEvents();
                continue;
            }
            if (at == first) break;
            if (!first) first = at;
            at->repaint();
            Stop stop{at, nameOf(at), at->grab().toImage(), {}};
            next(at);
            if (QApplication::focusWidget() == at) break;
            if (stop.widget) stop.after = stop.widget->grab().toImage();
            stops.push_back(std::move(stop));
        }
        return stops;
    }
};

TEST_F(FocusMarksFixture, EveryControlTabStopsOnLooksDifferentWhileItHasTheFocus) {
    model->registry()->store(readyPhone("PHONE-MAIN", "Main Phone"));
    model->registry()->store(readyPhone("PHONE-OWN", "Own Phone"));
    // Wide enough for every button of the control bar.
    auto* main = mainMirroring("PHONE-MAIN", 1700, 1000);
    ASSERT_TRUE(main);
    auto* own = qobject_cast<DeviceWindow*>(windows().openValue(QStringLiteral("PHONE-OWN")));
    ASSERT_TRUE(own && QTest::qWaitForWindowExposed(own));
    own->resize(900, 1000);
    model->startMirroring("PHONE-OWN");
    ASSERT_TRUE(runEventsUntil([&] { return qobject_cast<DeviceDetailView*>(own->contentView()) != nullptr; }));
    goLive("PHONE-OWN");

    struct Window {
        const char* name;
        QWidget* window;
        std::vector<const char*> controls;  // among the stops
    };
    const std::vector<const char*> bars{"Type Text", "Zoom In", "Actual Size", "Zoom Out", "Home",
                                        "App Switcher", "Screenshot", "Record", "Rotate",
                                        "More Device Controls", "View Hierarchy", "MCP"};
    std::vector<const char*> mainControls{"Report a Bug", "Live", "Info", "Reconnect", "Unpair"};
    mainControls.insert(mainControls.end(), bars.begin(), bars.end());
    for (const auto& w : {Window{"main window", main, mainControls}, Window{"device window", own, bars}}) {
        SCOPED_TRACE(w.name);
        activate(w.window);
        if (HasFatalFailure()) return;
        runEvents();
        const auto stops = walk(w.window);
        std::set<QString> names;
        QString listed;
        for (const auto& stop : stops) {
            names.insert(stop.widget ? heardName(stop.widget) : QString());
            listed += stop.name + QLatin1Char('\n');
        }
        for (const char* control : w.controls)
            EXPECT_TRUE(names.count(QString::fromUtf8(control))) << control << " isn't a stop of Tab:\n"
                                                                  << listed.toStdString();
        // The inspector's strip is one stop, on the tab it shows.
        std::vector<QString> strip;
        for (const auto& stop : stops)
            if (stop.widget && stop.widget->parentWidget() &&
                stop.widget->parentWidget()->objectName() == QStringLiteral("inspectorTabStrip"))
                strip.push_back(heardName(stop.widget));
        if (w.window == main) {
            EXPECT_EQ(strip, std::vector<QString>{QStringLiteral("Info")}) << listed.toStdString();
        }
        for (const auto& stop : stops) {
            if (!stop.widget) continue;
            EXPECT_FALSE(heardName(stop.widget).isEmpty()) << stop.name.toStdString() << " has no name";
            if (stop.after.isNull()) continue;
            EXPECT_NE(stop.focused, stop.after) << stop.name.toStdString() << " looks the same with the focus";
        }
    }
}

}  // namespace
